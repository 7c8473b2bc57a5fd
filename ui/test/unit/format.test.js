import { describe, it, expect, vi, afterEach, beforeAll } from 'vitest'
import { truncateText, totalDelayMs, relativeTime, cardHue } from '../../src/format.js'

describe('truncateText', () => {
  it.each([
    ['abc', 3, 'abc'],
    ['abcd', 3, 'abc…'],
    ['', 0, ''],
    // 😀 is two UTF-16 units: the cut must not leave its high half behind
    ['ab😀cd', 3, 'ab…'],
    ['ab😀cd', 4, 'ab😀…'],
    ['😀😀', 1, '…'],
    ['中文字符串', 2, '中文…'],
  ])('truncateText(%j, %i) = %j', (text, max, out) => {
    expect(truncateText(text, max)).toBe(out)
  })
})

describe('totalDelayMs', () => {
  it('sums delays with missing values as 0', () => {
    expect(totalDelayMs([{ delayMs: 5 }, {}, { delayMs: 7 }])).toBe(12)
    expect(totalDelayMs([])).toBe(0)
  })
})

describe('relativeTime', () => {
  let oldTz
  beforeAll(() => {
    oldTz = process.env.TZ
    process.env.TZ = 'Asia/Shanghai'
    return () => {
      if (oldTz === undefined) delete process.env.TZ
      else process.env.TZ = oldTz
    }
  })
  afterEach(() => vi.useRealTimers())

  // 2025-03-07 23:30 in Shanghai is still 2025-03-07 15:30 UTC
  const NOW = Date.UTC(2025, 2, 7, 15, 30)

  it.each([
    ['future', NOW + 5000, '刚刚'],
    ['now', NOW, '刚刚'],
    ['59,999 ms', NOW - 59999, '刚刚'],
    ['60,000 ms', NOW - 60000, '1 分钟前'],
    ['59 min 59 s', NOW - 3599999, '59 分钟前'],
    ['1 h', NOW - 3600000, '1 小时前'],
    ['23 h 59 min', NOW - (23 * 60 + 59) * 60000, '23 小时前'],
    ['exactly 24 h: local date', NOW - 86400000, '2025/3/6'],
    ['local date differs from UTC date', Date.UTC(2025, 2, 5, 17, 0), '2025/3/6'],
    ['long ago', Date.UTC(2019, 11, 31, 12, 0), '2019/12/31'],
  ])('%s', (_what, updatedAt, text) => {
    vi.useFakeTimers()
    vi.setSystemTime(NOW)
    expect(relativeTime(updatedAt)).toBe(text)
  })
})

describe('cardHue', () => {
  it.each([
    ['m1', 218],
    ['', 210],
    // outside the basic plane a character counts once, by its high surrogate 0xD83D
    ['😀', 247],
    ['a😀', 254],
    ['ab', 255],
  ])('cardHue(%j) = %i', (id, hue) => {
    expect(cardHue(id)).toBe(hue)
  })

  it('stays within 210..269', () => {
    for (let i = 0; i < 500; i++) {
      const h = cardHue('m' + i.toString(16))
      expect(h).toBeGreaterThanOrEqual(210)
      expect(h).toBeLessThanOrEqual(269)
    }
  })
})

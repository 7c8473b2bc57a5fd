import { describe, it, expect, vi, afterEach, beforeAll } from 'vitest'
import {
  keyLabel,
  hotkeyParts,
  formatHotkey,
  captureAccelerator,
  codeFromKey,
  defaultAction,
  actionLabel,
  actionSummary,
  totalDelayMs,
  macroSummary,
  mouseButtonLabel,
  truncateText,
  vkLabel,
  recordedEventLabel,
  relativeTime,
  cardHue,
  ACTION_TYPES,
  ADD_MENU_TYPES,
} from '../../src/shared.js'

const MOD_ERROR = '请使用 Ctrl / Alt / Shift / Win 组合键，或 F1–F12'

function keydown(key, code, mods = {}) {
  return { key, code, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods }
}

describe('hotkey display', () => {
  it.each([
    ['', '未设置'],
    ['   ', '未设置'],
    ['+', '未设置'],
    [null, '未设置'],
    ['Ctrl+V', 'Ctrl + V'],
    ['Ctrl+Shift+KeyG', 'Ctrl + Shift + G'],
    ['Super+PrintScreen', 'Win + PrtSc'],
    ['Control+Meta+Option+KeyQ', 'Ctrl + Win + Alt + Q'],
    ['ctrl+v', 'ctrl + v'],
    ['Alt+Digit7', 'Alt + 7'],
    ['Ctrl+Numpad5', 'Ctrl + Num 5'],
    ['Ctrl+NumpadAdd', 'Ctrl + Num +'],
    ['F9', 'F9'],
    ['Shift+Backslash', 'Shift + \\'],
    ['Ctrl+Backquote', 'Ctrl + `'],
    ['Win+ArrowLeft', 'Win + ←'],
  ])('formatHotkey(%j) = %j', (accel, shown) => {
    expect(formatHotkey(accel)).toBe(shown)
  })

  it('splits into key caps, dropping empty pieces and not trimming', () => {
    expect(hotkeyParts('Ctrl++')).toEqual(['Ctrl'])
    expect(hotkeyParts('Control+Meta+KeyQ')).toEqual(['Ctrl', 'Win', 'Q'])
    expect(hotkeyParts(' Ctrl')).toEqual([' Ctrl'])
    expect(hotkeyParts('  ')).toEqual([])
  })

  it('labels every table entry and falls back by prefix', () => {
    expect(keyLabel('NumpadEnter')).toBe('Num Enter')
    expect(keyLabel('IntlBackslash')).toBe('\\')
    expect(keyLabel('KeyG')).toBe('G')
    expect(keyLabel('Digit0')).toBe('0')
    expect(keyLabel('NumpadEqual')).toBe('Num Equal')
    expect(keyLabel('F13')).toBe('F13')
  })
})

describe('captureAccelerator', () => {
  const strict = { requireModifier: true, allowBareFunction: true }
  const noBareFn = { requireModifier: true, allowBareFunction: false }
  const loose = { requireModifier: false, allowBareFunction: true }

  it.each([
    // [what, event, options, expected]
    ['Ctrl+Shift+A', keydown('A', 'KeyA', { ctrlKey: true, shiftKey: true }), strict, { accelerator: 'Ctrl+Shift+KeyA' }],
    ['all four modifiers in fixed order', keydown('w', 'KeyW', { metaKey: true, altKey: true, ctrlKey: true, shiftKey: true }), strict, { accelerator: 'Ctrl+Shift+Alt+Super+KeyW' }],
    ['Ctrl+Alt+W', keydown('w', 'KeyW', { ctrlKey: true, altKey: true }), strict, { accelerator: 'Ctrl+Alt+KeyW' }],
    ['Esc', keydown('Escape', 'Escape'), strict, { cancel: true }],
    ['Ctrl+Esc', keydown('Escape', 'Escape', { ctrlKey: true }), loose, { cancel: true }],
    ['Shift alone', keydown('Shift', 'ShiftLeft', { shiftKey: true }), strict, null],
    ['Ctrl held with Shift', keydown('Control', 'ControlLeft', { ctrlKey: true, shiftKey: true }), strict, null],
    ['Caps Lock', keydown('CapsLock', 'CapsLock'), loose, null],
    ['AltGr', keydown('AltGraph', 'AltRight', { ctrlKey: true, altKey: true }), strict, null],
    ['F5 bare', keydown('F5', 'F5'), strict, { accelerator: 'F5' }],
    ['F13 bare', keydown('F13', 'F13'), strict, { accelerator: 'F13' }],
    ['Print Screen bare', keydown('PrintScreen', 'PrintScreen'), strict, { accelerator: 'PrintScreen' }],
    ['Shift+PrintScreen', keydown('PrintScreen', 'PrintScreen', { shiftKey: true }), noBareFn, { accelerator: 'Shift+PrintScreen' }],
    ['A bare, modifier required', keydown('a', 'KeyA'), strict, { error: MOD_ERROR }],
    ['F5 bare, bare function off', keydown('F5', 'F5'), noBareFn, { error: MOD_ERROR }],
    ['Enter bare, loose', keydown('Enter', 'Enter'), loose, { accelerator: 'Enter' }],
    ['numpad plus, loose', keydown('+', 'NumpadAdd'), loose, { accelerator: 'NumpadAdd' }],
    ['A bare, loose', keydown('a', 'KeyA'), loose, { accelerator: 'KeyA' }],
    ['no code, key q', keydown('q', ''), loose, { accelerator: 'KeyQ' }],
    ['Unidentified code, key Enter', keydown('Enter', 'Unidentified', { ctrlKey: true }), strict, { accelerator: 'Ctrl+Enter' }],
    ['no code, unknown char', keydown('é', ''), loose, null],
    ['no options: bare key passes', keydown('a', 'KeyA'), undefined, { accelerator: 'KeyA' }],
    // WebKitGTK: the Win key is key "Super", code "OSLeft"/"OSRight", and metaKey stays false
    ['Win alone (WebKitGTK)', keydown('Super', 'OSLeft'), loose, null],
    ['right Win with Ctrl held (WebKitGTK)', keydown('Super', 'OSRight', { ctrlKey: true }), strict, null],
    ['Win with an unnamed key', keydown('Unidentified', 'MetaLeft'), loose, null],
    ['Ctrl with an unnamed key', keydown('Unidentified', 'ControlRight'), loose, null],
    ['G while Win is held (WebKitGTK)', keydown('g', 'KeyG'), { ...strict, winHeld: true }, { accelerator: 'Super+KeyG' }],
    ['Shift+G while Win is held', keydown('G', 'KeyG', { shiftKey: true }), { ...strict, winHeld: true }, { accelerator: 'Shift+Super+KeyG' }],
    ['Win held and metaKey set count once', keydown('g', 'KeyG', { metaKey: true }), { ...strict, winHeld: true }, { accelerator: 'Super+KeyG' }],
  ])('%s', (_what, event, options, expected) => {
    expect(captureAccelerator(event, options)).toEqual(expected)
  })

  it.each([
    ['a', 'KeyA'], ['Z', 'KeyZ'], ['7', 'Digit7'], [' ', 'Space'],
    ['-', 'Minus'], ['=', 'Equal'], ['[', 'BracketLeft'], [']', 'BracketRight'],
    ['\\', 'Backslash'], [';', 'Semicolon'], ["'", 'Quote'], [',', 'Comma'],
    ['.', 'Period'], ['/', 'Slash'], ['`', 'Backquote'], ['!', 'Unidentified'],
    ['PageDown', 'PageDown'], ['ArrowRight', 'ArrowRight'], ['F5', 'Unidentified'], ['', 'Unidentified'],
  ])('codeFromKey(%j) = %s', (key, code) => {
    expect(codeFromKey(key)).toBe(code)
  })
})

describe('action catalogue', () => {
  it('default actions have their fields in order and are fresh objects', () => {
    expect(ADD_MENU_TYPES).toEqual(['launch', 'url', 'text', 'key', 'delay', 'mouse', 'wheel', 'setVar', 'loop'])
    expect(ACTION_TYPES.map((t) => t.type)).toEqual(['launch', 'url', 'text', 'key', 'delay', 'mouse', 'wheel', 'loop', 'setVar', 'recorded'])
    expect(Object.keys(defaultAction('mouse'))).toEqual(['type', 'x', 'y', 'button', 'click'])
    expect(defaultAction('setVar')).toEqual({ type: 'setVar', name: 'name', value: '' })
    const a = defaultAction('loop')
    const b = defaultAction('loop')
    a.actions.push(defaultAction('delay'))
    a.count = 9
    expect(b).toEqual({ type: 'loop', count: 3, actions: [] })
  })

  it('labels unknown types by their type text', () => {
    expect(actionLabel({ type: 'setVar' })).toBe('变量')
    expect(actionLabel({ type: 'teleport' })).toBe('teleport')
  })

  it.each([
    [{ type: 'launch', path: 'D:\\work\\report.bat', args: '' }, 'report.bat'],
    [{ type: 'launch', path: '/usr/bin/tool' }, 'tool'],
    [{ type: 'launch', path: 'C:\\apps\\' }, 'C:\\apps\\'],
    [{ type: 'launch', path: '' }, '未选择程序'],
    [{ type: 'url', url: 'https://a.example/x' }, 'https://a.example/x'],
    [{ type: 'url', url: '' }, '未填写网址'],
    [{ type: 'text', text: 'x'.repeat(40) }, 'x'.repeat(36) + '…'],
    [{ type: 'text', text: 'y'.repeat(36) }, 'y'.repeat(36)],
    [{ type: 'text', text: '第一行\n第二行' }, '第一行 第二行'],
    [{ type: 'text', text: '' }, '未填写文本'],
    [{ type: 'key', combo: 'Ctrl+V' }, 'Ctrl + V'],
    [{ type: 'key', combo: '' }, '未设置'],
    [{ type: 'delay', ms: 500 }, '500 ms'],
    [{ type: 'delay', ms: '' }, ' ms'],
    [{ type: 'mouse', x: 0, y: 0, button: 'left', click: 'single' }, '0, 0 · 左键单击'],
    [{ type: 'mouse', x: 12, y: -4, button: 'x2', click: 'double' }, '12, -4 · 侧键2双击'],
    [{ type: 'wheel', delta: -120 }, '向下 120'],
    [{ type: 'wheel', delta: 600 }, '向上 600'],
    [{ type: 'wheel', delta: 0 }, '向上 0'],
    [{ type: 'loop', count: 3, actions: [{ type: 'delay', ms: 1 }, { type: 'loop', count: 2, actions: [{}, {}] }] }, '3 次 · 2 个动作'],
    [{ type: 'setVar', name: 'who', value: 'z'.repeat(21) }, 'who = ' + 'z'.repeat(20) + '…'],
    [{ type: 'setVar', name: 'who' }, 'who = '],
    [{ type: 'recorded', events: [{ delayMs: 8000 }, { delayMs: 400 }, {}] }, '3 个事件 · 8.4 秒'],
    [{ type: 'recorded', events: [] }, '0 个事件 · 0.0 秒'],
    [{ type: 'teleport' }, ''],
  ])('actionSummary(%j) = %j', (action, summary) => {
    expect(actionSummary(action)).toBe(summary)
  })

  it.each([
    ['left', '左键'], ['right', '右键'], ['middle', '中键'], ['x1', '侧键1'], ['x2', '侧键2'], ['x3', 'x3'],
  ])('mouseButtonLabel(%s) = %s', (b, label) => {
    expect(mouseButtonLabel(b)).toBe(label)
  })
})

describe('macro summary', () => {
  const rec = (delays) => ({ type: 'recorded', events: delays.map((delayMs) => ({ kind: 'wheel', delta: 120, delayMs })) })

  it.each([
    ['recorded, 8,460 ms', { kind: 'recorded', actions: [rec([0, 4000, 4460])] }, '录制轨迹 · 3 个事件 · 8.5 秒'],
    ['recorded, 8,450 ms rounds half up', { kind: 'recorded', actions: [rec([8450])] }, '录制轨迹 · 1 个事件 · 8.5 秒'],
    ['recorded, no events', { kind: 'recorded', actions: [rec([])] }, '录制轨迹 · 0 个事件 · 0.0 秒'],
    ['recorded, no recorded action', { kind: 'recorded', actions: [{ type: 'delay', ms: 5 }] }, '录制轨迹'],
    ['recorded, first recorded action counts', { kind: 'recorded', actions: [{ type: 'delay', ms: 5 }, rec([100]), rec([1, 2])] }, '录制轨迹 · 1 个事件 · 0.1 秒'],
    ['steps, empty', { kind: 'steps', actions: [] }, '还没有动作'],
    ['steps, top level only', { kind: 'steps', actions: [{ type: 'launch' }, { type: 'loop', actions: [{ type: 'text' }] }, { type: 'odd' }] }, '启动程序 → 循环 → odd'],
  ])('%s', (_what, macro, summary) => {
    expect(macroSummary(macro)).toBe(summary)
  })

  it('sums delays with missing values as 0', () => {
    expect(totalDelayMs([{ delayMs: 5 }, {}, { delayMs: 7 }])).toBe(12)
    expect(totalDelayMs([])).toBe(0)
  })
})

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

  it('keeps a text action summary free of lone surrogates', () => {
    const summary = actionSummary({ type: 'text', text: 'a'.repeat(35) + '😀😀' })
    expect(summary).toBe('a'.repeat(35) + '…')
    expect(summary.isWellFormed()).toBe(true)
  })
})

describe('recorded events', () => {
  it.each([
    [92, 'VK5C'], [0, 'VK0'], [186, 'VKBA'], [91, 'Win'], [162, 'Ctrl'], [165, 'Alt'],
    [112, 'F1'], [135, 'F24'], [136, 'VK88'], [48, '0'], [57, '9'], [65, 'A'], [90, 'Z'], [8, 'Backspace'],
  ])('vkLabel(%i) = %s', (vk, label) => {
    expect(vkLabel(vk)).toBe(label)
  })

  it.each([
    [{ kind: 'key', vk: 17, down: true }, '按下 Ctrl'],
    [{ kind: 'key', vk: 65, down: false }, '抬起 A'],
    [{ kind: 'mouseButton', button: 'right', down: true }, '按下 右键'],
    [{ kind: 'mouseButton', button: 'x1', down: false }, '抬起 侧键1'],
    [{ kind: 'mouseMove', x: 640, y: -3 }, '移动到 640, -3'],
    [{ kind: 'wheel', delta: -120 }, '滚轮向下'],
    [{ kind: 'wheel', delta: 0 }, '滚轮向上'],
  ])('recordedEventLabel(%j) = %s', (ev, label) => {
    expect(recordedEventLabel(ev)).toBe(label)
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

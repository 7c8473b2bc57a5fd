import { describe, it, expect, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import RecorderApp from '../../src/RecorderApp.vue'
import { formatElapsed } from '../../src/recorder.js'

const fake = () => window.__drovanel
const mounted = []
async function mountCapsule() {
  const w = mount(RecorderApp, { attachTo: document.body })
  mounted.push(w)
  await flushPromises()
  return w
}
afterEach(() => {
  while (mounted.length) mounted.pop().unmount()
  vi.useRealTimers()
})
const useClock = () => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })

describe('formatElapsed', () => {
  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [75, '01:15'],
    [3599, '59:59'],
    [6000, '100:00'],
    [6001, '100:01'],
  ])('%i s -> %s', (s, text) => {
    expect(formatElapsed(s)).toBe(text)
  })
})

describe('RecorderApp', () => {
  it('counts once a second from 00:00 and restarts on "recording" and on becoming visible', async () => {
    useClock()
    const w = await mountCapsule()
    expect(w.find('.rec-time').text()).toBe('00:00')
    vi.advanceTimersByTime(75_000)
    await flushPromises()
    expect(w.find('.rec-time').text()).toBe('01:15')
    fake().__emit('record-state', { state: 'idle' })
    await flushPromises()
    expect(w.find('.rec-time').text()).toBe('01:15')
    fake().__emit('record-state', { state: 'recording' })
    await flushPromises()
    expect(w.find('.rec-time').text()).toBe('00:00')
    vi.advanceTimersByTime(3000)
    document.dispatchEvent(new Event('visibilitychange'))
    await flushPromises()
    expect(w.find('.rec-time').text()).toBe('00:00')
    vi.advanceTimersByTime(1000)
    await flushPromises()
    expect(w.find('.rec-time').text()).toBe('00:01')
  })

  it('a recording told again to a page loaded anew counts on from how long it has run', async () => {
    useClock()
    const w = await mountCapsule()
    fake().__emit('record-state', { state: 'recording', elapsedMs: 83_900 })
    await flushPromises()
    expect(w.find('.rec-time').text()).toBe('01:23')
    vi.advanceTimersByTime(1000)
    await flushPromises()
    expect(w.find('.rec-time').text()).toBe('01:24')
  })

  it('stops counting while hidden (no work in the background) and shows 00:00 again', async () => {
    useClock()
    const w = await mountCapsule()
    const setVisibility = (state) => {
      Object.defineProperty(document, 'visibilityState', { value: state, configurable: true })
      document.dispatchEvent(new Event('visibilitychange'))
    }
    try {
      setVisibility('hidden')
      expect(vi.getTimerCount()).toBe(0)
      vi.advanceTimersByTime(5000)
      setVisibility('visible')
      await flushPromises()
      expect(w.find('.rec-time').text()).toBe('00:00')
      vi.advanceTimersByTime(2000)
      await flushPromises()
      expect(w.find('.rec-time').text()).toBe('00:02')
    } finally {
      delete document.visibilityState
    }
  })

  it('a double click on 停止 sends one stop; the button is busy until the answer', async () => {
    const w = await mountCapsule()
    fake().__hold('stop_recording')
    const btn = w.find('.rec-stop')
    await btn.trigger('click')
    await btn.trigger('click')
    await flushPromises()
    expect(btn.text()).toBe('处理中…')
    expect(btn.attributes('disabled')).toBeDefined()
    fake().__release('stop_recording')
    await flushPromises()
    expect(fake().__callsOf('stop_recording')).toHaveLength(1)
    expect(btn.text()).toBe('停止')
    expect(btn.attributes('disabled')).toBeUndefined()
  })

  it('a failed stop is silent and frees the button', async () => {
    const w = await mountCapsule()
    await w.find('.rec-stop').trigger('click') // nothing records: the fake refuses
    await flushPromises()
    expect(w.find('.rec-stop').text()).toBe('停止')
  })

  it('Esc cancels the recording and closes the window, each once; other keys do nothing', async () => {
    await mountCapsule()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }))
    const esc = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })
    window.dispatchEvent(esc)
    await flushPromises()
    expect(esc.defaultPrevented).toBe(true)
    const cmds = fake().__calls.map((c) => c.cmd).filter((c) => c !== 'listen')
    expect(cmds).toEqual(['cancel_recording', 'window.close'])
  })

  it('closes the window even when the cancel fails', async () => {
    await mountCapsule()
    fake().__failNext('cancel_recording', 'x')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(fake().__callsOf('window.close')).toHaveLength(1)
  })

  it('drags only from the margin around the card', async () => {
    const w = await mountCapsule()
    await w.find('.rec-hint').trigger('mousedown', { button: 0 })
    await w.find('.recorder-card').trigger('mousedown', { button: 0 })
    await w.find('.recorder-wrap').trigger('mousedown', { button: 2 })
    await flushPromises()
    expect(fake().__callsOf('window.startDragging')).toHaveLength(0)
    const press = (detail) =>
      w.find('.recorder-wrap').element.dispatchEvent(new MouseEvent('mousedown', { button: 0, detail, bubbles: true }))
    press(1)
    press(2)
    await flushPromises()
    expect(fake().__callsOf('window.startDragging')).toHaveLength(1)
    expect(fake().__callsOf('window.toggleMaximize')).toHaveLength(1)
  })

  it('removes its listeners when unmounted', async () => {
    const w = await mountCapsule()
    expect(fake().__listenerCount('record-state')).toBe(1)
    w.unmount()
    mounted.length = 0
    await flushPromises()
    expect(fake().__listenerCount('record-state')).toBe(0)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(fake().__callsOf('cancel_recording')).toHaveLength(0)
  })
})

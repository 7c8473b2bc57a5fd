import { describe, it, expect, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, ref, h } from 'vue'
import HotkeyInput from '../../src/components/HotkeyInput.vue'

const MOD_ERROR = '请使用 Ctrl / Alt / Shift / Win 组合键，或 F1–F12'

// A parent that holds the value, so the field sees its own updates.
function mountField(props = {}, initial = '') {
  const value = ref(initial)
  const Host = defineComponent({
    setup: () => () =>
      h(HotkeyInput, {
        ...props,
        modelValue: value.value,
        'onUpdate:modelValue': (v) => (value.value = v),
      }),
  })
  const wrapper = mount(Host, { attachTo: document.body })
  mounted.push(wrapper)
  return { wrapper, value, field: () => wrapper.find('.hotkey-input') }
}

const mounted = []
afterEach(() => {
  while (mounted.length) mounted.pop().unmount()
})

function press(key, code, mods = {}, target = window) {
  const event = new KeyboardEvent('keydown', { key, code, bubbles: true, cancelable: true, ...mods })
  target.dispatchEvent(event)
  return event
}

// Key events as WebKitGTK sends them for the Win key: key "Super", code
// "OSLeft", and metaKey false on every event while it is held.
const WIN_DOWN = ['keydown', 'Super', 'OSLeft']
const WIN_UP = ['keyup', 'Super', 'OSLeft']

describe('HotkeyInput with the Win key as WebKitGTK reports it', () => {
  it.each([
    ['Win+G', {}, [WIN_DOWN, ['keydown', 'g', 'KeyG']], 'Super+KeyG'],
    ['Win+Shift+G', {}, [WIN_DOWN, ['keydown', 'Shift', 'ShiftLeft', { shiftKey: true }], ['keydown', 'G', 'KeyG', { shiftKey: true }]], 'Shift+Super+KeyG'],
    ['Ctrl then Win, no key yet', {}, [['keydown', 'Control', 'ControlLeft', { ctrlKey: true }], ['keydown', 'Super', 'OSLeft', { ctrlKey: true }]], null],
    ['Ctrl+Win+E', {}, [['keydown', 'Control', 'ControlLeft', { ctrlKey: true }], ['keydown', 'Super', 'OSRight', { ctrlKey: true }], ['keydown', 'e', 'KeyE', { ctrlKey: true }]], 'Ctrl+Super+KeyE'],
    ['Win alone in a key step', { requireModifier: false }, [WIN_DOWN], null],
    ['Win released before A in a key step', { requireModifier: false }, [WIN_DOWN, WIN_UP, ['keydown', 'a', 'KeyA']], 'KeyA'],
    ['Win released before Ctrl+G', {}, [WIN_DOWN, WIN_UP, ['keydown', 'g', 'KeyG', { ctrlKey: true }]], 'Ctrl+KeyG'],
    ['Win lost with the window focus', {}, [WIN_DOWN, ['blur'], ['keydown', 'g', 'KeyG', { ctrlKey: true }]], 'Ctrl+KeyG'],
  ])('%s', async (_what, props, events, expected) => {
    const { wrapper, value, field } = mountField(props)
    await field().trigger('click')
    for (const [type, key, code, mods] of events) {
      if (type === 'blur') window.dispatchEvent(new FocusEvent('blur'))
      else window.dispatchEvent(new KeyboardEvent(type, { key, code, bubbles: true, cancelable: true, ...mods }))
    }
    await wrapper.vm.$nextTick()
    expect(value.value).toBe(expected ?? '')
    expect(field().classes().includes('capturing')).toBe(expected === null)
  })

  it('each capture starts with Win up, whatever the last one saw', async () => {
    const { wrapper, value, field } = mountField()
    await field().trigger('click')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Super', code: 'OSLeft' }))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'g', code: 'KeyG' }))
    await wrapper.vm.$nextTick()
    expect(value.value).toBe('Super+KeyG')
    // the release came after the capture ended; the next capture starts clean
    window.dispatchEvent(new KeyboardEvent('keyup', { key: 'Super', code: 'OSLeft' }))
    await field().trigger('click')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F9', code: 'F9' }))
    await wrapper.vm.$nextTick()
    expect(value.value).toBe('F9')
  })
})

describe('HotkeyInput', () => {
  it('refuses a bare key, keeps capturing, then takes Ctrl+A', async () => {
    const { wrapper, value, field } = mountField()
    await field().trigger('click')
    expect(field().classes()).toContain('capturing')
    expect(wrapper.text()).toContain('请按下组合键…（Esc 取消）')

    press('a', 'KeyA')
    await wrapper.vm.$nextTick()
    expect(wrapper.find('.field-error').text()).toBe(MOD_ERROR)
    expect(field().classes()).toEqual(expect.arrayContaining(['capturing', 'error']))
    expect(value.value).toBe('')

    press('a', 'KeyA', { ctrlKey: true })
    await wrapper.vm.$nextTick()
    expect(value.value).toBe('Ctrl+KeyA')
    expect(field().classes()).not.toContain('capturing')
    expect(wrapper.find('.field-error').exists()).toBe(false)
    expect(wrapper.findAll('.kbd').map((k) => k.text())).toEqual(['Ctrl', 'A'])
  })

  it.each([
    ['defaults, F9', {}, ['F9', 'F9'], 'F9'],
    ['defaults, Print Screen', {}, ['PrintScreen', 'PrintScreen'], 'PrintScreen'],
    ['bare function off, F9', { allowBareFunction: false }, ['F9', 'F9'], null],
    ['bare function off, Print Screen', { allowBareFunction: false }, ['PrintScreen', 'PrintScreen'], null],
    ['modifier off, Enter', { requireModifier: false }, ['Enter', 'Enter'], 'Enter'],
    ['modifier off, A', { requireModifier: false }, ['a', 'KeyA'], 'KeyA'],
  ])('%s', async (_what, props, [key, code], expected) => {
    const { wrapper, value, field } = mountField(props, 'Ctrl+KeyX')
    await field().trigger('click')
    press(key, code)
    await wrapper.vm.$nextTick()
    if (expected === null) {
      expect(value.value).toBe('Ctrl+KeyX')
      expect(wrapper.find('.field-error').text()).toBe(MOD_ERROR)
      expect(field().classes()).toContain('capturing')
    } else {
      expect(value.value).toBe(expected)
      expect(field().classes()).not.toContain('capturing')
    }
  })

  it('Escape, also with Ctrl, ends the capture and keeps the value; the error stays until the next start', async () => {
    const { wrapper, value, field } = mountField({}, 'Alt+KeyQ')
    await field().trigger('click')
    press('b', 'KeyB')
    press('Escape', 'Escape', { ctrlKey: true })
    await wrapper.vm.$nextTick()
    expect(value.value).toBe('Alt+KeyQ')
    expect(field().classes()).not.toContain('capturing')
    expect(wrapper.find('.field-error').exists()).toBe(true)
    await field().trigger('click')
    expect(wrapper.find('.field-error').exists()).toBe(false)
  })

  it('ignores held modifiers and suppresses keys meant for other inputs', async () => {
    const { wrapper, value, field } = mountField()
    const other = document.createElement('input')
    document.body.appendChild(other)
    let seen = 0
    other.addEventListener('keydown', () => seen++)
    await field().trigger('click')

    const ctrl = press('Control', 'ControlLeft', { ctrlKey: true }, other)
    press('Shift', 'ShiftLeft', { ctrlKey: true, shiftKey: true }, other)
    const tab = press('Tab', 'Tab', {}, other)
    await wrapper.vm.$nextTick()
    expect(seen).toBe(0)
    expect(ctrl.defaultPrevented).toBe(true)
    expect(tab.defaultPrevented).toBe(true)
    expect(field().classes()).toContain('capturing')
    expect(wrapper.text()).toContain('请按下组合键…')
    expect(value.value).toBe('')
    other.remove()
  })

  it('clear button shows only with a value while idle and never starts a capture', async () => {
    const { wrapper, value, field } = mountField({}, 'Control+Meta+KeyQ')
    expect(wrapper.findAll('.kbd').map((k) => k.text())).toEqual(['Ctrl', 'Win', 'Q'])
    await field().trigger('click')
    expect(wrapper.find('.hotkey-clear').exists()).toBe(false)
    press('Escape', 'Escape')
    await wrapper.vm.$nextTick()
    await wrapper.find('.hotkey-clear').trigger('click')
    expect(value.value).toBe('')
    expect(field().classes()).not.toContain('capturing')
    expect(wrapper.find('.hotkey-clear').exists()).toBe(false)
    expect(wrapper.find('.hotkey-hint').text()).toBe('点击设置热键')
  })

  it('only one field captures at a time', async () => {
    const a = mountField({}, '')
    const b = mountField({}, '')
    await a.field().trigger('click')
    await b.field().trigger('click')
    expect(a.field().classes()).not.toContain('capturing')
    expect(b.field().classes()).toContain('capturing')
    press('g', 'KeyG', { ctrlKey: true, shiftKey: true })
    await b.wrapper.vm.$nextTick()
    expect(a.value.value).toBe('')
    expect(b.value.value).toBe('Ctrl+Shift+KeyG')
  })

  it('stops listening when removed during a capture', async () => {
    const { wrapper, field } = mountField()
    await field().trigger('click')
    wrapper.unmount()
    mounted.length = 0
    const ev = press('a', 'KeyA', { ctrlKey: true })
    expect(ev.defaultPrevented).toBe(false)
  })
})

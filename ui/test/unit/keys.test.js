import { describe, it, expect } from 'vitest'
import { keyLabel, hotkeyParts, formatHotkey, captureAccelerator, codeFromKey, vkLabel } from '../../src/keys.js'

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

describe('virtual-key names', () => {
  it.each([
    [92, 'VK5C'], [0, 'VK0'], [186, 'VKBA'], [91, 'Win'], [162, 'Ctrl'], [165, 'Alt'],
    [112, 'F1'], [135, 'F24'], [136, 'VK88'], [48, '0'], [57, '9'], [65, 'A'], [90, 'Z'], [8, 'Backspace'],
  ])('vkLabel(%i) = %s', (vk, label) => {
    expect(vkLabel(vk)).toBe(label)
  })
})

// Key names and accelerators: how a stored accelerator text reads on screen,
// how a keydown becomes one, and the names of Windows virtual-key codes.

// keydown `key` values that never finish a capture on their own. WebKitGTK
// names the Win key "Super" (older engines "OS"), where Chromium says "Meta".
export const MODIFIER_KEYS = ['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'Super', 'OS']

// Physical codes of the modifier keys, for events whose `key` says nothing useful.
const MODIFIER_CODES = [
  'ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight', 'AltLeft', 'AltRight',
  'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight',
]

const WIN_KEYS = ['Meta', 'Super', 'OS']
const WIN_CODES = ['MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']

// Whether a key event is a press or release of the Win key. WebKitGTK leaves
// `metaKey` false while Win is held, so a capture follows the key itself.
export function isWinKey(event) {
  return WIN_KEYS.includes(event.key) || WIN_CODES.includes(event.code)
}

export const KEY_LABELS = {
  Escape: 'Esc',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
  Backspace: '⌫',
  Delete: 'Del',
  Insert: 'Ins',
  Enter: 'Enter',
  NumpadEnter: 'Num Enter',
  Space: 'Space',
  Tab: 'Tab',
  PageUp: 'PgUp',
  PageDown: 'PgDn',
  Home: 'Home',
  End: 'End',
  CapsLock: 'Caps',
  PrintScreen: 'PrtSc',
  ScrollLock: 'ScrLk',
  Pause: 'Pause',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  Comma: ',',
  Period: '.',
  Slash: '/',
  IntlBackslash: '\\',
  NumpadAdd: 'Num +',
  NumpadSubtract: 'Num -',
  NumpadMultiply: 'Num *',
  NumpadDivide: 'Num /',
  NumpadDecimal: 'Num .',
}

const MODIFIER_ERROR = '请使用 Ctrl / Alt / Shift / Win 组合键，或 F1–F12'

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key)

export function keyLabel(code) {
  if (hasOwn(KEY_LABELS, code)) return KEY_LABELS[code]
  if (code.startsWith('Key')) return code.slice(3)
  if (code.startsWith('Digit')) return code.slice(5)
  if (code.startsWith('Numpad')) return 'Num ' + code.slice(6)
  return code
}

const MODIFIER_DISPLAY = {
  Ctrl: 'Ctrl',
  Control: 'Ctrl',
  Super: 'Win',
  Meta: 'Win',
  Win: 'Win',
  Alt: 'Alt',
  Option: 'Alt',
  Shift: 'Shift',
}

export function hotkeyParts(accel) {
  const text = accel == null ? '' : String(accel)
  if (text.trim() === '') return []
  return text
    .split('+')
    .filter((piece) => piece !== '')
    .map((piece) => (hasOwn(MODIFIER_DISPLAY, piece) ? MODIFIER_DISPLAY[piece] : keyLabel(piece)))
}

export function formatHotkey(accel) {
  const parts = hotkeyParts(accel)
  return parts.length ? parts.join(' + ') : '未设置'
}

const PUNCTUATION_CODES = {
  '-': 'Minus',
  '=': 'Equal',
  '[': 'BracketLeft',
  ']': 'BracketRight',
  '\\': 'Backslash',
  ';': 'Semicolon',
  "'": 'Quote',
  ',': 'Comma',
  '.': 'Period',
  '/': 'Slash',
  '`': 'Backquote',
}

const NAMED_KEYS = [
  'Escape', 'Enter', 'Tab', 'Backspace', 'Delete', 'Insert', 'Home', 'End',
  'PageUp', 'PageDown', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
]

export function codeFromKey(key) {
  const k = key == null ? '' : String(key)
  if (k.length === 1) {
    if (/^[a-z]$/i.test(k)) return 'Key' + k.toUpperCase()
    if (/^[0-9]$/.test(k)) return 'Digit' + k
    if (k === ' ') return 'Space'
    return hasOwn(PUNCTUATION_CODES, k) ? PUNCTUATION_CODES[k] : 'Unidentified'
  }
  return NAMED_KEYS.includes(k) ? k : 'Unidentified'
}

// Result of one keydown during a capture:
//   { cancel: true }        Escape: stop capturing, keep the old value
//   null                    keep waiting (modifier alone, unusable key)
//   { error: text }         refused; the capture goes on
//   { accelerator: text }   the captured accelerator
// `winHeld` says the caller saw the Win key go down and not yet up.
export function captureAccelerator(event, options = {}) {
  const requireModifier = !!options.requireModifier
  const allowBareFunction = !!options.allowBareFunction
  if (event.key === 'Escape') return { cancel: true }
  if (MODIFIER_KEYS.includes(event.key) || MODIFIER_CODES.includes(event.code)) return null

  let code = event.code
  if (!code || code === 'Unidentified') code = codeFromKey(event.key)
  if (!code || code === 'Unidentified' || MODIFIER_KEYS.includes(code)) return null

  const mods = []
  if (event.ctrlKey) mods.push('Ctrl')
  if (event.shiftKey) mods.push('Shift')
  if (event.altKey) mods.push('Alt')
  if (event.metaKey || options.winHeld) mods.push('Super')

  const isFunctionKey = /^F\d{1,2}$/.test(code) || code === 'PrintScreen'
  if (requireModifier && mods.length === 0 && !(allowBareFunction && isFunctionKey)) {
    return { error: MODIFIER_ERROR }
  }
  return { accelerator: [...mods, code].join('+') }
}

export const VK_LABELS = {
  8: 'Backspace',
  9: 'Tab',
  13: 'Enter',
  16: 'Shift',
  17: 'Ctrl',
  18: 'Alt',
  27: 'Esc',
  32: 'Space',
  37: '←',
  38: '↑',
  39: '→',
  40: '↓',
  45: 'Ins',
  46: 'Del',
  91: 'Win',
  160: 'Shift',
  161: 'Shift',
  162: 'Ctrl',
  163: 'Ctrl',
  164: 'Alt',
  165: 'Alt',
}

export function vkLabel(vk) {
  if (hasOwn(VK_LABELS, vk)) return VK_LABELS[vk]
  if (vk >= 112 && vk <= 135) return 'F' + (vk - 111)
  if ((vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90)) return String.fromCharCode(vk)
  return 'VK' + Number(vk).toString(16).toUpperCase()
}

// Pure wording helpers shared by the main window's components: accelerator
// texts, the action catalogue, summaries of actions, macros and recorded
// events, card ages and hues. No state, no commands, no events.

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

export const ACTION_TYPES = [
  { type: 'launch', label: '启动程序', description: '打开 exe / 脚本，可带参数', icon: 'app' },
  { type: 'url', label: '打开网址', description: '用默认浏览器打开 http(s)', icon: 'globe' },
  { type: 'text', label: '输入文本', description: '模拟键盘输入，支持中文与变量', icon: 'type' },
  { type: 'key', label: '模拟按键', description: '发送一个按键组合，如 Ctrl+V', icon: 'command' },
  { type: 'delay', label: '等待', description: '暂停指定毫秒数', icon: 'clock' },
  { type: 'mouse', label: '鼠标点击', description: '移动到坐标并单击 / 双击', icon: 'mouse' },
  { type: 'wheel', label: '滚轮', description: '向上或向下滚动', icon: 'scroll' },
  { type: 'loop', label: '循环', description: '重复执行一组动作', icon: 'repeat' },
  { type: 'setVar', label: '变量', description: '设置 {{变量}} 供文本替换', icon: 'braces' },
  { type: 'recorded', label: '录制轨迹', description: '键鼠原始事件序列', icon: 'record' },
]

// Recorded actions come only from the recorder or imported files.
export const ADD_MENU_TYPES = ['launch', 'url', 'text', 'key', 'delay', 'mouse', 'wheel', 'setVar', 'loop']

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

export function defaultAction(type) {
  switch (type) {
    case 'launch': return { type, path: '', args: '' }
    case 'url': return { type, url: 'https://' }
    case 'text': return { type, text: '' }
    case 'key': return { type, combo: 'Ctrl+V' }
    case 'delay': return { type, ms: 500 }
    case 'mouse': return { type, x: 0, y: 0, button: 'left', click: 'single' }
    case 'wheel': return { type, delta: -120 }
    case 'loop': return { type, count: 3, actions: [] }
    case 'setVar': return { type, name: 'name', value: '' }
    case 'recorded': return { type, events: [] }
    default: return { type }
  }
}

export function actionMeta(type) {
  return ACTION_TYPES.find((t) => t.type === type) || null
}

export function actionLabel(action) {
  const meta = actionMeta(action && action.type)
  return meta ? meta.label : String(action && action.type != null ? action.type : '')
}

export function mouseButtonLabel(button) {
  switch (button) {
    case 'left': return '左键'
    case 'right': return '右键'
    case 'middle': return '中键'
    case 'x1': return '侧键1'
    case 'x2': return '侧键2'
    default: return button
  }
}

// Cuts by UTF-16 units like the rest of the page, but never between the two
// halves of a surrogate pair: a lone half would show as a replacement glyph.
export function truncateText(text, max) {
  const s = text == null ? '' : String(text)
  if (s.length <= max) return s
  let end = max
  if (end > 0) {
    const last = s.charCodeAt(end - 1)
    const next = s.charCodeAt(end)
    if (last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) end -= 1
  }
  return s.slice(0, end) + '…'
}

export function totalDelayMs(events) {
  let sum = 0
  for (const ev of events || []) sum += Number(ev && ev.delayMs) || 0
  return sum
}

// Milliseconds as seconds with one decimal, rounded half up on the exact
// millisecond count (so 8,450 ms reads 8.5, not the float-rounded 8.4).
export function secondsText(ms) {
  return (Math.round(ms / 100) / 10).toFixed(1)
}

function lastPathSegment(path) {
  const segments = path.split(/[\\/]/)
  const last = segments[segments.length - 1]
  return last === '' ? path : last
}

export function actionSummary(action) {
  const a = action || {}
  switch (a.type) {
    case 'launch': {
      const path = a.path == null ? '' : String(a.path)
      return path === '' ? '未选择程序' : lastPathSegment(path)
    }
    case 'url':
      return a.url ? String(a.url) : '未填写网址'
    case 'text': {
      const text = a.text == null ? '' : String(a.text)
      return text === '' ? '未填写文本' : truncateText(text.replace(/\n/g, ' '), 36)
    }
    case 'key':
      return formatHotkey(a.combo)
    case 'delay':
      return `${a.ms} ms`
    case 'mouse':
      return `${a.x}, ${a.y} · ${mouseButtonLabel(a.button)}${a.click === 'double' ? '双击' : '单击'}`
    case 'wheel':
      return a.delta < 0 ? `向下 ${Math.abs(a.delta)}` : `向上 ${a.delta}`
    case 'loop':
      return `${a.count} 次 · ${(a.actions || []).length} 个动作`
    case 'setVar':
      return `${a.name} = ${truncateText(a.value == null ? '' : a.value, 20)}`
    case 'recorded': {
      const events = a.events || []
      return `${events.length} 个事件 · ${secondsText(totalDelayMs(events))} 秒`
    }
    default:
      return ''
  }
}

export function macroSummary(macro) {
  const actions = (macro && macro.actions) || []
  if (macro && macro.kind === 'recorded') {
    const rec = actions.find((a) => a && a.type === 'recorded')
    if (!rec) return '录制轨迹'
    const events = rec.events || []
    return `录制轨迹 · ${events.length} 个事件 · ${secondsText(totalDelayMs(events))} 秒`
  }
  if (actions.length === 0) return '还没有动作'
  return actions.map(actionLabel).join(' → ')
}

export function vkLabel(vk) {
  if (hasOwn(VK_LABELS, vk)) return VK_LABELS[vk]
  if (vk >= 112 && vk <= 135) return 'F' + (vk - 111)
  if ((vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90)) return String.fromCharCode(vk)
  return 'VK' + Number(vk).toString(16).toUpperCase()
}

export function recordedEventLabel(ev) {
  const e = ev || {}
  switch (e.kind) {
    case 'key':
      return `${e.down ? '按下' : '抬起'} ${vkLabel(e.vk)}`
    case 'mouseButton':
      return `${e.down ? '按下' : '抬起'} ${mouseButtonLabel(e.button)}`
    case 'mouseMove':
      return `移动到 ${e.x}, ${e.y}`
    case 'wheel':
      return e.delta < 0 ? '滚轮向下' : '滚轮向上'
    default:
      return ''
  }
}

export function relativeTime(updatedAt) {
  const d = Date.now() - updatedAt
  if (d < 60000) return '刚刚'
  if (d < 3600000) return `${Math.floor(d / 60000)} 分钟前`
  if (d < 86400000) return `${Math.floor(d / 3600000)} 小时前`
  const date = new Date(updatedAt)
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()}`
}

export function cardHue(id) {
  let s = 0
  // for...of walks code points; an astral character counts once, by its first unit.
  for (const ch of id == null ? '' : String(id)) s = (s * 31 + ch.charCodeAt(0)) % 360
  return 210 + (s % 60)
}

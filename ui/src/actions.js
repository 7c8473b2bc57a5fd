// The action catalogue and the one-line wording of actions, macros and
// recorded events.
import { formatHotkey, vkLabel } from './keys.js'
import { secondsText, totalDelayMs, truncateText } from './format.js'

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

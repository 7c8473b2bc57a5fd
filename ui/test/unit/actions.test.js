import { describe, it, expect } from 'vitest'
import {
  ACTION_TYPES,
  ADD_MENU_TYPES,
  defaultAction,
  actionLabel,
  actionSummary,
  macroSummary,
  mouseButtonLabel,
  recordedEventLabel,
} from '../../src/actions.js'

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
  it('keeps a text action summary free of lone surrogates', () => {
    const summary = actionSummary({ type: 'text', text: 'a'.repeat(35) + '😀😀' })
    expect(summary).toBe('a'.repeat(35) + '…')
    expect(summary.isWellFormed()).toBe(true)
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
})

describe('recorded events', () => {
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

import { describe, it, expect } from 'vitest'
import {
  libraryStats,
  filteredMacros,
  exportFileName,
  conditionText,
  hotkeyWarningText,
  resolveTheme,
} from '../../src/library.js'

const mk = (over) => ({
  id: over.id,
  name: over.name ?? over.id,
  hotkey: over.hotkey ?? '',
  enabled: over.enabled ?? true,
  kind: over.kind ?? 'steps',
  actions: over.actions ?? [],
  condition: over.condition ?? null,
  createdAt: 1,
  updatedAt: 1,
  sortOrder: 1,
})

const LIB = [
  mk({ id: 'a', name: '打开工单', hotkey: 'Ctrl+KeyG', actions: [{ type: 'launch', path: 'C:\\tools\\desk.exe', args: '' }] }),
  mk({ id: 'b', name: '日报', kind: 'recorded', enabled: false, actions: [{ type: 'recorded', events: [] }] }),
  mk({ id: 'c', name: '回复模板', condition: { processContains: ' outlook ', titleContains: '' }, actions: [{ type: 'text', text: 'hi' }] }),
  mk({ id: 'd', name: 'Blank cond', condition: { processContains: '  ', titleContains: '\t' } }),
  mk({ id: 'e', name: 'Title cond', condition: { processContains: '', titleContains: '报表' } }),
]
const ids = (list) => list.map((m) => m.id)

describe('libraryStats', () => {
  it('counts total, enabled, recorded and conditional (blank criteria do not count)', () => {
    expect(libraryStats(LIB)).toEqual({ total: 5, enabled: 4, recorded: 1, conditional: 2 })
    expect(libraryStats([])).toEqual({ total: 0, enabled: 0, recorded: 0, conditional: 0 })
  })
})

describe('filteredMacros', () => {
  it.each([
    ['all', '', ['a', 'b', 'c', 'd', 'e']],
    ['recorded', '', ['b']],
    ['steps', '', ['a', 'c', 'd', 'e']],
    ['conditional', '', ['c', 'e']],
    ['all', '  ', ['a', 'b', 'c', 'd', 'e']],
    // the displayed hotkey form, lower-cased query with blanks around "+"
    ['all', 'ctrl + g', ['a']],
    ['all', 'KEYG', ['a']],
    // the summary lists action labels (not their details), then condition texts
    ['all', '启动程序', ['a']],
    ['all', 'desk.exe', []],
    ['all', 'OUTLOOK', ['c']],
    ['all', '报表', ['e']],
    ['all', '录制轨迹', ['b']],
    // a query spanning the end of the name and the start of the hotkey text
    ['all', '工单 ctrl+keyg', ['a']],
    ['conditional', '日报', []],
    ['recorded', 'ctrl', []],
  ])('filter %s, query %j', (filter, query, expected) => {
    expect(ids(filteredMacros(LIB, query, filter))).toEqual(expected)
  })

  it('keeps the library order and does not change the list', () => {
    const copy = JSON.parse(JSON.stringify(LIB))
    filteredMacros(LIB, 'a', 'all')
    expect(LIB).toEqual(copy)
  })
})

describe('exportFileName', () => {
  it.each([
    ['a/b:c', 'a_b_c.dvx'],
    ['\\/:*?"<>|', '_________.dvx'],
    ['日报 v2', '日报 v2.dvx'],
    ['', '.dvx'],
  ])('%j -> %j', (name, file) => {
    expect(exportFileName(name)).toBe(file)
  })
})

describe('conditionText', () => {
  it.each([
    [null, '所有窗口'],
    [{ processContains: ' ', titleContains: '' }, '所有窗口'],
    [{ processContains: '', titleContains: ' 报表 ' }, '标题「报表」'],
    [{ processContains: 'excel', titleContains: '' }, '进程 excel'],
    [{ processContains: 'excel', titleContains: '报表' }, '进程 excel · 标题「报表」'],
  ])('%j -> %s', (cond, text) => {
    expect(conditionText(cond)).toBe(text)
  })
})

describe('hotkeyWarningText', () => {
  it.each([
    [{ hotkey: 'Ctrl+KeyG', reason: 'duplicate' }, '热键 Ctrl + G 与其他宏重复'],
    [{ hotkey: 'Alt+F4', reason: 'register-failed: busy' }, '热键 Alt + F4 注册失败，可能被其他程序占用'],
    [{ hotkey: 'Alt+F4', reason: 'Duplicate' }, '热键 Alt + F4 注册失败，可能被其他程序占用'],
  ])('%j', (payload, text) => {
    expect(hotkeyWarningText(payload)).toBe(text)
  })
})

describe('resolveTheme', () => {
  it.each([
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
  ])('%s with dark scheme %s -> %s', (theme, dark, out) => {
    expect(resolveTheme(theme, dark)).toBe(out)
  })
})

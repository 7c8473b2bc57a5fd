// Pure logic of the main window's library: counts, filtering, file names and
// the wording of back-end notices. useLibrary holds the state; this holds rules.
import { formatHotkey } from './keys.js'
import { macroSummary } from './actions.js'

export const DEFAULT_SETTINGS = Object.freeze({
  theme: 'dark',
  autoStart: false,
  recordMouseMove: true,
  passwordGuard: true,
  confirmDelete: true,
  hideOnClose: true,
  recordingHotkey: 'F9',
})

export const FILTER_LABELS = Object.freeze({
  all: '全部',
  recorded: '录制',
  steps: '编排',
  conditional: '条件',
})

export const FILTERS = Object.freeze(['all', 'recorded', 'steps', 'conditional'])

const blank = (v) => String(v ?? '').trim() === ''

export function isConditional(macro) {
  const c = macro && macro.condition
  return !!c && (!blank(c.processContains) || !blank(c.titleContains))
}

export function libraryStats(macros) {
  return {
    total: macros.length,
    enabled: macros.filter((m) => m.enabled === true).length,
    recorded: macros.filter((m) => m.kind === 'recorded').length,
    conditional: macros.filter(isConditional).length,
  }
}

function filterAdmits(filter, macro) {
  switch (filter) {
    case 'recorded':
      return macro.kind === 'recorded'
    case 'steps':
      return macro.kind === 'steps'
    case 'conditional':
      return isConditional(macro)
    default:
      return true
  }
}

export function searchText(macro) {
  const c = macro.condition
  return [
    macro.name ?? '',
    macro.hotkey ?? '',
    formatHotkey(macro.hotkey ?? ''),
    macroSummary(macro),
    c ? c.processContains ?? '' : '',
    c ? c.titleContains ?? '' : '',
  ]
    .join(' ')
    .toLowerCase()
}

export function filteredMacros(macros, query, filter) {
  const q = String(query ?? '').trim().toLowerCase()
  return macros.filter((m) => filterAdmits(filter, m) && (q === '' || searchText(m).includes(q)))
}

export function exportFileName(name) {
  return String(name ?? '').replace(/[\\/:*?"<>|]/g, '_') + '.dvx'
}

export function hotkeyWarningText(payload) {
  const p = payload || {}
  const reason = p.reason === 'duplicate' ? '与其他宏重复' : '注册失败，可能被其他程序占用'
  return '热键 ' + formatHotkey(p.hotkey ?? '') + ' ' + reason
}

export function conditionText(condition) {
  const proc = condition ? String(condition.processContains ?? '').trim() : ''
  const title = condition ? String(condition.titleContains ?? '').trim() : ''
  const parts = []
  if (proc) parts.push('进程 ' + proc)
  if (title) parts.push('标题「' + title + '」')
  return parts.length ? parts.join(' · ') : '所有窗口'
}

export function resolveTheme(theme, prefersDark) {
  if (theme === 'system') return prefersDark ? 'dark' : 'light'
  return theme
}

// The only module that touches the shell's injected object. Everything the
// pages need from the back end goes through callCommand / onBackendEvent.

const BRIDGE_MISSING = '后端通道不可用'

function bridge() {
  return typeof window !== 'undefined' && window.__drovanel ? window.__drovanel : null
}

// Rejections always carry plain text: callers show String(err), and an Error
// object would read "Error: ..." in a toast.
export function errorText(err) {
  if (typeof err === 'string') return err
  if (err && typeof err.message === 'string') return err.message
  return String(err)
}

function settle(run) {
  try {
    return Promise.resolve(run()).catch((err) => Promise.reject(errorText(err)))
  } catch (err) {
    return Promise.reject(errorText(err))
  }
}

export function callCommand(command, args) {
  const b = bridge()
  if (!b) return Promise.reject(BRIDGE_MISSING)
  return settle(() => b.invoke(command, args == null ? {} : args))
}

// Resolves with an unlisten function. The handler is also switched off in the
// page, so an event already in flight is not delivered after unlisten.
export function onBackendEvent(event, handler) {
  const b = bridge()
  if (!b) return Promise.reject(BRIDGE_MISSING)
  let active = true
  const wrapped = (evt) => {
    if (active) handler(evt)
  }
  return settle(() => b.listen(event, wrapped)).then((id) => () => {
    if (!active) return
    active = false
    settle(() => b.unlisten(event, id)).catch(() => {})
  })
}

function shellOp(pick) {
  const b = bridge()
  if (!b) return Promise.reject(BRIDGE_MISSING)
  return settle(() => {
    const fn = pick(b)
    if (typeof fn !== 'function') throw '不支持的窗口操作'
    return fn()
  })
}

// Operations on the calling window (the recorder capsule uses them).
export const appWindow = {
  close: () => shellOp((b) => b.window && b.window.close),
  startDragging: () => shellOp((b) => b.window && b.window.startDragging),
  toggleMaximize: () => shellOp((b) => b.window && b.window.toggleMaximize),
}

// Start at login (the settings page).
export const autostart = {
  isEnabled: () => shellOp((b) => b.autostart && b.autostart.isEnabled),
  enable: () => shellOp((b) => b.autostart && b.autostart.enable),
  disable: () => shellOp((b) => b.autostart && b.autostart.disable),
}

export const api = {
  newMacro: () => callCommand('new_macro'),
  listMacros: () => callCommand('list_macros'),
  getMacro: (id) => callCommand('get_macro', { id }),
  saveMacro: (mac) => callCommand('save_macro', { mac }),
  deleteMacro: (id) => callCommand('delete_macro', { id }),
  duplicateMacro: (id) => callCommand('duplicate_macro', { id }),
  setMacroEnabled: (id, enabled) => callCommand('set_macro_enabled', { id, enabled }),
  runMacro: (id) => callCommand('run_macro', { id }),
  stopPlayback: () => callCommand('stop_playback'),
  startRecording: () => callCommand('start_recording'),
  stopRecording: () => callCommand('stop_recording'),
  cancelRecording: () => callCommand('cancel_recording'),
  recordingStatus: () => callCommand('recording_status'),
  getSettings: () => callCommand('get_settings'),
  saveSettings: (settings) => callCommand('save_settings', { settings }),
  getAppInfo: () => callCommand('get_app_info'),
  getForegroundInfo: () => callCommand('get_foreground_info'),
  getCursorPosition: () => callCommand('get_cursor_position'),
  conditionMatches: (condition) => callCommand('condition_matches', { condition }),
  pickProgram: () => callCommand('pick_program'),
  pickSavePath: (defaultName) => callCommand('pick_save_path', { defaultName }),
  pickImportPath: () => callCommand('pick_import_path'),
  exportMacro: (id, path) => callCommand('export_macro', { id, path }),
  importMacroFile: (path) => callCommand('import_macro_file', { path }),
  takePendingImport: () => callCommand('take_pending_import'),
  showMainWindow: () => callCommand('show_main_window'),
  openDataDir: () => callCommand('open_data_dir'),
  checkUpdate: () => callCommand('check_update'),
  installUpdate: () => callCommand('install_update'),
}

// In-memory stand-in for the shell's injected bridge object. Same surface as
// the real one (invoke / listen / unlisten / window.* / autostart.*), plus
// controls prefixed with "__" for tests.
//
// Used two ways:
//   - Vitest: import { createFakeShell, installFakeShell } from this module;
//   - Chromium: the harness strips the `export` keywords and injects the text
//     as an init script, followed by installFakeShell(window, state).
// Keep this file free of imports for that reason.

export const FAKE_DEFAULT_SETTINGS = {
  theme: 'dark',
  autoStart: false,
  recordMouseMove: true,
  passwordGuard: true,
  confirmDelete: true,
  hideOnClose: true,
  recordingHotkey: 'F9',
}

export function createFakeShell(initial = {}) {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)))
  let counter = 1
  const newId = () => 'm' + Date.now().toString(16) + (counter++ & 0xffff).toString(16).padStart(4, '0')

  const state = {
    macros: clone(initial.macros || []),
    settings: Object.assign(clone(FAKE_DEFAULT_SETTINGS), clone(initial.settings || {})),
    appInfo: Object.assign(
      { version: '1.1.0', portable: false, dataDir: 'C:\\Users\\demo\\AppData\\Roaming\\com.qelbra.drovanel' },
      clone(initial.appInfo || {}),
    ),
    pendingImport: initial.pendingImport === undefined ? null : initial.pendingImport,
    // path -> macro that "import_macro_file" yields for that path
    importFiles: clone(initial.importFiles || {}),
    exports: {},
    programPath: initial.programPath === undefined ? null : initial.programPath,
    savePath: initial.savePath === undefined ? null : initial.savePath,
    importPath: initial.importPath === undefined ? null : initial.importPath,
    foreground: Object.assign(
      { title: '无标题 - 记事本', process: 'notepad.exe', path: 'C:\\Windows\\System32\\notepad.exe', pid: 4242 },
      clone(initial.foreground || {}),
    ),
    cursor: clone(initial.cursor || [640, 360]),
    conditionResult: initial.conditionResult === undefined ? true : initial.conditionResult,
    update: initial.update === undefined ? null : clone(initial.update),
    autostart: !!initial.autostart,
    recording: !!initial.recording,
    playing: initial.playing || null,
    // what the next "stop_recording" hands over
    recording_result: clone(initial.recordingResult || null),
    windowClosed: 0,
  }

  const calls = []
  const failures = {} // name -> [texts], consumed one per call
  const holds = {} // name -> list of pending releases while held
  const held = new Set()
  const listeners = new Map() // event -> Map(id -> handler)
  let nextListenId = 1

  function takeFailure(name) {
    const list = failures[name]
    if (list && list.length) return { text: list.shift() }
    return null
  }

  function emit(event, payload) {
    const map = listeners.get(event)
    if (!map) return
    for (const [id, handler] of [...map]) {
      try {
        handler({ event, id, payload: clone(payload) })
      } catch {
        // a throwing page handler must not break the back end
      }
    }
  }

  function findMacro(id) {
    return state.macros.find((m) => m.id === id) || null
  }

  function upsert(mac) {
    const i = state.macros.findIndex((m) => m.id === mac.id)
    if (i >= 0) state.macros[i] = mac
    else state.macros.push(mac)
  }

  const MODS = ['ctrl', 'control', 'shift', 'alt', 'super', 'meta', 'win', 'option']
  function hotkeyValid(text) {
    const parts = text.split('+')
    if (parts.some((p) => p === '')) return false
    return !MODS.includes(parts[parts.length - 1].toLowerCase())
  }

  function defaultRecording() {
    const now = Date.now()
    const events = [
      { kind: 'key', delayMs: 0, vk: 17, down: true },
      { kind: 'key', delayMs: 120, vk: 65, down: true },
      { kind: 'key', delayMs: 80, vk: 65, down: false },
      { kind: 'key', delayMs: 60, vk: 17, down: false },
    ]
    return {
      macro: {
        id: newId(), name: '录制的宏', hotkey: '', enabled: true, kind: 'recorded',
        actions: [{ type: 'recorded', events }], condition: null,
        createdAt: now, updatedAt: now, sortOrder: now,
      },
      eventCount: events.length,
      passwordSkipped: false,
    }
  }

  const handlers = {
    new_macro() {
      const now = Date.now()
      return {
        id: newId(), name: '新建宏', hotkey: '', enabled: true, kind: 'steps',
        actions: [{ type: 'delay', ms: 300 }], condition: null,
        createdAt: now, updatedAt: now, sortOrder: now,
      }
    },
    list_macros: () => state.macros,
    get_macro: ({ id }) => findMacro(id),
    save_macro({ mac }) {
      const existing = findMacro(mac.id)
      const name = String(mac.name || '').trim()
      if (!name) throw '请填写宏名称'
      if ([...String(mac.name)].length > 80) throw '宏名称最多 80 个字符'
      const hk = String(mac.hotkey || '').trim()
      if (hk && !hotkeyValid(hk)) throw '热键格式无效，请按 Ctrl/Alt/Shift/Win + 主键 重新录制'
      if (hk) {
        const other = state.macros.find(
          (m) => !(existing && m.id === mac.id) && String(m.hotkey || '').trim().toLowerCase() === hk.toLowerCase(),
        )
        if (other) throw `热键已被「${other.name}」占用`
      }
      if ((mac.actions || []).length > 500) throw '单个宏最多 500 个动作'
      const now = Date.now()
      const stored = Object.assign({}, mac, {
        name,
        updatedAt: now,
        createdAt: mac.createdAt ? mac.createdAt : now,
        sortOrder: mac.sortOrder ? mac.sortOrder : now,
      })
      upsert(stored)
      return { macro: stored, warning: hk ? null : '尚未设置热键，可从列表点击「运行」测试' }
    },
    delete_macro({ id }) {
      state.macros = state.macros.filter((m) => m.id !== id)
      return null
    },
    duplicate_macro({ id }) {
      const src = findMacro(id)
      if (!src) throw '宏不存在'
      const now = Date.now()
      const copy = Object.assign(clone(src), {
        id: newId(), name: src.name + ' 副本', hotkey: '', createdAt: now, updatedAt: now, sortOrder: now,
      })
      upsert(copy)
      return copy
    },
    set_macro_enabled({ id, enabled }) {
      const m = findMacro(id)
      if (m) {
        m.enabled = enabled
        m.updatedAt = Date.now()
      }
      return null
    },
    run_macro({ id }) {
      const m = findMacro(id)
      if (!m) emit('toast', { kind: 'error', message: '宏不存在或已被删除' })
      else if (!m.enabled) emit('toast', { kind: 'error', message: `「${m.name}」已禁用，请先启用` })
      else if (state.recording) emit('toast', { kind: 'error', message: '正在录制，无法回放' })
      else if (state.playing) emit('toast', { kind: 'error', message: '已有宏正在回放' })
      else {
        state.playing = id
        emit('play-state', { status: 'running', macroId: id, name: m.name, message: '开始执行' })
      }
      return null
    },
    stop_playback() {
      if (state.playing) finishPlayback('stopped')
      return null
    },
    start_recording() {
      if (state.playing) throw '正在回放，请先停止再录制'
      if (state.recording) throw '已经在录制中'
      state.recording = true
      emit('record-state', { state: 'recording' })
      return null
    },
    stop_recording() {
      if (!state.recording) throw '当前没有在录制'
      state.recording = false
      const result = state.recording_result || defaultRecording()
      state.recording_result = null
      emit('recording-finished', { macro: result.macro, eventCount: result.eventCount, passwordSkipped: result.passwordSkipped })
      emit('record-state', { state: 'idle' })
      if (result.passwordSkipped) {
        emit('toast', { kind: 'warning', message: '录制时检测到密码框，相关输入已跳过，未记录敏感内容。' })
      }
      return { mac: result.macro, eventCount: result.eventCount, passwordSkipped: result.passwordSkipped }
    },
    cancel_recording() {
      state.recording = false
      emit('record-state', { state: 'idle' })
      return null
    },
    recording_status: () => ({ recording: state.recording, playing: !!state.playing }),
    get_settings: () => state.settings,
    save_settings({ settings }) {
      state.settings = clone(settings)
      return state.settings
    },
    get_app_info: () => Object.assign({}, state.appInfo, { macroCount: state.macros.length }),
    open_data_dir: () => null,
    get_foreground_info: () => state.foreground,
    get_cursor_position: () => state.cursor,
    condition_matches: () => state.conditionResult,
    pick_program: () => state.programPath,
    pick_save_path: () => state.savePath,
    pick_import_path: () => state.importPath,
    export_macro({ id, path }) {
      if (!findMacro(id)) throw '宏不存在'
      state.exports[path] = id
      return null
    },
    import_macro_file({ path }) {
      const src = state.importFiles[path]
      if (!src) throw '无法读取文件：' + path
      const now = Date.now()
      const mac = Object.assign(clone(src), { id: newId(), createdAt: now, updatedAt: now, sortOrder: now })
      upsert(mac)
      return mac
    },
    take_pending_import() {
      const p = state.pendingImport
      state.pendingImport = null
      return p
    },
    show_main_window: () => null,
    check_update: () => state.update,
    install_update: () => null,
    get_registered_hotkeys: () => state.macros.filter((m) => m.enabled && String(m.hotkey || '').trim()).map((m) => m.hotkey),
    diagnose_password_focus: () => false,
  }

  function finishPlayback(status = 'done', message) {
    const m = findMacro(state.playing)
    const id = state.playing
    state.playing = null
    const texts = { done: '执行完成', stopped: '已停止', error: '执行失败' }
    emit('play-state', { status, macroId: id, name: m ? m.name : '', message: message || texts[status] || '' })
  }

  // Every operation goes through here: logged, optionally held, optionally
  // failed, answered asynchronously like the real message channel.
  async function perform(name, args, run) {
    calls.push({ cmd: name, args: clone(args) })
    await Promise.resolve()
    if (held.has(name)) {
      await new Promise((resolve) => {
        ;(holds[name] = holds[name] || []).push(resolve)
      })
    }
    const failure = takeFailure(name)
    if (failure) throw failure.text
    return clone(run())
  }

  const fake = {
    invoke(command, args) {
      return perform(command, args, () => {
        const handler = handlers[command]
        if (!handler) throw `未知命令：${command}`
        if (args === undefined || args === null || typeof args !== 'object') throw `命令 ${command} 缺少参数对象`
        return handler(args)
      })
    },
    listen(event, handler) {
      return perform('listen', { event }, () => {
        const f = takeFailure('listen:' + event)
        if (f) throw f.text
        const id = nextListenId++
        if (!listeners.has(event)) listeners.set(event, new Map())
        listeners.get(event).set(id, handler)
        return id
      })
    },
    unlisten(event, id) {
      return perform('unlisten', { event, id }, () => {
        const map = listeners.get(event)
        if (map) map.delete(id)
        return null
      })
    },
    window: {
      close: () =>
        perform('window.close', {}, () => {
          state.windowClosed++
          // closing the capsule discards the recording, as the shell does
          if (state.recording) state.recording = false
          emit('record-state', { state: 'idle' })
          return null
        }),
      startDragging: () => perform('window.startDragging', {}, () => null),
      toggleMaximize: () => perform('window.toggleMaximize', {}, () => null),
    },
    autostart: {
      isEnabled: () => perform('autostart.isEnabled', {}, () => state.autostart),
      enable: () => perform('autostart.enable', {}, () => ((state.autostart = true), null)),
      disable: () => perform('autostart.disable', {}, () => ((state.autostart = false), null)),
    },

    // ---- test controls ----
    __state: state,
    __calls: calls,
    __callsOf: (name) => calls.filter((c) => c.cmd === name),
    __failNext(name, text) {
      ;(failures[name] = failures[name] || []).push(text)
    },
    __emit: emit,
    __listenerCount: (event) => (listeners.get(event) ? listeners.get(event).size : 0),
    __finishPlayback: finishPlayback,
    // Calls of `name` stay pending until __release(name).
    __hold(name) {
      held.add(name)
    },
    __release(name) {
      held.delete(name)
      const list = holds[name] || []
      holds[name] = []
      list.forEach((resolve) => resolve())
    },
  }
  return fake
}

export function installFakeShell(win, initial) {
  const fake = createFakeShell(initial)
  win.__drovanel = fake
  return fake
}

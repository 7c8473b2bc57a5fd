import { describe, it, expect } from 'vitest'
import { api, callCommand, onBackendEvent, appWindow, autostart } from '../../src/bridge.js'
import { installFakeShell } from '../fake-shell.js'

const fake = () => window.__drovanel

// method, arguments, command, argument object sent
const API_TABLE = [
  ['newMacro', [], 'new_macro', {}],
  ['listMacros', [], 'list_macros', {}],
  ['getMacro', ['m1'], 'get_macro', { id: 'm1' }],
  ['saveMacro', [{ id: 'm1' }], 'save_macro', { mac: { id: 'm1' } }],
  ['deleteMacro', ['m1'], 'delete_macro', { id: 'm1' }],
  ['duplicateMacro', ['m1'], 'duplicate_macro', { id: 'm1' }],
  ['setMacroEnabled', ['m1', false], 'set_macro_enabled', { id: 'm1', enabled: false }],
  ['runMacro', ['m1'], 'run_macro', { id: 'm1' }],
  ['stopPlayback', [], 'stop_playback', {}],
  ['startRecording', [], 'start_recording', {}],
  ['stopRecording', [], 'stop_recording', {}],
  ['cancelRecording', [], 'cancel_recording', {}],
  ['recordingStatus', [], 'recording_status', {}],
  ['getSettings', [], 'get_settings', {}],
  ['saveSettings', [{ theme: 'light' }], 'save_settings', { settings: { theme: 'light' } }],
  ['getAppInfo', [], 'get_app_info', {}],
  ['getForegroundInfo', [], 'get_foreground_info', {}],
  ['getCursorPosition', [], 'get_cursor_position', {}],
  ['conditionMatches', [null], 'condition_matches', { condition: null }],
  ['pickProgram', [], 'pick_program', {}],
  ['pickSavePath', ['a_b.dvx'], 'pick_save_path', { defaultName: 'a_b.dvx' }],
  ['pickImportPath', [], 'pick_import_path', {}],
  ['exportMacro', ['m1', 'C:\\x.dvx'], 'export_macro', { id: 'm1', path: 'C:\\x.dvx' }],
  ['importMacroFile', ['C:\\x.dvx'], 'import_macro_file', { path: 'C:\\x.dvx' }],
  ['takePendingImport', [], 'take_pending_import', {}],
  ['showMainWindow', [], 'show_main_window', {}],
  ['openDataDir', [], 'open_data_dir', {}],
  ['checkUpdate', [], 'check_update', {}],
  ['installUpdate', [], 'install_update', {}],
]

describe('api', () => {
  it('offers one method per page command', () => {
    expect(Object.keys(api).sort()).toEqual(API_TABLE.map((r) => r[0]).sort())
  })

  it.each(API_TABLE)('%s sends %s with exactly its keys', async (method, args, command, sent) => {
    await api[method](...args).catch(() => {})
    expect(fake().__calls.filter((c) => c.cmd === command)).toEqual([{ cmd: command, args: sent }])
  })

  it('resolves with the JSON answer unchanged', async () => {
    installFakeShell(window, { macros: [{ id: 'm1', name: 'A' }] })
    await expect(api.listMacros()).resolves.toEqual([{ id: 'm1', name: 'A' }])
  })
})

describe('callCommand failures', () => {
  it('rejects with the bare error text', async () => {
    fake().__failNext('delete_macro', '数据库锁失败')
    const err = await api.deleteMacro('m1').then(() => 'resolved', (e) => e)
    expect(err).toBe('数据库锁失败')
  })

  it.each([
    ['an Error object', () => Promise.reject(new Error('boom')), 'boom'],
    ['a synchronous throw', () => { throw new Error('sync') }, 'sync'],
    ['a non-text value', () => Promise.reject(42), '42'],
  ])('turns %s from the shell into text', async (_label, invoke, text) => {
    window.__drovanel = { invoke }
    const err = await callCommand('list_macros').then(() => 'resolved', (e) => e)
    expect(typeof err).toBe('string')
    expect(err).toBe(text)
    expect(String(err)).not.toMatch(/^Error/)
  })

  it('rejects with a text when the shell object is missing, for every entry point', async () => {
    delete window.__drovanel
    const results = await Promise.allSettled([
      api.listMacros(),
      onBackendEvent('toast', () => {}),
      appWindow.close(),
      autostart.isEnabled(),
    ])
    for (const r of results) {
      expect(r.status).toBe('rejected')
      expect(typeof r.reason).toBe('string')
      expect(r.reason.length).toBeGreaterThan(0)
    }
  })
})

describe('onBackendEvent', () => {
  it('delivers the event object, a bare string payload included', async () => {
    const seen = []
    await onBackendEvent('navigate', (evt) => seen.push(evt))
    fake().__emit('navigate', 'settings')
    expect(seen).toHaveLength(1)
    expect(seen[0].event).toBe('navigate')
    expect(seen[0].payload).toBe('settings')
    expect(typeof seen[0].id).toBe('number')
  })

  it('unlisten drops the handler and tells the shell by name and id', async () => {
    const seen = []
    const stop = await onBackendEvent('toast', (evt) => seen.push(evt.payload))
    const id = fake().__callsOf('listen').length // first registration gets id 1
    stop()
    fake().__emit('toast', { kind: 'info', message: 'late' })
    await Promise.resolve()
    await Promise.resolve()
    expect(seen).toEqual([])
    expect(fake().__callsOf('unlisten')).toEqual([{ cmd: 'unlisten', args: { event: 'toast', id } }])
    expect(fake().__listenerCount('toast')).toBe(0)
  })

  it('keeps the page handler off even when the shell still delivers after unlisten', async () => {
    const handlers = []
    window.__drovanel = {
      listen: (event, h) => (handlers.push(h), Promise.resolve(7)),
      unlisten: () => Promise.reject('gone'),
    }
    const seen = []
    const stop = await onBackendEvent('toast', (e) => seen.push(e))
    stop()
    handlers[0]({ event: 'toast', id: 7, payload: {} })
    expect(seen).toEqual([])
  })

  it('rejects with the text when registration fails', async () => {
    fake().__failNext('listen', '监听失败')
    await expect(onBackendEvent('toast', () => {})).rejects.toBe('监听失败')
  })
})

describe('shell operations', () => {
  it('reach the calling window and the start-at-login service', async () => {
    await appWindow.startDragging()
    await appWindow.toggleMaximize()
    await appWindow.close()
    await autostart.enable()
    expect(await autostart.isEnabled()).toBe(true)
    await autostart.disable()
    expect(fake().__calls.map((c) => c.cmd)).toEqual([
      'window.startDragging',
      'window.toggleMaximize',
      'window.close',
      'autostart.enable',
      'autostart.isEnabled',
      'autostart.disable',
    ])
  })

  it('rejects with the shell text', async () => {
    fake().__failNext('autostart.enable', '拒绝访问')
    await expect(autostart.enable()).rejects.toBe('拒绝访问')
  })
})

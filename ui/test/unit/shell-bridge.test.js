// The page bridge over the object the GTK shell injects into its pages, run
// from the shell's own source with a message channel the test answers by hand.
import { describe, it, expect } from 'vitest'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { onBackendEvent } from '../../src/bridge.js'

const SHELL_SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../src/platform/linux/gtk/gtk_webview.cpp')

// The shell opens the script's function with its constants; these stand for them.
const CONSTANTS = {
  MAX_MESSAGE_BYTES: 1e6,
  INLINE_BYTES: 1000,
  TOO_LARGE: 'too large',
  LOST: 'lost',
  CALL_URL: 'drovanel://app/_bridge/call',
  PIECE_COMMAND: 'bridge:piece',
  HOST_OBJECT: '__drovanelHost',
}

// `host`: the object the program's web process extension gives the page, when it is loaded.
function injectShellBridge(host) {
  const source = fs.readFileSync(SHELL_SOURCE, 'utf8')
  const opening = source.match(/bridge_script\(\) \{([\s\S]*?)BRIDGE_SCRIPT;/)[1]
  expect([...opening.matchAll(/(?:const |, )([A-Z_]+) = "/g)].map((m) => m[1])).toEqual(Object.keys(CONSTANTS))
  const body = source.match(/R"JS\(([\s\S]*?)\)JS"/)[1]
  const posted = []
  const page = {
    ...(host ? { __drovanelHost: host } : {}),
    webkit: {
      messageHandlers: {
        drovanel: {
          postMessage: (text) =>
            new Promise((resolve, reject) =>
              posted.push({ msg: JSON.parse(text), answer: (envelope) => resolve(JSON.stringify(envelope)), resolveText: resolve, reject }),
            ),
        },
      },
    },
  }
  const declared = Object.entries(CONSTANTS).map(([name, value]) => `${name} = ${JSON.stringify(value)}`)
  new Function('window', `(() => {\nconst ${declared.join(', ')};\n` + body)(page)
  window.__drovanel = page.__drovanel
  return {
    posted,
    emit: (event, payload) => page.__drovanelEmit(event, JSON.stringify(payload)),
    answer: (i, envelope) => posted[i].answer(envelope),
  }
}

const settle = () => new Promise((done) => setTimeout(done, 0))

describe('events through the shell bridge', () => {
  it('an event the shell sends before its listen answer reaches the handler', async () => {
    const shell = injectShellBridge()
    const got = []
    const stopping = onBackendEvent('hotkey-warning', (e) => got.push(e.payload))
    expect(shell.posted.map((p) => p.msg)).toEqual([{ cmd: 'plugin:event|listen', args: { event: 'hotkey-warning' } }])
    // registered in the shell, answer still on its way
    shell.emit('hotkey-warning', { hotkey: 'Ctrl+KeyG', reason: 'duplicate' })
    shell.emit('toast', { kind: 'error', message: 'another event' })
    shell.answer(0, { ok: true, value: 7 })
    const stop = await stopping
    shell.emit('hotkey-warning', { hotkey: 'F9', reason: 'failed' })
    expect(got).toEqual([
      { hotkey: 'Ctrl+KeyG', reason: 'duplicate' },
      { hotkey: 'F9', reason: 'failed' },
    ])
    stop()
    expect(shell.posted.at(-1).msg).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'hotkey-warning', id: 7 } })
    shell.emit('hotkey-warning', { hotkey: 'F8', reason: 'failed' })
    expect(got).toHaveLength(2)
  })

  it('a refused listen keeps no handler', async () => {
    const shell = injectShellBridge()
    const got = []
    const stopping = onBackendEvent('toast', (e) => got.push(e.payload))
    shell.answer(0, { ok: false, error: '外壳操作未获许可: event|listen' })
    await expect(stopping).rejects.toBe('外壳操作未获许可: event|listen')
    await settle()
    shell.emit('toast', { kind: 'error', message: 'x' })
    expect(got).toEqual([])
  })
})

describe('long messages and answers through the shell bridge', () => {
  it('a long answer is taken piece by piece, two asked for at a time, and unwrapped whole', async () => {
    const shell = injectShellBridge()
    const value = { text: 'é'.repeat(50) }
    const envelope = JSON.stringify({ ok: true, value })
    const cuts = [0, 20, 45, envelope.length]
    const called = window.__drovanel.invoke('get_macro', { id: 1 })
    shell.answer(0, { pieces: 3, token: 't' })
    await settle()
    expect(shell.posted.slice(1).map((p) => p.msg)).toEqual([0, 1].map((index) => ({ cmd: 'bridge:piece', args: { token: 't', index } })))
    const piece = (i) => shell.posted[1 + i].resolveText(envelope.slice(cuts[i], cuts[i + 1]))
    piece(1)
    piece(0)
    await settle()
    expect(shell.posted.at(-1).msg.args.index).toBe(2)
    piece(2)
    await expect(called).resolves.toEqual(value)
  })

  it('a lost piece rejects the call with the lost-answer text', async () => {
    const shell = injectShellBridge()
    const called = window.__drovanel.invoke('list_macros')
    shell.answer(0, { pieces: 2, token: 't' })
    await settle()
    shell.posted[1].reject('gone')
    await expect(called).rejects.toBe('lost')
  })

  it('a message longer than the inline bound is posted to the call address; one past the maximum is refused here', async () => {
    const shell = injectShellBridge()
    const fetched = []
    const realFetch = globalThis.fetch
    globalThis.fetch = (url, init) => {
      fetched.push({ url, init })
      return Promise.resolve({ ok: true, text: () => Promise.resolve(JSON.stringify({ ok: true, value: 5 })) })
    }
    try {
      const args = { macro: { name: 'x'.repeat(1000) } }
      await expect(window.__drovanel.invoke('save_macro', args)).resolves.toBe(5)
      expect(fetched).toHaveLength(1)
      expect(fetched[0].url).toBe('drovanel://app/_bridge/call')
      expect(JSON.parse(fetched[0].init.body)).toEqual({ cmd: 'save_macro', args })
      await expect(window.__drovanel.invoke('save_macro', { macro: { name: 'x'.repeat(1e6) } })).rejects.toBe('too large')
      expect(fetched).toHaveLength(1)
      expect(shell.posted).toHaveLength(0)
    } finally {
      globalThis.fetch = realFetch
    }
  })

  describe('through the host object of the web process extension', () => {
    // Each call the page makes of the host, with its callbacks.
    const fakeHost = () => {
      const calls = []
      const record = (kind) => (arg, resolve, reject) => calls.push({ kind, arg, resolve, reject })
      return { calls, host: { take: record('take'), call: record('call') } }
    }

    // The host gives an envelope as the value it holds, or as its text where only JSON.parse
    // would make that value alike.
    const forms = [
      ['value', (envelope) => envelope],
      ['text', (envelope) => JSON.stringify(envelope)],
    ]

    it.each(forms)('a long answer given as its %s is unwrapped; none lost rejects with the lost-answer text', async (_, give) => {
      const { calls, host } = fakeHost()
      const shell = injectShellBridge(host)
      const value = [{ id: 'm1', text: '长'.repeat(30) }]
      const listed = window.__drovanel.invoke('list_macros')
      shell.answer(0, { pieces: 40, token: 't1' })
      await settle()
      expect(calls.map(({ kind, arg }) => [kind, arg])).toEqual([['take', 't1']])
      expect(shell.posted).toHaveLength(1) // no piece asked for
      calls[0].resolve(give({ ok: true, value }))
      await expect(listed).resolves.toEqual(value)

      const failed = window.__drovanel.invoke('list_macros')
      shell.answer(1, { pieces: 2, token: 't2' })
      await settle()
      calls[1].resolve(give({ ok: false, error: '数据库锁失败' }))
      await expect(failed).rejects.toBe('数据库锁失败')

      const lost = window.__drovanel.invoke('list_macros')
      shell.answer(2, { pieces: 2, token: 't3' })
      await settle()
      calls[2].reject()
      await expect(lost).rejects.toBe('lost')
    })

    it.each(forms)('a long message goes to the host, not to the call address, and its answer given as its %s is unwrapped', async (_, give) => {
      const { calls, host } = fakeHost()
      const shell = injectShellBridge(host)
      const realFetch = globalThis.fetch
      globalThis.fetch = () => Promise.reject(new Error('posted to the call address'))
      try {
        const args = { mac: { name: '宏', text: 'x'.repeat(2000) } }
        const saved = window.__drovanel.invoke('save_macro', args)
        expect(calls).toHaveLength(1)
        expect(calls[0].kind).toBe('call')
        expect(JSON.parse(calls[0].arg)).toEqual({ cmd: 'save_macro', args })
        // A long answer to a long message comes whole from the host as well.
        calls[0].resolve(give({ ok: true, value: { macro: args.mac, warning: null } }))
        await expect(saved).resolves.toEqual({ macro: args.mac, warning: null })
        const small = window.__drovanel.invoke('get_settings')
        expect(calls).toHaveLength(1)
        shell.answer(0, { ok: true, value: 1 })
        await expect(small).resolves.toBe(1)
      } finally {
        globalThis.fetch = realFetch
      }
    })
  })
})

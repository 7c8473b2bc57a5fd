// The page bridge over the object the GTK shell injects into its pages, run
// from the shell's own source with a message channel the test answers by hand.
import { describe, it, expect } from 'vitest'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { onBackendEvent } from '../../src/bridge.js'

const SHELL_SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../src/platform/linux/gtk/gtk_webview.cpp')

// The shell opens the script's function with these two constants.
function injectShellBridge() {
  const body = fs.readFileSync(SHELL_SOURCE, 'utf8').match(/R"JS\(([\s\S]*?)\)JS"/)[1]
  const posted = []
  const page = {
    webkit: {
      messageHandlers: {
        drovanel: {
          postMessage: (text) =>
            new Promise((resolve) => posted.push({ msg: JSON.parse(text), answer: (envelope) => resolve(JSON.stringify(envelope)) })),
        },
      },
    },
  }
  new Function('window', 'const MAX_MESSAGE_BYTES = 1e6, TOO_LARGE = "too large";\n(() => {\n' + body)(page)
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

// The journeys' harness: the real program started by WebKitWebDriver inside the X session
// that run-with-x.sh made (Xvfb + openbox + a private session bus), with a private data and
// configuration folder, a StatusNotifierWatcher standing in for the desktop's panel, and a
// test X client to type into.
//
//   const home = makeHome()                        // private XDG folders, kept across restarts
//   const app = await startProgram(home)           // driver session, both windows found
//   await app.main()                               // switch to the main window
//   await app.tray('退出')                          // a tray menu click over dbusmenu
//   await app.exited()                             // the program's exit code
import { spawn, execFile } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { Builder, By, until } from 'selenium-webdriver'

const execFileAsync = promisify(execFile)
// No helper program may hold a journey up for good.
const run = (file, args, opts = {}) => execFileAsync(file, args, { timeout: 20000, ...opts })
const HERE = path.dirname(fileURLToPath(import.meta.url))

// ctest passes the built program and client; `npm test` here falls back to the default build.
const BUILD = path.resolve(HERE, '../../build')
export const BIN = process.env.DROVANEL_BIN || path.join(BUILD, 'drovanel')
export const XCLIENT = process.env.DROVANEL_XCLIENT || path.join(BUILD, 'tests/integration/drovanel_xclient')
export const XGRAB = process.env.DROVANEL_XGRAB || path.join(BUILD, 'tests/integration/drovanel_xgrab')
export const OUT = process.env.DROVANEL_JOURNEY_OUT || path.join(BUILD, 'journeys')
export { By, until }

// The windows' titles, as the program sets them.
const WINDOW_TITLES = { main: '德洛瓦 Drovanel', recorder: 'Drovanel 录制中' }

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// How long a journey waits for what normally comes at once: only so that a fault fails instead
// of hanging, long enough for a machine loaded several times over.
export const GUARD_MS = 60000

export async function waitUntil(what, fn, timeout = GUARD_MS, every = 50) {
  const end = Date.now() + timeout
  for (;;) {
    let v
    try {
      v = await fn()
    } catch (err) {
      // The page re-rendered under the driver's look-up: look again.
      if (err.name !== 'StaleElementReferenceError') throw err
    }
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(every)
  }
}

// Lines of a child's output, kept and awaitable.
class Lines {
  constructor(stream) {
    this.lines = []
    this.waiters = []
    let rest = ''
    stream.setEncoding('utf8')
    stream.on('data', (chunk) => {
      rest += chunk
      let i
      while ((i = rest.indexOf('\n')) >= 0) {
        this.push(rest.slice(0, i))
        rest = rest.slice(i + 1)
      }
    })
  }
  push(line) {
    this.lines.push(line)
    this.waiters = this.waiters.filter((w) => !w(line))
  }
  waitFor(test, timeout = GUARD_MS) {
    const match = typeof test === 'function' ? test : (l) => test.test(l)
    const found = this.lines.find(match)
    if (found !== undefined) return Promise.resolve(found)
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for a line ${test}`)), timeout)
      this.waiters.push((line) => {
        if (!match(line)) return false
        clearTimeout(timer)
        resolve(line)
        return true
      })
    })
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer()
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
    s.on('error', reject)
  })
}

function portOpen(port) {
  return new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1', () => {
      c.end()
      resolve(true)
    })
    c.on('error', () => resolve(false))
  })
}

// A private home for one journey: data, configuration and a work folder. Restarts of the
// program within a journey keep it.
export function makeHome(name) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `drovanel-${name}-`))
  const home = {
    root,
    data: path.join(root, 'data'),
    config: path.join(root, 'config'),
    cache: path.join(root, 'cache'),
    work: path.join(root, 'work'),
    name,
  }
  for (const d of [home.data, home.config, home.cache, home.work]) fs.mkdirSync(d, { recursive: true })
  home.db = path.join(home.data, 'com.qelbra.drovanel', 'drovanel.db')
  return home
}

export function homeEnv(home, extra = {}) {
  // The file chooser keeps its recent files and settings there too, not in the machine's home.
  return {
    ...process.env,
    XDG_DATA_HOME: home.data,
    XDG_CONFIG_HOME: home.config,
    XDG_CACHE_HOME: home.cache,
    GSETTINGS_BACKEND: 'memory',
    ...extra,
  }
}

// The StatusNotifierWatcher; one for the whole suite, as a panel would be.
let watcher
export async function startWatcher() {
  if (watcher) return watcher
  const child = spawn('/usr/bin/python3', [path.join(HERE, 'sni_watcher.py')], { stdio: ['ignore', 'pipe', 'inherit'] })
  const lines = new Lines(child.stdout)
  await lines.waitFor(/^ready$/)
  watcher = { child, lines }
  return watcher
}

export function stopWatcher() {
  watcher?.child.kill()
  watcher = undefined
}

async function gdbus(...args) {
  const { stdout } = await run('gdbus', ['call', '--session', ...args], { timeout: 10000 })
  return stdout
}

// The program under the driver. Its exit code is written by a wrapper, since the driver, not
// the suite, is the program's parent.
export async function startProgram(home, { env = {}, args = [] } = {}) {
  const w = await startWatcher()
  const itemsBefore = w.lines.lines.filter((l) => l.startsWith('item ')).length
  const port = await freePort()
  const status = path.join(home.root, `exit-${Date.now()}`)
  const wrapper = path.join(home.root, 'drovanel-wrapper.sh')
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\n"$DROVANEL_BIN" "$@" 2>>"$DROVANEL_STDERR" &\necho $! > "$DROVANEL_STATUS.pid"\nwait $!\necho $? > "$DROVANEL_STATUS"\n`,
    { mode: 0o755 },
  )
  const stderrFile = path.join(home.root, 'program-stderr.txt')
  const driverEnv = homeEnv(home, { DROVANEL_BIN: BIN, DROVANEL_STATUS: status, DROVANEL_STDERR: stderrFile, ...env })
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { env: driverEnv, stdio: ['ignore', 'ignore', 'pipe'] })
  const driverLog = new Lines(driverProc.stderr)
  await waitUntil('the driver', () => portOpen(port))

  const caps = {
    browserName: 'drovanel',
    'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation', ...args] },
  }
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build()
  await driver.manage().setTimeouts({ implicit: 0, script: 15000 })

  // Both windows are handles of the session; tell them apart by their page.
  const handles = await waitUntil('both windows', async () => {
    const hs = await driver.getAllWindowHandles()
    return hs.length >= 2 ? hs : null
  })
  const byPage = {}
  let current // the driver's window
  for (const h of handles) {
    await driver.switchTo().window(h)
    const href = await waitUntil('a page', () => driver.executeScript('return document.readyState === "complete" ? location.href : null'))
    current = href.includes('#/recorder') ? 'recorder' : 'main'
    byPage[current] = h
  }

  const item = await w.lines.waitFor(
    (l) => l.startsWith('item ') && w.lines.lines.filter((x) => x.startsWith('item ')).indexOf(l) >= itemsBefore,
  )
  const [, busName, objectPath] = item.split(' ')

  const app = {
    driver,
    home,
    busName,
    objectPath,
    driverLog,
    stderr: () => (fs.existsSync(stderrFile) ? fs.readFileSync(stderrFile, 'utf8') : ''),
    async main() {
      await driver.switchTo().window(byPage.main)
      current = 'main'
    },
    async recorder() {
      await driver.switchTo().window(byPage.recorder)
      current = 'recorder'
    },
    // Clicks the tray menu item with this label, as the panel would.
    async tray(label) {
      const menuPath = (await gdbus('-d', busName, '-o', objectPath, '-m', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu'))
        .match(/objectpath '([^']+)'/)[1]
      const layout = await gdbus('-d', busName, '-o', menuPath, '-m', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', "['label']")
      const re = /\((\d+), \{'label': <'([^']*)'>\}/g
      let id
      for (let m; (m = re.exec(layout)); ) if (m[2] === label) id = m[1]
      if (id === undefined) throw new Error(`no tray item "${label}" in ${layout}`)
      await gdbus('-d', busName, '-o', menuPath, '-m', 'com.canonical.dbusmenu.Event', '--', id, 'clicked', '<0>', '0')
    },
    // The program's exit code once it has ended.
    async exited(timeout = GUARD_MS) {
      const code = await waitUntil('the program to end', () => fs.existsSync(status) && fs.readFileSync(status, 'utf8').trim(), timeout)
      return Number(code)
    },
    // What the X server shows of the current window. The driver's own screenshot waits for the
    // page's next frame, and a page that is not changing draws none with WebKit's
    // non-composited rendering.
    async screenshot(name) {
      fs.mkdirSync(OUT, { recursive: true })
      await run('/usr/bin/python3', [path.join(HERE, 'window_shot.py'), WINDOW_TITLES[current], path.join(OUT, `${name}.png`)])
    },
    // Ends the driver session and the driver; the program too if it still runs, so that the
    // next journey's program does not find it and hand over to it.
    async close() {
      await Promise.race([driver.quit().catch(() => {}), sleep(10000)])
      driverProc.kill()
      if (!fs.existsSync(status) && fs.existsSync(`${status}.pid`)) {
        const pid = Number(fs.readFileSync(`${status}.pid`, 'utf8'))
        try {
          process.kill(pid, 'SIGKILL')
        } catch {
          // ended in the meantime
        }
        await waitUntil('the program to go', () => fs.existsSync(status), 5000).catch(() => {})
      }
    },
  }
  return app
}

// The end of a journey: its clients, the program and the driver, the watcher.
export async function tearDown(app, ...clients) {
  for (const c of clients) c?.stop()
  await app?.close()
  stopWatcher()
}

// Keeps a screenshot and the program's standard error when a journey fails.
export async function onFailure(app, name, err) {
  fs.mkdirSync(OUT, { recursive: true })
  try {
    await app?.screenshot(`${name}-failure`)
  } catch {
    // no window left to show
  }
  const driverLog = app?.driverLog.lines.slice(-40).join('\n') || ''
  fs.writeFileSync(
    path.join(OUT, `${name}-failure.txt`),
    `${err?.stack || err}\n\n--- program stderr ---\n${app?.stderr() || ''}\n--- driver ---\n${driverLog}\n`,
  )
}

// A test X client that takes the focus and reports the keys it receives.
export async function startClient(title = 'journey client') {
  const child = spawn(XCLIENT, ['--title', title, '--geometry', '700', '0', '560', '400'], { stdio: ['ignore', 'pipe', 'inherit'] })
  const lines = new Lines(child.stdout)
  const ready = await lines.waitFor(/^ready /)
  const id = ready.split(' ')[1]
  const client = {
    child,
    lines,
    id,
    // The characters typed so far (key presses with a code point).
    typed() {
      let s = ''
      for (const l of lines.lines) {
        const m = l.match(/^key down .* cp=(\d+)/)
        if (m && Number(m[1]) !== 0) s += String.fromCodePoint(Number(m[1]))
      }
      return s
    },
    keyDowns() {
      return lines.lines.filter((l) => l.startsWith('key down'))
    },
    activate: () => activate(id),
    stop() {
      child.kill()
    },
  }
  return client
}

// Another program that grabs a key combination on the root window, as a hotkey daemon does
// (the keysym and the modifiers as X names them: 'h', 'control', 'mod1'), until it is stopped.
// Answers null when someone else holds the combination already.
export async function startGrabber(keysym, ...mods) {
  const child = spawn(XGRAB, [keysym, ...mods], { stdio: ['ignore', 'pipe', 'inherit'] })
  const exited = new Promise((resolve) => child.once('exit', resolve))
  const lines = new Lines(child.stdout)
  const first = await lines.waitFor(/^(grabbed|refused)/)
  if (first !== 'grabbed') {
    await exited
    return null
  }
  return {
    presses: () => lines.lines.filter((l) => l === 'pressed').length,
    async stop() {
      child.kill()
      await exited
    },
  }
}

// Whether some program holds the combination: another one could not grab it now.
export async function comboHeld(keysym, ...mods) {
  const probe = await startGrabber(keysym, ...mods)
  if (!probe) return true
  await probe.stop()
  return false
}

// xdotool as it stands, for key downs and ups of their own.
export async function xdotool(...args) {
  await run('xdotool', args)
}

// Brings a window to the front, as a click on it in the task bar would.
export async function activate(id) {
  await run('xdotool', ['windowactivate', '--sync', id])
}

// Another program presses keys (XTest through xdotool): the hotkey arrives as real X input.
export async function xkey(...keys) {
  await run('xdotool', ['key', '--clearmodifiers', ...keys])
}

// The keys held down for `ms` as a hand holds them, then let go.
export async function xkeyHeld(keys, ms = 300) {
  await run('xdotool', ['keydown', keys, 'sleep', String(ms / 1000), 'keyup', keys])
}

// Text typed by another program into whatever has the X focus. WebKit's driver cannot type
// characters outside the Basic Multilingual Plane (emoji); xdotool maps each to a spare key.
export async function xtype(text) {
  await run('xdotool', ['type', '--delay', '30', '--', text])
}

export async function activeWindow() {
  try {
    return (await run('xdotool', ['getactivewindow'])).stdout.trim()
  } catch {
    return ''
  }
}

// Types a path into the file chooser that a click has just opened (the window in front is no
// longer `before`) and accepts it: Ctrl+A over the save dialog's name, Ctrl+L for the open
// dialog's location; Delete drops an inline completion GTK may have added.
export async function chooseFile(before, file, save) {
  await waitUntil('the file chooser', async () => {
    const now = await activeWindow()
    return now && now !== before
  })
  await sleep(400)
  await xkey(save ? 'ctrl+a' : 'ctrl+l')
  await sleep(300)
  await run('xdotool', ['type', '--delay', '15', '--', file])
  await sleep(300)
  await xkey('Delete')
  await sleep(100)
  await xkey('Return')
}

// No key is left pressed at the X server.
export async function pressedKeys() {
  const { stdout } = await run('/usr/bin/python3', ['-c', `
import ctypes, ctypes.util
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11'))
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(None)
keys = ctypes.create_string_buffer(32)
x.XQueryKeymap(ctypes.c_void_p(d), keys)
raw = keys.raw
print(' '.join(str(i * 8 + b) for i in range(32) for b in range(8) if raw[i] >> b & 1))
`])
  return stdout.trim()
}

// sqlite3 is not needed: the store's integrity is asked through Python's sqlite3 module.
export async function integrityCheck(db) {
  const { stdout } = await run('/usr/bin/python3', ['-c', `import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('PRAGMA integrity_check').fetchone()[0])`, db])
  return stdout.trim()
}

export async function storedMacros(db) {
  const { stdout } = await run('/usr/bin/python3', ['-c', `import sqlite3,sys,json; print(json.dumps([r[0] for r in sqlite3.connect(sys.argv[1]).execute('SELECT name FROM macros ORDER BY sort_order')]))`, db])
  return JSON.parse(stdout)
}

export async function storedHotkeys(db) {
  const { stdout } = await run('/usr/bin/python3', ['-c', `import sqlite3,sys,json; print(json.dumps([list(r) for r in sqlite3.connect(sys.argv[1]).execute('SELECT name, hotkey FROM macros ORDER BY sort_order')]))`, db])
  return JSON.parse(stdout)
}

export async function storedSettings(db) {
  const { stdout } = await run('/usr/bin/python3', ['-c', `import sqlite3,sys; r=sqlite3.connect(sys.argv[1]).execute('SELECT json FROM settings WHERE id=1').fetchone(); print(r[0] if r else 'null')`, db])
  return JSON.parse(stdout)
}

// The program's own question box (a page's confirm), once it is up and has the focus,
// answered as a person does: Return for 确定, Escape for 取消. Until then the driver only
// reports that a question is open: its own answers reach WebKit's built-in dialog alone.
export async function answerQuestion(key = 'Return') {
  const box = await waitUntil('the question box', async () => {
    for (const id of await visibleWindows(WINDOW_TITLES.main)) {
      const { stdout } = await run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'])
      if (stdout.includes('_NET_WM_WINDOW_TYPE_DIALOG') && (await activeWindow()) === id) return id
    }
    return null
  }, 10000)
  await xkey(key)
  await waitUntil('the question box to go', async () => !(await visibleWindows(WINDOW_TITLES.main)).includes(box), 10000)
}

// The visible top-level windows whose title holds `title`.
export async function visibleWindows(title) {
  try {
    return (await run('xdotool', ['search', '--onlyvisible', '--name', title])).stdout.trim().split('\n').filter(Boolean)
  } catch {
    return [] // xdotool ends with 1 when nothing matches
  }
}

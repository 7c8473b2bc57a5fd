// Browser harness: serves the built dist/ the way the shell does (exact file
// table, real content types, the page policy header) and drives Debian's
// Chromium through playwright-core with the fake bridge injected before any
// page script runs.
//
//   const session = await startSession()          // in beforeAll
//   const page = await session.openPage('#/recorder', { width, height, theme, fakeState, colorScheme, clock })
//   await session.close()                          // in afterAll
//
// page.consoleMessages / page.pageErrors / page.cspViolations() collect what
// went wrong; fake() reads the fake back end inside the page.

import http from 'node:http'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { startWebKitSession } from './webkitgtk.js'

const HERE = path.dirname(fileURLToPath(import.meta.url))
export const UI_ROOT = path.resolve(HERE, '..', '..')
export const DIST = path.join(UI_ROOT, 'dist')
export const OUTPUT_DIR = path.join(UI_ROOT, 'test-output')
export const CHROMIUM = process.env.DROVANEL_CHROMIUM || '/usr/bin/chromium'
// "chromium" (the default) or "webkitgtk", the engine of the program's own windows.
export const ENGINE = process.env.DROVANEL_BROWSER || 'chromium'

// The four directives of the shell's policy, in its order. The update origin
// stands in for the shell's own value.
export const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data:",
  "connect-src 'self' https://update.drovanel.invalid",
].join('; ')

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
}

// Every file of dist/, keyed by its request path, read once.
export function distTable(dir = DIST) {
  if (!fs.existsSync(path.join(dir, 'index.html'))) {
    throw new Error(`no built pages in ${dir}: run "npm run build" first`)
  }
  const table = new Map()
  const walk = (sub) => {
    for (const entry of fs.readdirSync(path.join(dir, sub), { withFileTypes: true })) {
      const rel = path.posix.join(sub, entry.name)
      if (entry.isDirectory()) walk(rel)
      else table.set('/' + rel, fs.readFileSync(path.join(dir, rel)))
    }
  }
  walk('')
  return table
}

// With `pageScripts` (token -> script text), "/index.html?fake=<token>" runs that script ahead
// of the module, for browsers that cannot inject one before the page's own scripts.
export function startServer(dir = DIST, pageScripts = null) {
  const table = distTable(dir)
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x')
    const urlPath = decodeURIComponent(url.pathname)
    const key = urlPath === '/' ? '/index.html' : urlPath
    let body = table.get(key)
    if (pageScripts && key.startsWith('/__page-script/')) {
      const script = pageScripts.get(path.basename(key, '.js'))
      res.writeHead(script ? 200 : 404, { 'Content-Type': CONTENT_TYPES['.js'] })
      res.end(script || '')
      return
    }
    const token = url.searchParams.get('fake')
    if (pageScripts && key === '/index.html' && token) {
      body = Buffer.from(
        body.toString('utf8').replace('<script type="module"', `<script src="/__page-script/${token}.js"></script>\n    <script type="module"`),
      )
    }
    if (!body) {
      res.writeHead(404, { 'Content-Type': 'text/plain' })
      res.end('not found')
      return
    }
    const headers = { 'Content-Type': CONTENT_TYPES[path.extname(key)] || 'application/octet-stream' }
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = CONTENT_SECURITY_POLICY
    res.writeHead(200, headers)
    res.end(body)
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      resolve({
        origin: `http://127.0.0.1:${port}`,
        table,
        close: () => new Promise((done) => server.close(done)),
      })
    })
  })
}

// The fake bridge as an init script: the module's text without its export
// keywords, then an install call with this page's starting state.
function fakeShellScript(state) {
  const src = fs.readFileSync(path.join(UI_ROOT, 'test', 'fake-shell.js'), 'utf8').replace(/^export /gm, '')
  return `(() => {
${src}
installFakeShell(window, ${JSON.stringify(state || {})});
window.__cspViolations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.__cspViolations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
});
})();`
}

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-dev-shm-usage',
  '--font-render-hinting=none',
]

// What Playwright collects by itself: uncaught errors and console errors.
const COLLECT_ERRORS = `(() => {
window.__pageErrors = []; window.__consoleErrors = [];
window.addEventListener('error', (e) => window.__pageErrors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => window.__pageErrors.push(String(e.reason)));
const consoleError = console.error.bind(console);
console.error = (...args) => { window.__consoleErrors.push(args.map(String).join(' ')); consoleError(...args); };
})();
`

// compositing: false draws WebKitGTK's pages without GPU compositing, as the program's views
// do (its screenshots then never answer); Chromium ignores it.
export async function startSession({ dir = DIST, timezoneId = 'Asia/Shanghai', compositing = true } = {}) {
  if (ENGINE === 'webkitgtk') {
    const pageScripts = new Map()
    const server = await startServer(dir, pageScripts)
    const wk = await startWebKitSession({ server, state: pageScripts, scriptFor: (state) => COLLECT_ERRORS + fakeShellScript(state), timezoneId, compositing })
    return {
      server,
      openPage: wk.openPage,
      async close() {
        await wk.close()
        await server.close()
      },
    }
  }
  const server = await startServer(dir)
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'drovanel-chromium-'))
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    locale: 'zh-CN',
    timezoneId,
    viewport: { width: 1060, height: 720 },
    deviceScaleFactor: 1,
  })
  // the persistent context opens with one blank page
  for (const p of context.pages()) await p.close()

  async function openPage(hash = '', options = {}) {
    const { width = 1060, height = 720, theme, fakeState = {}, colorScheme = 'dark', dialogs = 'accept', clock } = options
    const state = JSON.parse(JSON.stringify(fakeState))
    if (theme) state.settings = Object.assign({}, state.settings, { theme })
    const page = await context.newPage()
    await page.setViewportSize({ width, height })
    await page.emulateMedia({ colorScheme })
    page.consoleMessages = []
    page.pageErrors = []
    page.on('console', (msg) => page.consoleMessages.push({ type: msg.type(), text: msg.text() }))
    page.on('pageerror', (err) => page.pageErrors.push(String(err)))
    if (dialogs) {
      page.dialogs = []
      page.on('dialog', (d) => {
        page.dialogs.push({ type: d.type(), message: d.message() })
        if (dialogs === 'accept') d.accept()
        else d.dismiss()
      })
    }
    page.cspViolations = () => page.evaluate(() => window.__cspViolations || [])
    page.fake = (fn, arg) => page.evaluate(fn, arg)
    await page.addInitScript({ content: fakeShellScript(state) })
    // clock: true (or a start time) puts the page's timers under page.clock, paused: a
    // running clock would let real time (long on a loaded machine) move what the test reads.
    if (clock) {
      const start = new Date(clock === true ? Date.now() : clock).getTime()
      await page.clock.install({ time: start })
      await page.clock.pauseAt(start + 1000)
    }
    await page.goto(server.origin + '/index.html' + hash)
    await page.waitForSelector(hash.startsWith('#/recorder') ? '.recorder-card' : '.app-shell')
    return page
  }

  async function close() {
    await context.close()
    await server.close()
    fs.rmSync(userDataDir, { recursive: true, force: true })
  }

  return { server, context, openPage, close }
}

export async function screenshot(page, name) {
  const dir = page.engine === 'webkitgtk' ? path.join(OUTPUT_DIR, 'webkitgtk') : OUTPUT_DIR
  fs.mkdirSync(dir, { recursive: true })
  const file = path.join(dir, name.endsWith('.png') ? name : name + '.png')
  await page.screenshot({ path: file })
  return file
}

// A small library for specs and screenshots.
export function sampleMacros(now = Date.now()) {
  const base = { enabled: true, condition: null, createdAt: now - 7200000, sortOrder: now - 7200000 }
  return [
    {
      ...base,
      id: 'm18c2a0b10001',
      name: '打开工单系统',
      hotkey: 'Ctrl+Alt+KeyW',
      kind: 'steps',
      updatedAt: now - 30000,
      actions: [
        { type: 'launch', path: 'C:\\Program Files\\Desk\\desk.exe', args: '' },
        { type: 'delay', ms: 800 },
        { type: 'text', text: '您好，已收到您的工单。' },
        { type: 'key', combo: 'Ctrl+Enter' },
      ],
    },
    {
      ...base,
      id: 'm18c2a0b10002',
      name: '日报录制',
      hotkey: 'F8',
      kind: 'recorded',
      updatedAt: now - 3 * 3600000,
      actions: [
        {
          type: 'recorded',
          events: [
            { kind: 'key', delayMs: 0, vk: 17, down: true },
            { kind: 'key', delayMs: 120, vk: 67, down: true },
            { kind: 'key', delayMs: 90, vk: 67, down: false },
          ],
        },
      ],
    },
    {
      ...base,
      id: 'm18c2a0b10003',
      name: '报表导出',
      hotkey: 'Ctrl+Shift+KeyE',
      kind: 'steps',
      enabled: false,
      condition: { processContains: 'excel', titleContains: '报表' },
      updatedAt: now - 5 * 60000,
      actions: [
        { type: 'key', combo: 'Alt+KeyF' },
        { type: 'loop', count: 3, actions: [{ type: 'key', combo: 'Tab' }] },
      ],
    },
    {
      ...base,
      id: 'm18c2a0b10004',
      name: '常用网址',
      hotkey: '',
      kind: 'steps',
      updatedAt: now - 40 * 86400000,
      actions: [{ type: 'url', url: 'https://example.com/desk' }],
    },
  ]
}

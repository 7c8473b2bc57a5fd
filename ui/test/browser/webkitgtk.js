// The browser specs in WebKitGTK, the engine the program's windows use: Debian's MiniBrowser
// driven by WebKitWebDriver over plain W3C WebDriver. The page object offers the part of
// Playwright's page API the specs use, so the same specs run here and in Chromium.
// Input goes through WebDriver actions, so key and pointer events come from WebKitGTK itself.
//
// MiniBrowser runs in dark mode, the colour scheme the Chromium pages emulate by default.
// WebDriver has no init scripts: the server puts the fake bridge into index.html as a classic
// script ahead of the module (the policy's 'self' admits it). What the specs read from the page
// without awaiting (page errors, console errors, dialogs) is fetched after every call.

import { spawn } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'

export const MINIBROWSER = process.env.DROVANEL_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'
const DRIVER = process.env.DROVANEL_WEBKIT_DRIVER || 'WebKitWebDriver'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.once('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

// Waits are guards against a hang, as long as Playwright's own: never a measure of speed.
const WAIT_MS = 30000

async function until(what, fn, timeout = WAIT_MS, every = 25) {
  const end = Date.now() + timeout
  for (;;) {
    const v = await fn()
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what}`)
    await sleep(every)
  }
}

// W3C key values of the key names the specs press.
const KEY_VALUES = {
  Control: '\uE009', Shift: '\uE008', Alt: '\uE00A', Meta: '\uE03D',
  Escape: '\uE00C', Tab: '\uE004', Enter: '\uE007', Backspace: '\uE003', Delete: '\uE017',
  ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015',
  Home: '\uE011', End: '\uE010', PageUp: '\uE00E', PageDown: '\uE00F', Space: ' ',
}
for (let i = 1; i <= 12; i++) KEY_VALUES['F' + i] = String.fromCharCode(0xe031 + i - 1)

function keyValue(name) {
  if (KEY_VALUES[name]) return KEY_VALUES[name]
  if (/^Key[A-Z]$/.test(name)) return name.slice(3).toLowerCase()
  if (/^Digit\d$/.test(name)) return name.slice(5)
  if ([...name].length === 1) return name
  throw new Error(`no WebDriver key for "${name}"`)
}

// Runs in the page: the elements a locator chain stands for. Each step narrows to the
// matches of its selector inside the previous matches, keeps those whose text holds
// hasText, then picks one by index (negative counts from the end).
const RESOLVE = `
function resolve(chain) {
  let found = [document];
  for (const step of chain) {
    let next = [];
    if (step.css !== undefined) {
      for (const root of found) for (const el of root.querySelectorAll(step.css)) if (!next.includes(el)) next.push(el);
      if (step.hasText !== undefined) next = next.filter((el) => el.textContent.includes(step.hasText));
    } else next = found;
    if (step.index !== undefined) {
      const el = step.index < 0 ? next[next.length + step.index] : next[step.index];
      next = el ? [el] : [];
    }
    found = next;
  }
  return found;
}
`

export async function startWebKitSession({ server, state, scriptFor, timezoneId, compositing = true }) {
  const port = await freePort()
  const env = compositing ? process.env : { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' }
  const driver = spawn(DRIVER, [`--port=${port}`], { stdio: ['ignore', 'ignore', 'pipe'], env })
  let driverErr = ''
  driver.stderr.on('data', (d) => (driverErr += d))
  const base = `http://127.0.0.1:${port}`

  async function wd(method, path, body) {
    const res = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const json = await res.json()
    if (json.value && json.value.error) {
      const err = new Error(`${method} ${path}: ${json.value.error}: ${json.value.message}`)
      err.wd = json.value.error
      throw err
    }
    return json.value
  }

  await until('WebKitWebDriver', async () => {
    try {
      await fetch(base + '/status')
      return true
    } catch {
      return false
    }
  }, 10000)
  const created = await wd('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation', '--dark-mode', `--time-zone=${timezoneId}`] },
        unhandledPromptBehavior: 'ignore',
      },
    },
  })
  const sid = `/session/${created.sessionId}`
  const s = (path) => sid + path

  // The browser's own frame around the page, to size the page itself.
  async function resizeViewport(width, height) {
    await wd('POST', s('/window/rect'), { width, height })
    const [iw, ih] = await wd('POST', s('/execute/sync'), { script: 'return [innerWidth, innerHeight]', args: [] })
    if (iw !== width || ih !== height) {
      const rect = await wd('GET', s('/window/rect'))
      await wd('POST', s('/window/rect'), { width: rect.width + width - iw, height: rect.height + height - ih })
    }
  }

  let pageCount = 0

  async function openPage(hash = '', options = {}) {
    const { width = 1060, height = 720, theme, fakeState = {}, colorScheme = 'dark', dialogs = 'accept', clock } = options
    if (clock) throw new Error('a page clock is not offered in WebKitGTK')
    if (colorScheme !== 'dark') throw new Error('no colour-scheme emulation in WebKitGTK')
    const pageState = JSON.parse(JSON.stringify(fakeState))
    if (theme) pageState.settings = Object.assign({}, pageState.settings, { theme })
    const token = `p${++pageCount}`
    state.set(token, scriptFor(pageState))

    let pointer = { x: 0, y: 0 }
    const page = {
      engine: 'webkitgtk',
      pageErrors: [],
      consoleMessages: [],
      dialogs: dialogs ? [] : undefined,
    }

    // What the page collected, and any dialog that is open now, answered as asked.
    async function sync() {
      try {
        const message = await wd('GET', s('/alert/text'))
        if (page.dialogs) page.dialogs.push({ type: 'confirm', message })
        await wd('POST', s(dialogs === 'dismiss' ? '/alert/dismiss' : '/alert/accept'), {})
      } catch (err) {
        if (err.wd !== 'no such alert') throw err
      }
      const seen = await wd('POST', s('/execute/sync'), {
        script: 'return [window.__pageErrors || [], window.__consoleErrors || []]',
        args: [],
      })
      page.pageErrors.splice(0, Infinity, ...seen[0])
      page.consoleMessages.splice(0, Infinity, ...seen[1].map((text) => ({ type: 'error', text })))
    }

    async function run(fnText, args) {
      // An async script so that a returned promise is awaited, as Playwright does.
      const out = await wd('POST', s('/execute/async'), {
        script: `${RESOLVE}
const done = arguments[arguments.length - 1];
try {
  Promise.resolve((${fnText}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
    .then((v) => done(v === undefined ? { u: true } : { v }), (e) => done({ e: String(e && e.stack || e) }));
} catch (e) { done({ e: String(e && e.stack || e) }); }`,
        args,
      })
      if (out.e) throw new Error(out.e)
      return out.u ? undefined : out.v
    }

    async function evaluate(fn, arg) {
      const v = await run(`(arg) => (${fn})(arg)`, [arg === undefined ? null : arg])
      await sync()
      return v
    }

    async function actions(list) {
      await wd('POST', s('/actions'), { actions: list })
      await sync()
    }
    const mouseSource = (steps) => ({ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps })

    async function moveTo(x, y, steps = 1) {
      const from = pointer
      const list = []
      for (let i = 1; i <= steps; i++) {
        list.push({
          type: 'pointerMove', duration: 0, origin: 'viewport',
          x: Math.round(from.x + ((x - from.x) * i) / steps), y: Math.round(from.y + ((y - from.y) * i) / steps),
        })
      }
      pointer = { x: Math.round(x), y: Math.round(y) }
      await actions([mouseSource(list)])
    }

    function locator(chain) {
      const one = async (what, timeout = WAIT_MS) => {
        await until(`${what}: ${JSON.stringify(chain)}`, () => run('(chain) => resolve(chain).length > 0', [chain]), timeout)
      }
      // Its middle in the viewport, once scrolled into view and standing still.
      const point = async (position) => {
        await one('an element to act on')
        let last = null
        return until('the element to stand still', async () => {
          const r = await run(
            `(chain, pos) => {
              const el = resolve(chain)[0];
              el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
              const b = el.getBoundingClientRect();
              return pos ? [b.x + pos.x, b.y + pos.y] : [b.x + b.width / 2, b.y + b.height / 2];
            }`,
            [chain, position || null],
          )
          const still = last && last[0] === r[0] && last[1] === r[1]
          last = r
          return still ? { x: r[0], y: r[1] } : null
        })
      }
      const onFirst = async (fnText, ...args) => {
        await one('an element')
        const v = await run(`(chain, ...args) => (${fnText})(resolve(chain)[0], ...args)`, [chain, ...args])
        await sync()
        return v
      }
      const loc = {
        locator: (css, opts = {}) => locator([...chain, { css, hasText: opts.hasText }]),
        nth: (i) => locator([...chain, { index: i }]),
        first: () => locator([...chain, { index: 0 }]),
        last: () => locator([...chain, { index: -1 }]),
        async count() {
          return run('(chain) => resolve(chain).length', [chain])
        },
        async click(opts = {}) {
          const { x, y } = await point(opts.position)
          const button = opts.button === 'right' ? 2 : opts.button === 'middle' ? 1 : 0
          await moveTo(x, y)
          await actions([mouseSource([{ type: 'pointerDown', button }, { type: 'pointerUp', button }])])
        },
        async hover() {
          const { x, y } = await point()
          await moveTo(x, y)
        },
        async check() {
          if (!(await loc.isChecked())) await loc.click()
        },
        textContent: () => onFirst('(el) => el.textContent'),
        inputValue: () => onFirst('(el) => el.value'),
        isChecked: () => onFirst('(el) => el.checked'),
        isDisabled: () => onFirst('(el) => el.disabled'),
        isEnabled: () => onFirst('(el) => !el.disabled'),
        getAttribute: (name) => onFirst('(el, name) => el.getAttribute(name)', name),
        boundingBox: () =>
          onFirst('(el) => { const b = el.getBoundingClientRect(); return { x: b.x, y: b.y, width: b.width, height: b.height } }'),
        scrollIntoViewIfNeeded: () => onFirst("(el) => el.scrollIntoView({ block: 'nearest' })"),
        fill: (text) =>
          onFirst("(el, text) => { el.focus(); el.value = text; el.dispatchEvent(new Event('input', { bubbles: true })) }", text),
        selectOption: (value) =>
          onFirst(
            "(el, value) => { el.value = value; el.dispatchEvent(new Event('input', { bubbles: true })); el.dispatchEvent(new Event('change', { bubbles: true })) }",
            value,
          ),
        evaluate: (fn, arg) => onFirst(`(el, arg) => (${fn})(el, arg)`, arg === undefined ? null : arg),
        async allTextContents() {
          return run('(chain) => resolve(chain).map((el) => el.textContent)', [chain])
        },
        async waitFor(opts = {}) {
          await one('an element to appear', opts.timeout)
        },
      }
      return loc
    }

    Object.assign(page, {
      locator: (css, opts = {}) => locator([{ css, hasText: opts.hasText }]),
      evaluate,
      fake: evaluate,
      $eval: (css, fn, arg) => locator([{ css, index: 0 }]).evaluate(fn, arg),
      $$eval: async (css, fn, arg) => {
        const v = await run(`(css, arg) => (${fn})([...document.querySelectorAll(css)], arg)`, [css, arg === undefined ? null : arg])
        await sync()
        return v
      },
      getAttribute: (css, name) => locator([{ css, index: 0 }]).getAttribute(name),
      async waitForSelector(css, opts = {}) {
        const gone = opts.state === 'detached' || opts.state === 'hidden'
        await until(`${css} ${gone ? 'to go' : 'to appear'}`, async () => {
          const n = await run('(css) => document.querySelectorAll(css).length', [css])
          return gone ? n === 0 : n > 0
        }, opts.timeout ?? WAIT_MS)
        await sync()
      },
      async waitForFunction(fn, arg) {
        await until('a page condition', () => run(`(arg) => !!(${fn})(arg)`, [arg === undefined ? null : arg]))
        await sync()
      },
      async waitForTimeout(ms) {
        await sleep(ms)
        await sync()
      },
      cspViolations: () => evaluate(() => window.__cspViolations || []),
      keyboard: {
        async press(combo) {
          const names = combo === '+' ? ['+'] : combo.split('+')
          const values = names.map(keyValue)
          const down = values.map((value) => ({ type: 'keyDown', value }))
          const up = values.reverse().map((value) => ({ type: 'keyUp', value }))
          await actions([{ type: 'key', id: 'keyboard', actions: [...down, ...up] }])
        },
      },
      mouse: {
        move: (x, y, opts = {}) => moveTo(x, y, opts.steps || 1),
        down: () => actions([mouseSource([{ type: 'pointerDown', button: 0 }])]),
        up: () => actions([mouseSource([{ type: 'pointerUp', button: 0 }])]),
        async click(x, y) {
          await moveTo(x, y)
          await actions([mouseSource([{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }])])
        },
        // At the pointer, as Playwright's wheel does.
        wheel: (deltaX, deltaY) =>
          actions([
            {
              type: 'wheel', id: 'wheel',
              actions: [{ type: 'scroll', origin: 'viewport', x: pointer.x, y: pointer.y, deltaX, deltaY, duration: 0 }],
            },
          ]),
      },
      async setViewportSize({ width: w, height: h }) {
        await resizeViewport(w, h)
      },
      async emulateMedia() {
        throw new Error('no colour-scheme emulation in WebKitGTK')
      },
      async screenshot({ path: file }) {
        fs.writeFileSync(file, await wd('GET', s('/screenshot')), 'base64')
      },
      async close() {
        // One window serves every page in turn; leave it blank and its input state released.
        await wd('DELETE', s('/actions')).catch(() => {})
        await wd('POST', s('/url'), { url: 'about:blank' })
        state.delete(token)
      },
    })

    await resizeViewport(width, height)
    await wd('POST', s('/url'), { url: `${server.origin}/index.html?fake=${token}${hash}` })
    await page.waitForSelector(hash.startsWith('#/recorder') ? '.recorder-card' : '.app-shell')
    return page
  }

  async function close() {
    await wd('DELETE', sid).catch(() => {})
    driver.kill()
    await new Promise((r) => (driver.exitCode !== null ? r() : driver.once('exit', r)))
  }

  return { openPage, close, driverLog: () => driverErr }
}

// What the user sees of a big macro in the whole program: the page's own calls through the real
// bridge, in the real program with its real windows (started by WebKitWebDriver, as the journeys
// do), and the main loop's longest stall meanwhile, timed from outside by a D-Bus call to the
// tray item every 50 ms (loop_probe.py). Run inside run-with-x.sh (run-page-bench.sh does).
//
//   node page_bench.mjs --fixture PAGE_FIXTURE --build LABEL DROVANEL [--build LABEL DROVANEL]
//                       [--rounds R]
//
// The library: 1,000 macros, one of which types a 15 MiB text (page_fixture writes it, and share
// files of a 15 MiB and a 40 MiB text macro, about 21 and 57 MB). Every round starts each build
// in turn on a fresh copy of it, interleaved, so that a loaded machine weighs on each alike, and
// runs in its main window's page, one after the other:
//   list            list_macros: 1,000 macros with the 15 MiB text
//   save big        save_macro of the 15 MiB macro as the list gave it
//   save small      save_macro of an ordinary macro
//   import 21 MB    import_macro_file of the 15 MiB share file
//   import 57 MB    import_macro_file of the 40 MiB share file
//   list after      list_macros with both imports stored
//   import flow     the 57 MB file handed over by a second launch of the program: from its
//                   start to the page's notice "已导入「…」" (the page's own import flow)
// For each: the answer's time in the page (from the call to its resolved value, the making of
// that value from the answer's text included), the wait of a small call (get_settings) sent 100 ms into it, the
// page's own longest stall (a 10 ms timer in the page) and the main loop's longest stall from
// the start of the call to 0.5 s after the answer.
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { homeEnv, makeHome, startProgram, sleep, stopWatcher, waitUntil } from '../tests/journeys/harness.mjs'

const HERE = path.dirname(fileURLToPath(import.meta.url))
const BIG_ID = 'mbig00000000000001'
const SETTLE_MS = 500
const argv = process.argv.slice(2)
const opt = (name, dflt) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : dflt)
const builds = []
argv.forEach((a, i) => a === '--build' && builds.push({ label: argv[i + 1], bin: path.resolve(argv[i + 2]) }))
const rounds = Number(opt('--rounds', 3))
const fixture = opt('--fixture')
if (!builds.length || !fixture) {
  console.error('usage: page_bench.mjs --fixture PAGE_FIXTURE --build LABEL DROVANEL [...] [--rounds R]')
  process.exit(2)
}

const now = () => Number(process.hrtime.bigint()) / 1e9 // CLOCK_MONOTONIC, as the probe's

// The main loop's answers to the probe, kept as [sent, answered] pairs.
function startProbe(app) {
  const child = spawn('/usr/bin/python3', [path.join(HERE, 'loop_probe.py'), app.busName, app.objectPath], {
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const calls = []
  let rest = ''
  child.stdout.setEncoding('utf8')
  child.stdout.on('data', (chunk) => {
    rest += chunk
    let i
    while ((i = rest.indexOf('\n')) >= 0) {
      const [a, b] = rest.slice(0, i).split(' ').map(Number)
      rest = rest.slice(i + 1)
      if (Number.isFinite(a) && Number.isFinite(b)) calls.push([a, b])
    }
  })
  return {
    // The longest wait of a call that was under way between from and to; a call still waiting
    // at `to` counts up to the time it is asked.
    longest(from, to) {
      let worst = 0
      for (const [s, e] of calls) if (e >= from && s <= to) worst = Math.max(worst, e - s)
      const last = calls.length ? calls[calls.length - 1][1] : from
      if (last < to) worst = Math.max(worst, now() - Math.max(last, from))
      return worst * 1000
    },
    stop() {
      child.stdin.end()
    },
  }
}

// Runs in the page: one call through the bridge, timed there, with a small call sent 100 ms
// into it and a 10 ms timer that sees the page's own stalls. `what` picks the arguments from
// what earlier calls left in window.__bench.
const PAGE_CALL = `
const [cmd, what, done] = arguments
const b = (window.__bench = window.__bench || {})
const args = what === 'big' ? { mac: b.big } : what === 'small' ? { mac: b.small } : what ? JSON.parse(what) : {}
const bridge = window.__drovanel
let last = performance.now(), pageStall = 0
const timer = setInterval(() => {
  const t = performance.now()
  pageStall = Math.max(pageStall, t - last)
  last = t
}, 10)
let small = null, answer = null
const finish = () => {
  if (small === null || answer === null) return
  clearInterval(timer)
  pageStall = Math.max(pageStall, performance.now() - last)
  // The yardstick, outside the stall's window: the page's own parse of a text as long as the
  // answer's.
  const { value, ...rest } = answer
  const text = 'value' in answer ? JSON.stringify({ ok: true, value }) : ''
  const p0 = performance.now()
  if (text) JSON.parse(text)
  const parse = performance.now() - p0
  done({ ...rest, small, pageStall, parse, bytes: new Blob([text]).size })
}
setTimeout(() => {
  const s = performance.now()
  bridge.invoke('get_settings', {}).then(() => { small = performance.now() - s; finish() },
    () => { small = -1; finish() })
}, 100)
const t0 = performance.now()
bridge.invoke(cmd, args).then((value) => {
  const ms = performance.now() - t0
  let info = ''
  if (cmd === 'list_macros') {
    b.big = value.find((m) => m.id === '${BIG_ID}')
    b.small = value[1]
    info = value.length + ' macros'
  } else if (cmd === 'import_macro_file') {
    (b.imported = b.imported || []).push(value.id)
    info = value.actions[0].text.length + ' chars'
  } else if (cmd === 'save_macro') {
    info = value.warning === null ? 'hotkey kept' : 'no hotkey'
  }
  answer = { ms, info, value }
  finish()
}, (err) => { answer = { ms: performance.now() - t0, error: String(err) }; finish() })
`

// Runs in the page: resolves once the library shows the notice of an import.
const PAGE_NOTICE = `
const [text, done] = arguments
const seen = () => [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes(text))
if (seen()) return done(true)
const obs = new MutationObserver(() => { if (seen()) { obs.disconnect(); done(true) } })
obs.observe(document.body, { subtree: true, childList: true, characterData: true })
`

async function pageCall(app, probe, cmd, what) {
  const from = now()
  const r = await app.driver.executeAsyncScript(PAGE_CALL, cmd, what ?? null)
  const to = now()
  await sleep(SETTLE_MS)
  return { ...r, loop: probe.longest(from, to + SETTLE_MS / 1000) }
}

// The page's own import flow, as a second launch of the program with the file starts it.
async function importFlow(app, probe, home, file, name) {
  const notice = app.driver.executeAsyncScript(PAGE_NOTICE, `已导入「${name}」`)
  const from = now()
  const second = spawn(app.bin, [file], { env: homeEnv(home), stdio: 'ignore' })
  await notice
  const to = now()
  await new Promise((r) => (second.exitCode !== null ? r() : second.on('exit', r)))
  await sleep(SETTLE_MS)
  return { ms: (to - from) * 1000, loop: probe.longest(from, to + SETTLE_MS / 1000) }
}

const OPS = ['list', 'save big', 'save small', 'import 21 MB', 'import 57 MB', 'list after', 'import flow']

async function measure(build, files) {
  const home = makeHome('page-bench')
  const dataDir = path.join(home.data, 'com.qelbra.drovanel')
  fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 })
  fs.copyFileSync(files.store, path.join(dataDir, 'drovanel.db'))
  const app = await startProgram(home, { env: { DROVANEL_BIN: build.bin } })
  app.bin = build.bin
  const out = {}
  let probe
  try {
    await app.main()
    await app.driver.manage().setTimeouts({ script: 300000 })
    // The start-up load has ended once the library shows its cards.
    await waitUntil('the library', async () => (await app.driver.executeScript(
      "return document.querySelectorAll('.macro-card').length")) > 0, 120000, 200)
    probe = startProbe(app)
    await sleep(2000)
    out['list'] = await pageCall(app, probe, 'list_macros')
    out['save big'] = await pageCall(app, probe, 'save_macro', 'big')
    out['save small'] = await pageCall(app, probe, 'save_macro', 'small')
    out['import 21 MB'] = await pageCall(app, probe, 'import_macro_file', JSON.stringify({ path: files.share15 }))
    out['import 57 MB'] = await pageCall(app, probe, 'import_macro_file', JSON.stringify({ path: files.share40 }))
    out['list after'] = await pageCall(app, probe, 'list_macros')
    out['import flow'] = await importFlow(app, probe, home, files.share40, '更长的文本')
  } finally {
    probe?.stop()
    await app.close()
    fs.rmSync(home.root, { recursive: true, force: true })
  }
  return out
}

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b)
  return { min: s[0], med: s[Math.floor((s.length - 1) / 2)], max: s[s.length - 1] }
}
const fmt = (xs) => {
  if (!xs.length) return '—'
  const { min, med, max } = stats(xs)
  return `${med.toFixed(0)} (${min.toFixed(0)}–${max.toFixed(0)})`
}

async function main() {
  const work = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'drovanel-page-bench-'))
  const files = {
    store: path.join(work, 'drovanel.db'),
    share15: path.join(work, 'text-15mib.dvx'),
    share40: path.join(work, 'text-40mib.dvx'),
  }
  const made = spawn(fixture, [files.store, files.share15, files.share40], { stdio: 'inherit' })
  if ((await new Promise((r) => made.on('exit', r))) !== 0) throw new Error('page_fixture failed')
  const results = Object.fromEntries(builds.map((b) => [b.label, []]))
  try {
    for (let r = 0; r < rounds; ++r) {
      for (const b of builds) {
        const one = await measure(b, files)
        results[b.label].push(one)
        console.log(`round ${r + 1} ${b.label}: ` +
          OPS.map((op) => `${op} ${one[op].ms.toFixed(0)}/${one[op].loop.toFixed(0)} ms`).join(', '))
        for (const op of OPS) if (one[op].error) console.log(`  ${op}: ${one[op].error}`)
      }
    }
  } finally {
    stopWatcher()
    fs.rmSync(work, { recursive: true, force: true })
  }
  console.log(`\nms, median (min–max) over ${rounds} rounds; main loop: longest stall of the tray's D-Bus answers`)
  // page parse: JSON.parse in the page of a text as long as the answer, the yardstick of the answer's time.
  const cols = ['answer in page', 'page parse', 'small call waited', 'page stall', 'main loop stall']
  for (const op of OPS) {
    const bytes = results[builds[0].label].map((x) => x[op].bytes).find((v) => v)
    console.log(`\n${op}` + (bytes ? ` (answer ${(bytes / 1e6).toFixed(1)} MB)` : ''))
    console.log(''.padEnd(14) + cols.map((c) => c.padEnd(22)).join(''))
    for (const b of builds) {
      const rs = results[b.label].map((x) => x[op])
      const pick = (k) => rs.map((x) => x[k]).filter((v) => typeof v === 'number' && v >= 0)
      console.log(b.label.padEnd(14) + [pick('ms'), pick('parse'), pick('small'), pick('pageStall'), pick('loop')]
        .map((xs) => fmt(xs).padEnd(22)).join(''))
    }
  }
}

main().catch((err) => {
  console.error(err)
  process.exit(1)
})

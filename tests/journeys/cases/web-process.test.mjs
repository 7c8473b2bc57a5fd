// The web process killed under both windows, as the kernel's out-of-memory killer does it,
// while a recording runs: both pages load again in a new web process, the main window shows the
// recording and the capsule its running time; the recording goes on, is stopped at the capsule
// and opens in the editor; the main window comes back from the tray, and the program quits as
// ever.
import { describe, after } from 'node:test'
import assert from 'node:assert/strict'
import { By, makeHome, startProgram, startClient, xtype, waitUntil, sleep, tearDown } from '../harness.mjs'
import { journey, click, drawerOpen } from '../pages.mjs'

const home = makeHome('web-process')
let app
let client
const step = journey('web-process', () => app)

// Asked of a page that may be loading again: no answer yet counts as no.
const ask = async (fn) => {
  try {
    return await fn()
  } catch {
    return null
  }
}

describe('the web process ends', () => {
  after(() => tearDown(app, client))

  step('killed during a recording, both pages come back with it', async () => {
    app = await startProgram(home, { env: { DROVANEL_RECORD_INJECTED: '1' } })
    client = await startClient('web process target')
    await app.tray('开始 / 停止录制')
    await app.main()
    await waitUntil('the recording banner', async () => (await app.driver.findElements(By.css('.recording-banner'))).length > 0)
    // Long enough for the capsule's clock to have moved.
    await sleep(3000)
    const before = app.webProcesses()
    assert.equal(before.length, 1, 'one web process for both windows')
    process.kill(before[0], 'SIGKILL')
    await waitUntil('a new web process', () => {
      const now = app.webProcesses()
      return now.length === 1 && now[0] !== before[0]
    })
    await app.main()
    await waitUntil('the recording banner again', () =>
      ask(async () => (await app.driver.findElements(By.css('.recording-banner'))).length > 0))
    await app.recorder()
    // Counting on from the time the recording has run, not from 00:00.
    const clock = await waitUntil('the capsule counting on', () =>
      ask(async () => {
        const text = await app.driver.executeScript("return document.querySelector('.rec-time')?.textContent ?? null")
        const [m, s] = (text || '').split(':').map(Number)
        return m * 60 + s >= 3 ? text : null
      }))
    assert.match(clock, /^\d\d:\d\d$/)
    await app.screenshot('web-process-capsule')
  })

  step('the recording goes on and ends in the editor', async () => {
    await client.activate()
    await sleep(300)
    await xtype('ok')
    await waitUntil('the keys at the client', () => client.typed() === 'ok')
    await app.recorder()
    await click(app, '.rec-stop')
    await app.main()
    await waitUntil('the recording in the editor', () => drawerOpen(app))
    // Two keys, each pressed and released.
    assert.equal((await app.driver.findElements(By.css('.drawer .event-row'))).length, 4)
    await app.screenshot('web-process-editor')
  })

  step('the main window opens from the tray, and the program quits', async () => {
    await app.tray('打开主界面')
    await app.main()
    assert.equal(await app.driver.executeScript("return document.querySelectorAll('.drawer').length"), 1)
    await app.tray('退出')
    assert.equal(await app.exited(), 0)
  })
})

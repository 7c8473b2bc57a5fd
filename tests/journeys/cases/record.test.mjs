// Recording: started from the tray menu, input made by another program (XTest, which the
// recorder takes only with DROVANEL_RECORD_INJECTED set), stopped from the capsule's button;
// the main window comes to the front over the program recorded in, with the recording in the
// editor, which is saved with a hotkey and plays back into the client. A recording started
// with the main window hidden in the tray brings it up too, with its notice.
import { describe, after } from 'node:test'
import assert from 'node:assert/strict'
import { Key } from 'selenium-webdriver'
import {
  activate, activeWindow, By, makeHome, startProgram, startClient, xtype, xkey, pressedKeys,
  storedMacros, visibleWindows, waitUntil, sleep, tearDown,
} from '../harness.mjs'
import {
  journey, click, recordThroughCapsule, setName, captureHotkey, saveEditor, cardNamed, textOf,
} from '../pages.mjs'

const MAIN_TITLE = '德洛瓦 Drovanel'
const RECORDER_TITLE = 'Drovanel 录制中'

// The main window is shown and is the window in front (it has the X focus).
async function mainInFront() {
  await waitUntil('the main window in front', async () => {
    const [main] = await visibleWindows(MAIN_TITLE)
    return main && (await activeWindow()) === main
  }, 10000)
}

const home = makeHome('record')
let app
let client
const step = journey('record', () => app)

describe('recording', () => {
  after(() => tearDown(app, client))

  step('a recording from the tray, input from another program, stopped at the capsule', async () => {
    app = await startProgram(home, { env: { DROVANEL_RECORD_INJECTED: '1' } })
    client = await startClient('record target')
    await recordThroughCapsule(app, client, async () => {
      // The capsule is up while the recording runs.
      await app.recorder()
      await waitUntil('the capsule', async () => (await app.driver.executeScript('return document.visibilityState')) === 'visible')
      await xtype('rec')
      await waitUntil('the keys at the client', () => client.typed() === 'rec')
      assert.equal(Number(await activeWindow()), Number(client.id), 'the recording is made in the client')
    })
    await mainInFront()
    // Three keys, each pressed and released.
    const rows = await app.driver.findElements(By.css('.drawer .event-row'))
    assert.equal(rows.length, 6, (await Promise.all(rows.map((r) => textOf(app, r)))).join(' | '))
    await app.screenshot('record-editor')
  })

  step('the recording is saved with a hotkey', async () => {
    await setName(app, '录下的键')
    await captureHotkey(app, [Key.CONTROL, Key.ALT, 'k'], 'Ctrl+Alt+K')
    await saveEditor(app)
    const card = await cardNamed(app, '录下的键')
    assert.equal((await card.findElements(By.css('.badge-record'))).length, 1)
    assert.deepEqual(await storedMacros(home.db), ['录下的键'])
  })

  step('the hotkey plays the recording back into the client', async () => {
    await client.activate()
    await sleep(300)
    await xkey('ctrl+alt+k')
    await waitUntil('the played keys', () => client.typed() === 'recrec')
    await sleep(300)
    assert.equal(client.typed(), 'recrec')
    assert.equal(await pressedKeys(), '')
    await app.main()
    await app.screenshot('record-end')
  })

  step('hidden in the tray, an empty recording still ends in the main window', async () => {
    const [main] = await visibleWindows(MAIN_TITLE)
    await activate(main)
    await xkey('alt+F4')
    await waitUntil('the main window to hide', async () => (await visibleWindows(MAIN_TITLE)).length === 0, 10000)
    await client.activate()
    await app.tray('开始 / 停止录制')
    await waitUntil('the capsule', async () => (await visibleWindows(RECORDER_TITLE)).length === 1, 10000)
    await app.recorder()
    await click(app, '.rec-stop')
    await mainInFront()
    await app.main()
    // Nothing was captured: no editor, and the notice is seen.
    await waitUntil('the notice', async () => {
      for (const t of await app.driver.findElements(By.css('.toast'))) {
        if ((await textOf(app, t)).includes('没有捕获到操作，请重新录制')) return true
      }
      return false
    }, 5000)
    assert.equal((await app.driver.findElements(By.css('.drawer'))).length, 0)
    await app.screenshot('record-empty')
  })

  step('quit from the tray', async () => {
    await app.tray('退出')
    assert.equal(await app.exited(), 0)
  })
})

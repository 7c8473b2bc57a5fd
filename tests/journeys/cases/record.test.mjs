// Recording: started from the tray menu, input made by another program (XTest, which the
// recorder takes only with DROVANEL_RECORD_INJECTED set), stopped from the capsule's button;
// the recording opens in the editor, is saved with a hotkey and plays back into the client.
import { describe, after } from 'node:test'
import assert from 'node:assert/strict'
import { Key } from 'selenium-webdriver'
import {
  By, makeHome, startProgram, startClient, xtype, xkey, pressedKeys, storedMacros, waitUntil,
  sleep, tearDown,
} from '../harness.mjs'
import {
  journey, recordThroughCapsule, setName, captureHotkey, saveEditor, cardNamed, textOf,
} from '../pages.mjs'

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
    })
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

  step('quit from the tray', async () => {
    await app.tray('退出')
    assert.equal(await app.exited(), 0)
  })
})

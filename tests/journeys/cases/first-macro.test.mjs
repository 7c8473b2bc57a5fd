// First start: an empty library, a macro composed in the editor with a text step (Chinese and
// emoji) and a key step, a hotkey taken from a key press, saved; another program presses the
// hotkey and the test client receives exactly the text and keys, with nothing left pressed.
// Then the hotkey is limited to the test client's window, and Win+G pressed on the X server into
// the editor becomes the new hotkey; last, the program quits from the tray with exit code 0, no
// grab left behind and a sound database.
import { describe, after } from 'node:test'
import assert from 'node:assert/strict'
import { Key } from 'selenium-webdriver'
import {
  activate, By, makeHome, startProgram, startClient, xkey, xtype, pressedKeys, integrityCheck,
  storedMacros, storedHotkeys, visibleWindows, waitUntil, sleep, tearDown,
} from '../harness.mjs'
import {
  journey, click, clickText, cards, drawerOpen, setName, setStepType, setStepText, addStep,
  captureHotkey, waitForCaps, saveEditor, cardNamed,
} from '../pages.mjs'

const TEXT = '你好，德洛瓦 Drovanel 👋'
const home = makeHome('first')
let app
let client
const step = journey('first-macro', () => app)

describe('first macro', () => {
  after(() => tearDown(app, client))

  step('first start shows an empty library', async () => {
    app = await startProgram(home)
    await app.main()
    await waitUntil('the empty library', async () => (await app.driver.findElements(By.css('.empty-state .empty-keys'))).length > 0)
    assert.equal((await cards(app)).length, 0)
  })

  step('a macro is composed in the editor and saved', async () => {
    await clickText(app, 'button', '新建宏')
    await waitUntil('the editor', () => drawerOpen(app))
    await setName(app, '问候')
    // The template's wait becomes the text step; a second step presses a key combination,
    // keeping its default Ctrl+V.
    await setStepType(app, 0, 'text')
    const textarea = await setStepText(app, 0, TEXT.slice(0, -2))
    await xtype(TEXT.slice(-2))
    assert.equal(await textarea.getAttribute('value'), TEXT)
    await addStep(app, 'key')
    await captureHotkey(app, [Key.CONTROL, Key.ALT, 'j'], 'Ctrl+Alt+J')
    await saveEditor(app)
    await cardNamed(app, '问候')
    assert.equal((await cards(app)).length, 1)
    await app.screenshot('first-macro-saved')
    assert.deepEqual(await storedMacros(home.db), ['问候'])
  })

  step('another program presses the hotkey and the client receives the text and the key', async () => {
    client = await startClient()
    await client.activate()
    await xkey('ctrl+alt+j')
    await waitUntil('the typed text', () => client.typed().includes(TEXT))
    // Ctrl+V: the v arrives with the Control bit (4) in the state.
    await waitUntil('the key step', () => client.keyDowns().some((l) => / ks=0x76 /.test(l) && Number(l.match(/state=(0x[0-9a-f]+)/)[1]) & 4))
    // Exactly the text: no character twice, none missing, nothing typed with Ctrl held.
    assert.equal(client.typed(), TEXT + 'v')
    await sleep(300)
    assert.equal(await pressedKeys(), '')
  })

  step('a condition on the foreground window limits the hotkey to the client', async () => {
    await app.main()
    const card = (await cards(app))[0]
    await card.findElement(By.css('button[title="编辑"]')).click()
    await waitUntil('the editor', () => drawerOpen(app))
    const toggle = await app.driver.findElement(By.css('.drawer .condition-switch'))
    await app.driver.executeScript('arguments[0].click()', toggle)
    const title = await click(app, '.drawer input[placeholder="例如 工单系统"]')
    await title.sendKeys('journey client')
    await saveEditor(app)

    // With the client in front the hotkey plays; with another window in front it is not ours.
    const before = client.typed().length
    await client.activate()
    await sleep(900) // the watcher registers within a tick or two
    await xkey('ctrl+alt+j')
    await waitUntil('the text again', () => client.typed().length >= before + TEXT.length + 1)

    const other = await startClient('another window')
    await other.activate()
    await sleep(900)
    const seen = client.typed().length
    await xkey('ctrl+alt+j')
    await sleep(1200)
    assert.equal(client.typed().length, seen)
    // Not grabbed while another window is in front: that window gets the chord itself, and
    // no macro text.
    assert.equal(other.typed(), 'j', 'the other window receives just the chord')
    other.stop()
    await app.main()
    await app.screenshot('first-macro-condition')
  })

  step('Win+G pressed on the X server into the window is captured, stored as Super+KeyG and grabbed', async () => {
    // Real X input into the real window: WebKitGTK reports the Win key its own way.
    await app.main()
    const [main] = await visibleWindows('^德洛瓦 Drovanel$')
    await activate(main)
    const card = (await cards(app))[0]
    await card.findElement(By.css('button[title="编辑"]')).click()
    await waitUntil('the editor', () => drawerOpen(app))
    const field = await click(app, '.drawer .hotkey-input')
    await xkey('super+g')
    await waitForCaps(app, field, 'Win+G')
    await saveEditor(app)
    assert.deepEqual(await storedHotkeys(home.db), [['问候', 'Super+KeyG']])

    // Grabbed: with the client in front, Win+G plays the macro.
    const before = client.typed().length
    await client.activate()
    await sleep(900) // the watcher registers within a tick or two
    await xkey('super+g')
    await waitUntil('the text by Win+G', () => client.typed().length >= before + TEXT.length + 1)
    await sleep(300)
    assert.equal(await pressedKeys(), '')
  })

  step('quit from the tray ends the program with 0, no grab left, the store sound', async () => {
    await app.tray('退出')
    assert.equal(await app.exited(), 0)
    assert.equal(await integrityCheck(home.db), 'ok')
    // Nothing holds the hotkey any more: the focused client receives the chord itself.
    const probe = await startClient('grab probe')
    await probe.activate()
    await xkey('ctrl+alt+j')
    await waitUntil('the chord at the client', () => probe.keyDowns().some((l) => / ks=0x6a /.test(l)))
    await xkey('super+g')
    await waitUntil('Win+G at the client', () => probe.keyDowns().some((l) => / ks=0x67 /.test(l)))
    probe.stop()
    assert.equal(await pressedKeys(), '')
  })
})

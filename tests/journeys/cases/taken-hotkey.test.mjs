// A hotkey pressed into the program's own window as a hand presses it (held 300 ms): with the
// main window in front the program's hotkeys stand aside, so a macro's hotkey held in a new
// macro's hotkey field reaches the field instead of playing into the editor, and the save
// refuses it as taken; held in its own macro's field it plays nothing either. With a file
// dialog of the program in front, or another program's window, the hotkey plays its macro. A
// hotkey daemon that grabs the combination while the main window has the focus takes it from
// the program, with one warning when the focus leaves; once the daemon quits, it plays again.
import { describe, after } from 'node:test'
import assert from 'node:assert/strict'
import { Key } from 'selenium-webdriver'
import {
  activate, activeWindow, By, makeHome, startProgram, startClient, startGrabber, comboHeld,
  sleep, xdotool, xkeyHeld, pressedKeys, storedHotkeys, visibleWindows, waitUntil, tearDown,
} from '../harness.mjs'
import {
  journey, click, clickText, cards, drawerOpen, find, setName, setStepType, setStepText, addStep,
  captureHotkey, waitForCaps, saveEditor, cardNamed, textOf,
} from '../pages.mjs'

const home = makeHome('taken')
let app
let client
const step = journey('taken-hotkey', () => app)

const playing = async () => (await app.driver.findElements(By.css('.macro-card .equalizer'))).length > 0

async function mainInFront() {
  await app.main()
  const [main] = await visibleWindows('^德洛瓦 Drovanel$')
  await activate(main)
}

// Counts from now on the hotkey warnings the main window shows (each notice once, however
// long it stays).
async function countHotkeyWarnings() {
  await app.main()
  await app.driver.executeScript(`
    window.__hotkeyWarnings = 0
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes)
          if (n.nodeType === 1 && n.classList.contains('toast') && n.textContent.includes('注册失败'))
            window.__hotkeyWarnings++
    }).observe(document.body, { childList: true, subtree: true })`)
}
const hotkeyWarnings = () => app.driver.executeScript('return window.__hotkeyWarnings')

async function closeEditor() {
  await clickText(app, 'button', '取消')
  await waitUntil('the editor to close', async () => !(await drawerOpen(app)))
}

describe('a taken hotkey pressed into the program', () => {
  after(() => tearDown(app, client))

  step('a macro with a hotkey types a greeting, then waits', async () => {
    app = await startProgram(home)
    client = await startClient('taken target')
    await app.main()
    await clickText(app, 'button', '新建宏')
    await waitUntil('the editor', () => drawerOpen(app))
    await setName(app, '问候')
    await setStepType(app, 0, 'text')
    await setStepText(app, 0, 'Hello')
    await addStep(app, 'delay')
    const ms = await find(app, '.drawer .action-card input[type="number"]')
    await ms.clear()
    await ms.sendKeys('3000')
    await captureHotkey(app, [Key.CONTROL, Key.ALT, 'h'], 'Ctrl+Alt+H')
    await saveEditor(app)
    await cardNamed(app, '问候')

    await client.activate()
    await xkeyHeld('ctrl+alt+h')
    await waitUntil('the greeting at the client', () => client.typed() === 'Hello', 10000)
    await mainInFront()
    await waitUntil('the playback to end', async () => !(await playing()), 10000)
  })

  step('held in a new macro\'s field it reaches the field, and the save refuses it', async () => {
    await mainInFront()
    await clickText(app, 'button', '新建宏')
    await waitUntil('the editor', () => drawerOpen(app))
    await setName(app, '第二个')
    const field = await click(app, '.drawer .hotkey-input')
    await xkeyHeld('ctrl+alt+h')
    await waitForCaps(app, field, 'Ctrl+Alt+H')
    assert.equal(await playing(), false)
    await clickText(app, 'button', '保存宏')
    const error = await find(app, '.drawer .drawer-error')
    assert.equal(await textOf(app, error), '热键已被「问候」占用')
    await app.screenshot('taken-hotkey-refused')
    assert.ok(await drawerOpen(app), 'the editor stays open')
    const name = await find(app, '.drawer input[maxlength="80"]')
    assert.equal(await name.getAttribute('value'), '第二个')
    await closeEditor()
    assert.deepEqual(await storedHotkeys(home.db), [['问候', 'Ctrl+Alt+KeyH']])
  })

  step('held in its own macro\'s field it plays nothing', async () => {
    await mainInFront()
    await (await cards(app))[0].findElement(By.css('button[title="编辑"]')).click()
    await waitUntil('the editor', () => drawerOpen(app))
    const field = await click(app, '.drawer .hotkey-input')
    await xkeyHeld('ctrl+alt+h')
    await waitForCaps(app, field, 'Ctrl+Alt+H')
    assert.equal(await playing(), false)
    await closeEditor()
    assert.equal(client.typed(), 'Hello')
    assert.equal(await pressedKeys(), '')
  })

  step('with the program\'s file dialog in front the hotkey plays', async () => {
    await mainInFront()
    const main = await activeWindow()
    await clickText(app, 'button', '导入')
    await waitUntil('the dialog in front', async () => (await activeWindow()) !== main, 10000)
    await xkeyHeld('ctrl+alt+h')
    await waitUntil('the macro to play', () => playing(), 10000)
    // The greeting went into the dialog, whose location field may take the first Escape.
    await waitUntil('the dialog to close', async () => {
      if ((await activeWindow()) === main) return true
      await xdotool('key', 'Escape')
      return false
    }, 10000, 500)
    await waitUntil('the playback to end', async () => !(await playing()), 10000)
    assert.equal(await pressedKeys(), '')
  })

  step('a hotkey a daemon took while the window had the focus plays again once it quits', async () => {
    await mainInFront()
    await countHotkeyWarnings()
    const daemon = await startGrabber('h', 'control', 'mod1')
    assert.ok(daemon, 'the program lets go of Ctrl+Alt+H while its window has the focus')
    await client.activate()
    await waitUntil('the warning', async () => (await hotkeyWarnings()) === 1, 10000)
    // The daemon's now: a press reaches it and plays nothing, and no second warning comes.
    await xkeyHeld('ctrl+alt+h')
    await waitUntil('the press at the daemon', () => daemon.presses() === 1, 10000)
    await sleep(1500)
    assert.equal(client.typed(), 'Hello')
    assert.equal(await playing(), false)
    await daemon.stop()
    await waitUntil('the program to take it back', () => comboHeld('h', 'control', 'mod1'), 10000, 200)
    await xkeyHeld('ctrl+alt+h')
    await waitUntil('the greeting again', () => client.typed() === 'HelloHello', 10000)
    assert.equal(await hotkeyWarnings(), 1)
    await mainInFront()
    await waitUntil('the playback to end', async () => !(await playing()), 10000)
    assert.equal(await pressedKeys(), '')
  })

  step('quit from the tray', async () => {
    await app.tray('退出')
    assert.equal(await app.exited(), 0)
  })
})

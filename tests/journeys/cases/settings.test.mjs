// Settings that last: the theme and "hideOnClose" changed on the settings page, the program
// quit from the tray and started again on the same data: the settings and the macros are
// still there. With hiding on, closing the main window hides it and the program keeps running.
import { describe, after } from 'node:test'
import assert from 'node:assert/strict'
import { Key } from 'selenium-webdriver'
import {
  activate, By, makeHome, startProgram, startClient, xkey, storedMacros, storedSettings, visibleWindows,
  waitUntil, sleep, tearDown,
} from '../harness.mjs'
import { journey, find, clickText, cardNamed, composeTextMacro } from '../pages.mjs'

const MAIN_TITLE = '德洛瓦 Drovanel'
const home = makeHome('settings')
let app
let client
const step = journey('settings', () => app)

const theme = () => app.driver.executeScript('return document.documentElement.getAttribute("data-theme")')
// The colour scheme WebKit reports to the page: the program's GTK preference (the look of its
// native pop-ups and dialogs), which follows the page's theme; the X session's desktop is light.
const prefersDark = () => app.driver.executeScript("return matchMedia('(prefers-color-scheme: dark)').matches")
const preferenceIs = (dark) => waitUntil(`the dark preference ${dark}`, async () => (await prefersDark()) === dark)

async function chooseTheme(value) {
  const menu = await find(app, '.settings-page select')
  await menu.findElement(By.css(`option[value="${value}"]`)).click()
  await waitUntil(`the stored theme ${value}`, async () => (await storedSettings(home.db))?.theme === value)
}

async function openSettings() {
  await clickText(app, 'button', '设置')
  return waitUntil('the settings page', async () => (await app.driver.findElements(By.css('input[data-key="hideOnClose"]')))[0])
}

// The switch's box is drawn by its label; a click on the label flips it.
async function flipHideOnClose() {
  const box = await openSettings()
  const was = await box.isSelected()
  await box.findElement(By.xpath('..')).click()
  await waitUntil('the stored switch', async () => (await storedSettings(home.db))?.hideOnClose === !was)
  return !was
}

describe('settings across a restart', () => {
  after(() => tearDown(app, client))

  step('the theme and hiding on close are changed', async () => {
    app = await startProgram(home)
    await app.main()
    await composeTextMacro(app, { name: '留存', text: 'kept', chord: [Key.CONTROL, Key.ALT, 'm'], hotkey: 'Ctrl+Alt+M' })
    await openSettings()
    assert.equal(await theme(), 'dark')
    await preferenceIs(true)
    await chooseTheme('light')
    await waitUntil('the light theme', async () => (await theme()) === 'light')
    await preferenceIs(false)
    assert.equal(await flipHideOnClose(), false)
  })

  step('after quitting from the tray and starting again, all is still there', async () => {
    await app.tray('退出')
    assert.equal(await app.exited(), 0)
    await app.close()
    app = await startProgram(home)
    await app.main()
    await waitUntil('the light theme', async () => (await theme()) === 'light')
    await cardNamed(app, '留存')
    assert.deepEqual(await storedMacros(home.db), ['留存'])
    const box = await openSettings()
    assert.equal(await box.isSelected(), false)
    assert.equal(await find(app, '.settings-page select').then((m) => m.getAttribute('value')), 'light')
    await preferenceIs(false)
    // "跟随系统" follows the light desktop, and no preference of the program's stays behind.
    await chooseTheme('dark')
    await preferenceIs(true)
    await chooseTheme('system')
    await waitUntil('the desktop\'s theme', async () => (await theme()) === 'light')
    await preferenceIs(false)
    // The macro's hotkey is registered again.
    client = await startClient('settings client')
    await client.activate()
    await sleep(300)
    await xkey('ctrl+alt+m')
    await waitUntil('the macro\'s text', () => client.typed() === 'kept')
  })

  step('with hiding on, closing the main window hides it and the program stays', async () => {
    await app.main()
    assert.equal(await flipHideOnClose(), true)
    await app.screenshot('settings-end')
    const [main] = await visibleWindows(MAIN_TITLE)
    assert.ok(main, 'the main window is shown')
    // The window manager's close (Alt+F4 in openbox), as the title bar's button does.
    await activate(main)
    await xkey('alt+F4')
    await waitUntil('the main window to hide', async () => (await visibleWindows(MAIN_TITLE)).length === 0)
    // Still running: the hotkey plays, and the tray brings the window back.
    await client.activate()
    await sleep(300)
    await xkey('ctrl+alt+m')
    await waitUntil('the macro\'s text again', () => client.typed() === 'keptkept')
    await app.tray('打开主界面')
    await waitUntil('the main window back', async () => (await visibleWindows(MAIN_TITLE)).length === 1)
  })

  step('quit from the tray', async () => {
    await app.tray('退出')
    assert.equal(await app.exited(), 0)
  })
})

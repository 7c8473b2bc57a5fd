// What the journeys do in the program's pages: find, click, compose a macro in the editor.
// A journey is a describe block of steps, run in order; once one fails the rest are skipped,
// since every step builds on the state the one before left.
import { it } from 'node:test'
import { Key } from 'selenium-webdriver'
import { By, GUARD_MS, onFailure, sleep, waitUntil } from './harness.mjs'

const STEP_TIMEOUT_MS = 90000

export function journey(name, getApp) {
  let failed = false
  return function step(title, fn) {
    it(title, async (t) => {
      if (failed) return t.skip('an earlier step failed')
      let timer
      try {
        // A step that hangs (a driver call that never answers) fails with its artefact.
        await Promise.race([
          fn(),
          new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`step not done in ${STEP_TIMEOUT_MS} ms`)), STEP_TIMEOUT_MS)
          }),
        ])
      } catch (err) {
        failed = true
        await onFailure(getApp(), `${name}-${title.replace(/\W+/g, '-').replace(/^-|-$/g, '')}`, err)
        throw err
      } finally {
        clearTimeout(timer)
      }
    })
  }
}

// Whether every finite animation on the page has ended. Inside the drawer's backdrop, which
// fades in from opacity 0, nothing counts as displayed until the fade is under way: a search
// made during it could pass over the first match and take a later one (on a slow machine the
// editor's hotkey field was passed over for a key step's field this way).
const settled = (app) => app.driver.executeScript(
  "return document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().iterations === Infinity)")

// The first displayed element matching css, once the page has stopped moving.
export async function find(app, css, timeout = GUARD_MS) {
  return waitUntil(css, async () => {
    if (!(await settled(app))) return null
    for (const e of await app.driver.findElements(By.css(css))) if (await e.isDisplayed()) return e
    return null
  }, timeout)
}

// A click that a notice lying over the element took is made again once the notices are gone.
async function press(app, el) {
  try {
    await el.click()
  } catch (err) {
    if (err.name !== 'ElementClickInterceptedError') throw err
    await waitUntil('the notices to go', async () => (await app.driver.findElements(By.css('.toast'))).length === 0)
    await el.click()
  }
}

export async function click(app, css) {
  const el = await find(app, css)
  await press(app, el)
  return el
}

// The first displayed <tag> whose text contains text.
export async function clickText(app, tag, text) {
  const xpath = `//${tag}[contains(normalize-space(.), '${text}')]`
  const el = await waitUntil(text, async () => {
    if (!(await settled(app))) return null
    for (const e of await app.driver.findElements(By.xpath(xpath))) if (await e.isDisplayed()) return e
    return null
  })
  await press(app, el)
  return el
}

// An element's text. The driver's own text call drops parts of some cards' text here.
export const textOf = (app, el) => app.driver.executeScript('return arguments[0].textContent.trim()', el)

export const cards = (app) => app.driver.findElements(By.css('.macro-card'))

export async function cardNamed(app, name) {
  return waitUntil(`the card ${name}`, async () => {
    for (const c of await cards(app)) if ((await textOf(app, await c.findElement(By.css('h3')))) === name) return c
    return null
  })
}

export const drawerOpen = async (app) => (await app.driver.findElements(By.css('.drawer'))).length > 0

// Presses chord in the editor's hotkey field and waits until it shows as text ("Ctrl+Alt+J").
export async function captureHotkey(app, chord, text) {
  // The field is no input: it listens on the window while capturing, so the keys go to the
  // page as a whole.
  const field = await click(app, '.drawer .hotkey-input')
  let keys = app.driver.actions()
  for (const k of chord) keys = keys.keyDown(k)
  for (const k of [...chord].reverse()) keys = keys.keyUp(k)
  await keys.perform()
  await waitForCaps(app, field, text)
}

// Until the field's key caps read `text` (the caps joined by "+").
export async function waitForCaps(app, field, text) {
  await waitUntil(`the captured hotkey ${text}`, async () => {
    const parts = await field.findElements(By.css('.kbd'))
    return (await Promise.all(parts.map((p) => textOf(app, p)))).join('+') === text
  })
}

export async function setName(app, name) {
  const field = await click(app, '.drawer input[maxlength="80"]')
  // Typed over the selected template name; as one call, the keys after the chord get lost.
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'))
  await field.sendKeys(name)
}

// The editor's step cards' type menus; picking a type replaces that step.
const typeMenus = (app) => app.driver.findElements(By.css('.drawer .action-card select'))

export async function setStepType(app, index, type) {
  const menus = await typeMenus(app)
  await menus[index].findElement(By.css(`option[value="${type}"]`)).click()
}

export async function addStep(app, type) {
  const before = (await typeMenus(app)).length
  await click(app, '.drawer .section-add')
  await waitUntil('the new step', async () => (await typeMenus(app)).length === before + 1)
  await setStepType(app, before, type)
}

// The text of the step at index (a text step).
export async function setStepText(app, index, text) {
  const areas = await waitUntil('the text field', async () => {
    const all = await app.driver.findElements(By.css('.drawer .action-card textarea'))
    return all.length > index ? all : null
  })
  await areas[index].click()
  await areas[index].sendKeys(text)
  return areas[index]
}

export async function saveEditor(app) {
  await clickText(app, 'button', '保存宏')
  await waitUntil('the editor to close', async () => !(await drawerOpen(app)))
}

// A macro with one text step and a hotkey, made through the editor from the library page.
export async function composeTextMacro(app, { name, text, chord, hotkey }) {
  await clickText(app, 'button', '新建宏')
  await waitUntil('the editor', () => drawerOpen(app))
  await setName(app, name)
  await setStepType(app, 0, 'text')
  await setStepText(app, 0, text)
  if (chord) await captureHotkey(app, chord, hotkey)
  await saveEditor(app)
  return cardNamed(app, name)
}

// A recording started from the tray menu, the input made by `input` into the client, stopped
// with the capsule's button; it waits until the recording is open in the editor.
export async function recordThroughCapsule(app, client, input) {
  await app.tray('开始 / 停止录制')
  await app.main()
  await waitUntil('the recording banner', async () => (await app.driver.findElements(By.css('.recording-banner'))).length > 0)
  await client.activate()
  await sleep(300)
  await input()
  await app.recorder()
  await click(app, '.rec-stop')
  await app.main()
  await waitUntil('the recording in the editor', () => drawerOpen(app))
}

// First start: an empty library, a macro composed in the editor with a text step (Chinese and
// emoji) and a key step, a hotkey taken from a key press, saved; another program presses the
// hotkey and the test client receives exactly the text and keys, with nothing left pressed.
// Then the hotkey is limited to the test client's window; last, the program quits from the
// tray with exit code 0, no grab left behind and a sound database.
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { Key } from 'selenium-webdriver'
import {
  By, makeHome, startProgram, startClient, xkey, pressedKeys, integrityCheck, storedMacros,
  onFailure, waitUntil, sleep, stopWatcher,
} from '../harness.mjs'

const TEXT = '你好，德洛瓦 Drovanel 👋'
const home = makeHome('first')
let app
let client

after(async () => {
  client?.stop()
  await app?.close()
  stopWatcher()
})

async function click(css) {
  const el = await waitUntil(css, async () => (await app.driver.findElements(By.css(css)))[0], 10000)
  await el.click()
  return el
}

async function clickText(tag, text) {
  const xpath = `//${tag}[contains(normalize-space(.), '${text}')]`
  const el = await waitUntil(text, async () => {
    for (const e of await app.driver.findElements(By.xpath(xpath))) if (await e.isDisplayed()) return e
    return null
  }, 10000)
  await el.click()
  return el
}

const cards = () => app.driver.findElements(By.css('.macro-card'))

async function step(name, fn) {
  await test(name, async () => {
    try {
      await fn()
    } catch (err) {
      await onFailure(app, `first-macro-${name.replace(/\W+/g, '-')}`, err)
      throw err
    }
  })
}

await step('first start shows an empty library', async () => {
  app = await startProgram(home)
  await app.main()
  await waitUntil('the empty library', async () => (await app.driver.findElements(By.css('.empty-state .empty-keys'))).length > 0)
  assert.equal((await cards()).length, 0)
})

await step('a macro is composed in the editor and saved', async () => {
  await clickText('button', '新建宏')
  await waitUntil('the editor', async () => (await app.driver.findElements(By.css('.drawer'))).length > 0)
  const name = await click('.drawer input[maxlength="80"]')
  await name.sendKeys(Key.chord(Key.CONTROL, 'a'), '问候')

  // The template's wait becomes the text step; a second step presses a key combination.
  const types = () => app.driver.findElements(By.css('.drawer .action-card select'))
  await (await types())[0].findElement(By.css('option[value="text"]')).click()
  const textarea = await click('.drawer .action-card textarea')
  await textarea.sendKeys(TEXT)
  assert.equal(await textarea.getAttribute('value'), TEXT)
  await click('.drawer .section-add')
  await (await types())[1].findElement(By.css('option[value="key"]')).click()
  // The key step keeps its default Ctrl+V.

  // The hotkey from a key press in the capture field.
  const hotkey = await click('.drawer .hotkey-input')
  await hotkey.sendKeys(Key.chord(Key.CONTROL, Key.ALT, 'j'))
  await waitUntil('the captured hotkey', async () => {
    const parts = await hotkey.findElements(By.css('.kbd'))
    const texts = await Promise.all(parts.map((p) => p.getText()))
    return texts.join('+') === 'Ctrl+Alt+J'
  })

  await clickText('button', '保存宏')
  await waitUntil('the saved card', async () => (await cards()).length === 1)
  const card = (await cards())[0]
  assert.match(await card.getText(), /问候/)
  await app.screenshot('first-macro-saved')
  assert.deepEqual(await storedMacros(home.db), ['问候'])
})

await step('another program presses the hotkey and the client receives the text and the key', async () => {
  client = await startClient()
  await client.activate()
  await xkey('ctrl+alt+j')
  await waitUntil('the typed text', () => client.typed().includes(TEXT), 10000)
  await waitUntil('the key step', () => client.keyDowns().some((l) => / ks=0x76 /.test(l) && /state=0x[0-9a-f]*[4567cdef]$/.test(l)), 5000)
  // Exactly the text: no character twice, none missing, nothing typed with Ctrl held.
  assert.equal(client.typed(), TEXT + 'v')
  await sleep(300)
  assert.equal(await pressedKeys(), '')
})

await step('a condition on the foreground window limits the hotkey to the client', async () => {
  await app.main()
  const card = (await cards())[0]
  await card.findElement(By.css('button[title="编辑"]')).click()
  await waitUntil('the editor', async () => (await app.driver.findElements(By.css('.drawer'))).length > 0)
  const toggle = await app.driver.findElement(By.css('.drawer .condition-switch'))
  await app.driver.executeScript('arguments[0].click()', toggle)
  const title = await click('.drawer input[placeholder="例如 工单系统"]')
  await title.sendKeys('journey client')
  await clickText('button', '保存宏')
  await waitUntil('the editor to close', async () => (await app.driver.findElements(By.css('.drawer'))).length === 0)

  // With the client in front the hotkey plays; with another window in front it is not ours.
  const before = client.typed().length
  await client.activate()
  await sleep(900) // the watcher registers within a tick or two
  await xkey('ctrl+alt+j')
  await waitUntil('the text again', () => client.typed().length >= before + TEXT.length + 1, 10000)

  const other = await startClient('another window')
  await other.activate()
  await sleep(900)
  const seen = client.typed().length
  await xkey('ctrl+alt+j')
  await sleep(1200)
  assert.equal(client.typed().length, seen)
  assert.equal(other.typed(), '', 'the hotkey is not grabbed while another window is in front')
  other.stop()
})

await step('quit from the tray ends the program with 0, no grab left, the store sound', async () => {
  await app.tray('退出')
  assert.equal(await app.exited(), 0)
  assert.equal(await integrityCheck(home.db), 'ok')
  // Nothing holds the hotkey any more: the focused client receives the chord itself.
  const probe = await startClient('grab probe')
  await probe.activate()
  await xkey('ctrl+alt+j')
  await waitUntil('the chord at the client', () => probe.keyDowns().some((l) => / ks=0x6a /.test(l)), 5000)
  probe.stop()
  assert.equal(await pressedKeys(), '')
})

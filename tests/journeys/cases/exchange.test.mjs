// Sharing: a macro exported through the save dialog to a ".dvx" file, deleted, imported again
// through the open dialog, deleted once more and imported by starting a second copy of the
// program with the file, which hands it to the running one.
import { describe, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import {
  BIN, By, makeHome, homeEnv, startProgram, activeWindow, answerQuestion, chooseFile, storedMacros,
  waitUntil, tearDown,
} from '../harness.mjs'
import {
  journey, click, clickText, find, cards, cardNamed, composeTextMacro, drawerOpen, textOf,
} from '../pages.mjs'

const NAME = '分享的宏'
const home = makeHome('exchange')
const file = path.join(home.work, 'shared.dvx')
let app
const step = journey('exchange', () => app)

async function deleteCard() {
  const card = await cardNamed(app, NAME)
  await card.findElement(By.css('button[title="删除"]')).click()
  // Deleting asks first, in the program's own box: refused, the macro stays.
  await answerQuestion('Escape')
  await cardNamed(app, NAME)
  assert.deepEqual(await storedMacros(home.db), [NAME])
  await card.findElement(By.css('button[title="删除"]')).click()
  await answerQuestion('Return')
  await waitUntil('the card to go', async () => (await cards(app)).length === 0)
  assert.deepEqual(await storedMacros(home.db), [])
}

// The imported macro holds the exported one's text step; an import comes without a hotkey.
async function sameMacro() {
  const card = await cardNamed(app, NAME)
  assert.equal(await textOf(app, await card.findElement(By.css('.hotkey-line'))), '未绑定热键')
  await card.findElement(By.css('button[title="编辑"]')).click()
  await waitUntil('the editor', () => drawerOpen(app))
  const text = await find(app, '.drawer .action-card textarea')
  assert.equal(await text.getAttribute('value'), 'shared')
  await clickText(app, 'button', '取消')
  await waitUntil('the editor to close', async () => !(await drawerOpen(app)))
}

describe('export and import', () => {
  after(() => tearDown(app))

  step('a macro is exported through the save dialog', async () => {
    app = await startProgram(home)
    await app.main()
    const card = await composeTextMacro(app, { name: NAME, text: 'shared' })
    const before = await activeWindow()
    await card.findElement(By.css('button[title="分享"]')).click()
    await chooseFile(before, file, true)
    await waitUntil('the exported file', () => fs.existsSync(file) && fs.statSync(file).size > 0)
  })

  step('deleted, it comes back through the open dialog', async () => {
    await deleteCard()
    const before = await activeWindow()
    await click(app, 'button[title="导入 .dvx"]')
    await chooseFile(before, file, false)
    await cardNamed(app, NAME)
    assert.deepEqual(await storedMacros(home.db), [NAME])
    await sameMacro()
  })

  step('deleted again, a second copy started with the file hands it over', async () => {
    await deleteCard()
    const second = spawn(BIN, [file], { env: homeEnv(home), stdio: ['ignore', 'ignore', 'pipe'] })
    let err = ''
    second.stderr.on('data', (d) => (err += d))
    const code = await new Promise((resolve) => second.on('exit', resolve))
    assert.equal(code, 0, err)
    await cardNamed(app, NAME)
    await waitUntil('the import notice', async () => {
      for (const t of await app.driver.findElements(By.css('.toast'))) {
        if ((await app.driver.executeScript('return arguments[0].textContent', t)).includes(`已导入「${NAME}」`)) return true
      }
      return false
    })
    await app.screenshot('exchange-end')
    assert.deepEqual(await storedMacros(home.db), [NAME])
    await sameMacro()
  })

  step('quit from the tray', async () => {
    await app.tray('退出')
    assert.equal(await app.exited(), 0)
  })
})

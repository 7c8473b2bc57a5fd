import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { startSession, screenshot, sampleMacros, ENGINE } from './harness.js'

let session
beforeAll(async () => {
  session = await startSession()
})
afterAll(async () => {
  await session?.close()
})

const text = (t) => ({ type: 'text', text: t })
function listMacro(actions, over = {}) {
  const now = Date.now()
  return {
    id: 'm18c2a0b1aaaa', name: '拖放测试', hotkey: '', enabled: true, kind: 'steps',
    actions, condition: null, createdAt: now, updatedAt: now, sortOrder: now, ...over,
  }
}

async function openEditor(fakeState, name, height = 720) {
  const page = await session.openPage('', { fakeState, height })
  const card = page.locator('.macro-card', { hasText: name })
  await card.locator('button[title="编辑"]').click()
  await page.waitForSelector('.drawer')
  // the drawer slides in; pointer work must wait until it stands still
  await page.locator('.drawer').evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)))
  return page
}

// Texts of the top-level action cards' summaries.
const summaries = (page) =>
  page.$$eval('.drawer-body > .form-section:last-child > .action-tree > .action-card > .action-head .action-title span', (els) =>
    els.map((e) => e.textContent),
  )

async function drag(page, from, to) {
  await from.hover()
  await page.mouse.down()
  const box = await to.boundingBox()
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 8 })
  await page.mouse.up()
}

// WebKitWebDriver's pointer actions do not start WebKitGTK's drag and drop.
describe.skipIf(ENGINE === 'webkitgtk')('action list drag and drop', () => {
  it.each([
    ['A onto C', 0, 2, ['B', 'C', 'A', 'D']],
    ['D onto B', 3, 1, ['A', 'D', 'B', 'C']],
  ])('%s', async (_what, from, to, expected) => {
    // tall enough for all four cards: a drag to a card below the fold would need auto-scroll
    const page = await openEditor({ macros: [listMacro(['A', 'B', 'C', 'D'].map(text))] }, '拖放测试', 1500)
    const cards = page.locator('.drawer .action-tree > .action-card')
    await drag(page, cards.nth(from).locator('.drag-handle'), cards.nth(to).locator('.action-head'))
    expect(await summaries(page)).toEqual(expected)
    expect(page.pageErrors).toEqual([])
    await page.close()
  })

  it('never moves across a loop body', async () => {
    const mac = listMacro([text('A'), { type: 'loop', count: 2, actions: [text('x'), text('y')] }, text('C')])
    const page = await openEditor({ macros: [mac] }, '拖放测试', 1500)
    const top = page.locator('.drawer-body > .form-section:last-child > .action-tree > .action-card')
    const inner = page.locator('.nested-box .action-card')
    await drag(page, inner.nth(0).locator('.drag-handle'), top.nth(2).locator('.action-head'))
    await drag(page, top.nth(0).locator('.drag-handle'), inner.nth(1).locator('.action-head'))
    expect(await summaries(page)).toEqual(['A', '2 次 · 2 个动作', 'C'])
    expect(await inner.locator('.action-title span').allTextContents()).toEqual(['x', 'y'])
    // a move inside the body works
    await drag(page, inner.nth(1).locator('.drag-handle'), inner.nth(0).locator('.action-head'))
    expect(await inner.locator('.action-title span').allTextContents()).toEqual(['y', 'x'])
    await page.close()
  })
})

describe('hotkey capture from real key presses', () => {
  it('takes a combination, refuses a bare key, and keeps other inputs untouched', async () => {
    const page = await openEditor({ macros: sampleMacros() }, '打开工单系统')
    const field = page.locator('.drawer .hotkey-input').first()
    const name = page.locator('.drawer input[maxlength="80"]')
    await name.click()
    await field.click()
    await page.keyboard.press('a')
    await page.keyboard.press('Tab')
    expect(await page.locator('.drawer .field-error').first().textContent()).toBe('请使用 Ctrl / Alt / Shift / Win 组合键，或 F1–F12')
    expect(await name.inputValue()).toBe('打开工单系统')
    await page.keyboard.press('Control+Shift+KeyA')
    expect(await field.locator('.kbd').allTextContents()).toEqual(['Ctrl', 'Shift', 'A'])
    expect(await field.getAttribute('class')).not.toContain('capturing')

    // Escape, also with Ctrl, keeps the value
    await field.click()
    await page.keyboard.press('Control+Escape')
    expect(await field.locator('.kbd').allTextContents()).toEqual(['Ctrl', 'Shift', 'A'])
    await field.click()
    await page.keyboard.press('F9')
    expect(await field.locator('.kbd').allTextContents()).toEqual(['F9'])
    await page.close()
  })

  it('one field at a time: the key action field and the hotkey field never both take a key', async () => {
    const page = await openEditor({ macros: sampleMacros() }, '打开工单系统')
    const fields = page.locator('.drawer .hotkey-input')
    const hotkey = fields.nth(0)
    const combo = fields.nth(1) // the key action "Ctrl+Enter"
    await hotkey.click()
    await combo.click()
    // a combination both fields would accept
    await page.keyboard.press('Control+KeyB')
    expect(await combo.locator('.kbd').allTextContents()).toEqual(['Ctrl', 'B'])
    expect(await hotkey.locator('.kbd').allTextContents()).toEqual(['Ctrl', 'Alt', 'W'])
    expect(await page.locator('.drawer .hotkey-input.capturing').count()).toBe(0)
    await page.close()
  })
})

describe('editor drawer', () => {
  it('a text selection released on the backdrop keeps the drawer and its edits', async () => {
    const page = await openEditor({ macros: sampleMacros() }, '打开工单系统')
    const name = page.locator('.drawer input[maxlength="80"]')
    await name.fill('改过的名字，还没保存')
    const box = await name.boundingBox()
    await page.mouse.move(box.x + box.width - 4, box.y + box.height / 2)
    await page.mouse.down()
    await page.mouse.move(20, box.y + box.height / 2, { steps: 10 }) // onto the backdrop
    await page.mouse.up()
    expect(await page.locator('.drawer').count()).toBe(1)
    expect(await name.inputValue()).toBe('改过的名字，还没保存')
    // a plain click beside the drawer closes it
    await page.mouse.click(20, 300)
    await page.waitForSelector('.drawer', { state: 'detached' })
    await page.close()
  })

  it('shows 80 of 120 recorded events; screenshots of the open editor', async () => {
    const events = Array.from({ length: 120 }, (_, i) => ({ kind: 'key', delayMs: 40, vk: 65 + (i % 26), down: i % 2 === 0 }))
    const rec = listMacro([{ type: 'recorded', events }], { id: 'm18c2a0b1bbbb', name: '长录制', kind: 'recorded', hotkey: 'F8' })
    const page = await openEditor({ macros: [rec] }, '长录制')
    expect(await page.locator('.event-row').count()).toBe(80)
    expect(await page.locator('.event-more').textContent()).toBe('还有 40 个事件…')
    expect(await page.locator('.drawer .badge-record').textContent()).toBe('120 事件 · 4.8 秒')
    await screenshot(page, 'editor-recorded')
    await page.close()

    const steps = await openEditor({ macros: sampleMacros() }, '报表导出')
    await steps.locator('.drawer input.condition-switch').check()
    await screenshot(steps, 'editor-steps')
    await steps.locator('.drawer .add-action').last().click()
    await steps.locator('.drawer .add-menu').scrollIntoViewIfNeeded()
    await screenshot(steps, 'editor-add-menu')
    expect(steps.pageErrors).toEqual([])
    await steps.close()
  })
})

describe('toasts over controls', () => {
  it('a click at the save button under a toast reaches the button', async () => {
    const page = await openEditor({ macros: sampleMacros() }, '打开工单系统')
    await page.fake(() => window.__drovanel.__emit('toast', { kind: 'warning', message: '热键 Ctrl + Alt + W 注册失败，可能被其他程序占用；这条通知足够长，能盖住右下角的按钮' }))
    await page.waitForSelector('.toast')
    await page.locator('.toast').evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)))
    const save = page.locator('.drawer-foot button', { hasText: '保存宏' })
    const target = await save.boundingBox()
    const x = target.x + target.width / 2
    const y = target.y + target.height / 2
    const toast = await page.locator('.toast').boundingBox()
    // the toast really lies over the button's middle
    expect(x >= toast.x && x <= toast.x + toast.width && y >= toast.y && y <= toast.y + toast.height).toBe(true)
    await page.mouse.click(x, y)
    await page.waitForSelector('.drawer', { state: 'detached' })
    expect(await page.fake(() => window.__drovanel.__callsOf('save_macro').length)).toBe(1)
    await page.close()
  })
})

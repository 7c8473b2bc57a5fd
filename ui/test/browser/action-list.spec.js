import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { startSession } from './harness.js'

// The program's views draw without GPU compositing, and so does WebKitGTK here: the mode
// decides which layer a wheel turn reaches (with compositing, WebKit's threaded scrolling
// scrolls the drawer past a layer that the program's views let catch the turn).
let session
beforeAll(async () => {
  session = await startSession({ compositing: false })
})
afterAll(async () => {
  await session?.close()
})

const text = (t) => ({ type: 'text', text: t })
function listMacro(actions, over = {}) {
  const now = Date.now()
  return {
    id: 'm18c2a0b1aaaa', name: '长编排', hotkey: '', enabled: true, kind: 'steps',
    actions, condition: null, createdAt: now, updatedAt: now, sortOrder: now, ...over,
  }
}

// The main window's real size unless told.
async function openEditor(fakeState, name, width = 1060, height = 720) {
  const page = await session.openPage('', { fakeState, width, height })
  await page.locator('.macro-card', { hasText: name }).locator('button[title="编辑"]').click()
  await page.waitForSelector('.drawer')
  await page.locator('.drawer').evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)))
  return page
}

const summaries = (page) =>
  page.$$eval('.drawer-body > .form-section:last-child > .action-tree > .action-card > .action-head .action-title span', (els) =>
    els.map((e) => e.textContent),
  )

// A composed macro long enough to scroll, at the main window's real size: where a user who has
// just filled in the last step has the drawer scrolled to.
describe('a filled drawer: the add menu, the wheel and moved steps stay in sight', () => {
  const steps = ['S1', 'S2', 'S3', 'S4', 'S5', 'S6']
  const filled = () => ({ macros: [listMacro(steps.map(text))] })
  // a loop's own add button has steps below it, so the drawer can scroll it anywhere
  const withLoop = () => ({
    macros: [listMacro([text('S1'), { type: 'loop', count: 2, actions: [text('L1')] }, text('S2'), text('S3'), text('S4')])],
  })
  const TOP_ADD = '.drawer-body > .form-section:last-child > .action-tree > .add-wrap > .add-action'
  const LOOP_ADD = '.drawer .nested-box .add-action'
  const body = (page) => page.locator('.drawer-body')

  // The body's visible rectangle, its scroll position, and the rectangles of what `css` finds.
  const rects = (page, css) =>
    page.evaluate((css) => {
      const b = document.querySelector('.drawer-body')
      const r = b.getBoundingClientRect()
      const box = (el) => {
        const e = el.getBoundingClientRect()
        return { top: e.top, bottom: e.bottom, left: e.left, right: e.right }
      }
      return {
        view: { top: r.top + b.clientTop, bottom: r.top + b.clientTop + b.clientHeight, left: r.left, right: r.right },
        scrollTop: b.scrollTop,
        found: [...document.querySelectorAll(css)].map(box),
      }
    }, css)
  const inside = (e, v) => e.top >= v.top - 0.5 && e.bottom <= v.bottom + 0.5 && e.left >= v.left - 0.5 && e.right <= v.right + 0.5

  // The top-level card whose summary reads `name`.
  const cardOf = (page, name) =>
    page.evaluate((name) => {
      const cards = [...document.querySelectorAll('.drawer-body > .form-section:last-child > .action-tree > .action-card')]
      return cards.findIndex((c) => c.querySelector('.action-title span').textContent === name)
    }, name)

  // Scrolls the drawer so that the button's middle lies at `at` (0 top .. 1 bottom) of the
  // visible part, or, for "end", as far down as the drawer goes.
  const placeButton = (page, css, at) =>
    body(page).evaluate(
      (el, [css, at]) => {
        if (at === 'end') {
          el.scrollTop = el.scrollHeight
          return
        }
        const r = el.getBoundingClientRect()
        const b = document.querySelector(css).getBoundingClientRect()
        el.scrollTop += b.top + b.height / 2 - (r.top + el.clientTop + at * el.clientHeight)
      },
      [css, at],
    )

  // Where the button sits, the window's size, and where the menu must then open: below when
  // it fits there, above when only that fits, else below with the drawer scrolled to it.
  it.each([
    ['the last button at the lower edge', filled, TOP_ADD, 'end', 1060, 720, 'above', false],
    ['a loop’s button near the top', withLoop, LOOP_ADD, 0.1, 1060, 720, 'below', false],
    ['a loop’s button in the middle of the smallest window', withLoop, LOOP_ADD, 0.5, 920, 620, 'below', true],
  ])('%s: the add menu opens inside the visible part of the drawer', async (_what, fixture, css, at, width, height, side, scrolls) => {
    const page = await openEditor(fixture(), '长编排', width, height)
    await placeButton(page, css, at)
    const before = await rects(page, css)
    const button = before.found[0]
    if (at === 'end') {
      // the fixture: the button sits at the lower edge of what is visible
      expect(before.scrollTop).toBeGreaterThan(0)
      expect(before.view.bottom - button.bottom).toBeLessThan(60)
    }
    await page.locator(css).click()
    await page.waitForSelector('.drawer .add-menu')
    const open = await rects(page, '.drawer .add-menu-item')
    expect(open.found).toHaveLength(9)
    for (const item of open.found) expect(inside(item, open.view), JSON.stringify({ item, view: open.view })).toBe(true)
    const buttonNow = (await rects(page, css)).found[0]
    if (side === 'below') expect(Math.min(...open.found.map((r) => r.top))).toBeGreaterThan(buttonNow.bottom)
    else expect(Math.max(...open.found.map((r) => r.bottom))).toBeLessThan(buttonNow.top)
    expect(open.scrollTop !== before.scrollTop).toBe(scrolls)
    // each item is what a press at its middle hits: nothing lies over it
    const hits = await page.$$eval('.drawer .add-menu-item', (items) =>
      items.map((el) => {
        const r = el.getBoundingClientRect()
        return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2))
      }),
    )
    expect(hits).toEqual(Array(9).fill(true))
    await page.locator('.drawer .add-menu-item', { hasText: '等待' }).click()
    expect(await page.locator('.drawer .add-menu').count()).toBe(0)
    const added = css === TOP_ADD ? await summaries(page) : await page.locator('.nested-box .action-title span').allTextContents()
    expect(added.at(-1)).toBe('500 ms')
    expect(page.pageErrors).toEqual([])
    await page.close()
  })

  it('a wheel over the open menu’s backdrop scrolls the drawer', async () => {
    const page = await openEditor(filled(), '长编排')
    await placeButton(page, TOP_ADD, 'end')
    await page.locator(TOP_ADD).click()
    await page.waitForSelector('.drawer .menu-backdrop')
    const at = await rects(page, '.drawer .add-menu')
    // over the drawer's body, away from the menu: only the backdrop is hit there
    const x = (at.view.left + at.view.right) / 2
    const y = at.view.top + 20
    expect(await page.evaluate(([x, y]) => document.elementFromPoint(x, y).className, [x, y])).toBe('menu-backdrop')
    await page.mouse.move(x, y)
    await page.mouse.wheel(0, -300)
    await page.waitForFunction((start) => document.querySelector('.drawer-body').scrollTop < start - 100, at.scrollTop)
    // the menu stays open and scrolls with its button
    expect(await page.locator('.drawer .add-menu').count()).toBe(1)
    await page.close()
  }, 40000)

  // A step whose tool button is at an edge of the visible part, moved past that edge.
  it.each([
    ['下移 at the lower edge', 'S4', '下移', 'bottom'],
    ['上移 at the upper edge', 'S3', '上移', 'top'],
  ])('%s keeps the moved step in view', async (_what, name, tool, edge) => {
    const page = await openEditor(filled(), '长编排')
    const card = page.locator('.drawer .action-card', { hasText: name })
    const head = await card.locator('.action-head').boundingBox()
    const start = await rects(page, TOP_ADD)
    // scroll so that only the card's head shows, at the chosen edge
    const top = await body(page).evaluate(
      (el, [headTop, headBottom, viewTop, viewBottom, edge]) => {
        el.scrollTop += edge === 'bottom' ? headBottom - viewBottom + 4 : headTop - viewTop - 4
        return el.scrollTop
      },
      [head.y, head.y + head.height, start.view.top, start.view.bottom, edge],
    )
    expect(top).toBeGreaterThan(0)
    const index = await cardOf(page, name)
    await card.locator(`button[title="${tool}"]`).click()
    expect(await cardOf(page, name)).toBe(index + (tool === '下移' ? 1 : -1))
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())))
    const after = await rects(page, '.drawer .action-card')
    const moved = after.found[await cardOf(page, name)]
    expect(inside(moved, after.view), JSON.stringify({ moved, view: after.view })).toBe(true)
    await page.close()
  })
})

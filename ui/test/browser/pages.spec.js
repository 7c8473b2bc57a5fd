import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { startSession, screenshot, sampleMacros, CONTENT_SECURITY_POLICY, ENGINE } from './harness.js'

let session
beforeAll(async () => {
  session = await startSession()
})
afterAll(async () => {
  await session?.close()
})

const fakeState = (extra = {}) => ({ macros: sampleMacros(), ...extra })
const columns = (page, selector) =>
  page.$eval(selector, (el) => getComputedStyle(el).gridTemplateColumns.split(' ').filter(Boolean).length)

async function expectNoPolicyTrouble(page) {
  expect(await page.cspViolations()).toEqual([])
  expect(page.pageErrors).toEqual([])
  const bad = page.consoleMessages.filter((m) => m.type === 'error' || /Content Security Policy/i.test(m.text))
  expect(bad).toEqual([])
}

describe('built page set', () => {
  it('is one page, one module script, one style sheet and the logo, with hashed names', async () => {
    const paths = [...session.server.table.keys()].sort()
    expect(paths).toHaveLength(4)
    expect(paths).toContain('/index.html')
    expect(paths).toContain('/logo.png')
    expect(paths.filter((p) => /^\/assets\/index-[\w-]{8}\.js$/.test(p))).toHaveLength(1)
    expect(paths.filter((p) => /^\/assets\/index-[\w-]{8}\.css$/.test(p))).toHaveLength(1)
    const html = session.server.table.get('/index.html').toString('utf8')
    // no inline script, and every reference is a file of the table
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/)
    const refs = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1])
    expect(refs).toHaveLength(2)
    for (const ref of refs) expect(session.server.table.has(ref)).toBe(true)
    expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>\s*<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/)
  })

  it('is served with its content types and the policy header', async () => {
    for (const [p, type] of [
      ['/index.html', 'text/html'],
      ['/logo.png', 'image/png'],
      [[...session.server.table.keys()].find((k) => k.endsWith('.js')), 'text/javascript'],
      [[...session.server.table.keys()].find((k) => k.endsWith('.css')), 'text/css'],
    ]) {
      const res = await fetch(session.server.origin + p)
      expect(res.status).toBe(200)
      expect(res.headers.get('content-type')).toContain(type)
      if (p === '/index.html') expect(res.headers.get('content-security-policy')).toBe(CONTENT_SECURITY_POLICY)
    }
    expect((await fetch(session.server.origin + '/src/main.js')).status).toBe(404)
  })
})

describe('main window', () => {
  it('shows two card columns at 981 px and one at 980 px; the sidebar narrows', async () => {
    const wide = await session.openPage('', { width: 981, fakeState: fakeState() })
    await wide.waitForSelector('.macro-card')
    expect(await columns(wide, '.macro-grid')).toBe(2)
    expect(await columns(wide, '.stat-strip')).toBe(4)
    expect(await wide.$eval('.sidebar', (el) => el.getBoundingClientRect().width)).toBe(236)
    await wide.close()

    const narrow = await session.openPage('', { width: 980, fakeState: fakeState() })
    await narrow.waitForSelector('.macro-card')
    expect(await columns(narrow, '.macro-grid')).toBe(1)
    expect(await columns(narrow, '.stat-strip')).toBe(2)
    expect(await narrow.$eval('.sidebar', (el) => el.getBoundingClientRect().width)).toBe(210)
    await expectNoPolicyTrouble(narrow)
    await narrow.close()
  })

  const bg = (page) => page.$eval('body', (el) => getComputedStyle(el).backgroundColor)

  it('applies both themes', async () => {
    const dark = await session.openPage('', { theme: 'dark', fakeState: fakeState() })
    await dark.waitForSelector('.macro-card')
    expect(await dark.getAttribute('html', 'data-theme')).toBe('dark')
    expect(await bg(dark)).toBe('rgb(14, 16, 21)')
    await screenshot(dark, 'main-library-dark')
    await dark.close()

    const light = await session.openPage('', { theme: 'light', fakeState: fakeState() })
    await light.waitForSelector('.macro-card')
    expect(await bg(light)).toBe('rgb(243, 245, 250)')
    await screenshot(light, 'main-library-light')
    await light.close()
  })

  // WebDriver cannot switch the colour scheme the page sees.
  it.skipIf(ENGINE === 'webkitgtk')('follows the system scheme for "system"', async () => {
    const sys = await session.openPage('', { theme: 'system', colorScheme: 'light', fakeState: fakeState() })
    await sys.waitForSelector('.macro-card')
    expect(await sys.getAttribute('html', 'data-theme')).toBe('light')
    await sys.emulateMedia({ colorScheme: 'dark' })
    await sys.waitForFunction(() => document.documentElement.dataset.theme === 'dark')
    await expectNoPolicyTrouble(sys)
    await sys.close()
  })

  it('asks before deleting and keeps the card when the dialog is refused', async () => {
    const refuse = await session.openPage('', { fakeState: fakeState(), dialogs: 'dismiss' })
    await refuse.waitForSelector('.macro-card')
    await refuse.locator('.macro-card').first().locator('[title="删除"]').click()
    await refuse.waitForTimeout(100)
    expect(refuse.dialogs).toEqual([{ type: 'confirm', message: '确定删除「打开工单系统」？此操作不可撤销。' }])
    expect(await refuse.locator('.macro-card').count()).toBe(4)
    expect(await refuse.fake(() => window.__drovanel.__callsOf('delete_macro').length)).toBe(0)
    await refuse.close()

    const accept = await session.openPage('', { fakeState: fakeState() })
    await accept.waitForSelector('.macro-card')
    await accept.locator('.macro-card').first().locator('[title="删除"]').click()
    await accept.waitForFunction(() => document.querySelectorAll('.macro-card').length === 3)
    expect(await accept.locator('.toast').last().textContent()).toBe('宏已删除')
    await accept.close()
  })

  it('cancels the context menu on cards and buttons but not in the search box', async () => {
    const page = await session.openPage('', { fakeState: fakeState() })
    await page.waitForSelector('.macro-card')
    // a listener added after the page's own sees whether the menu was cancelled
    await page.evaluate(() => {
      window.__menus = []
      window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented))
    })
    await page.locator('.macro-card').first().click({ button: 'right', position: { x: 200, y: 60 } })
    await page.locator('.run-btn').first().click({ button: 'right' })
    await page.locator('.search input').click({ button: 'right' })
    await page.locator('.main-foot').click({ button: 'right' })
    expect(await page.evaluate(() => window.__menus)).toEqual([true, true, false, true])
    await page.close()
  })

  it('a refused enable switch snaps back to the stored state', async () => {
    const page = await session.openPage('', { fakeState: fakeState() })
    await page.waitForSelector('.macro-card')
    await page.evaluate(() => window.__drovanel.__failNext('set_macro_enabled', '数据库锁失败'))
    const box = page.locator('.macro-card').first().locator('.switch input')
    await box.click({ force: true })
    await page.waitForSelector('.toast-error')
    expect(await box.isChecked()).toBe(true)
    expect(await page.locator('.toast-error').textContent()).toBe('数据库锁失败')
    await box.click({ force: true })
    await page.waitForFunction(() => document.querySelector('.macro-card').classList.contains('disabled'))
    expect(await box.isChecked()).toBe(false)
    await page.close()
  })

  it('shows names from outside as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">宏'
    const page = await session.openPage('', {
      fakeState: { macros: [{ ...sampleMacros()[0], name: evil }] },
    })
    await page.waitForSelector('.macro-card')
    expect(await page.locator('.macro-card h3').textContent()).toBe(evil)
    expect(await page.evaluate(() => window.__pwned)).toBeUndefined()
    await page.close()
  })

  it('renders settings, about and the editor without policy trouble', async () => {
    const page = await session.openPage('', { fakeState: fakeState() })
    await page.waitForSelector('.macro-card')
    await page.locator('.nav-item', { hasText: '设置' }).click()
    await page.waitForSelector('.settings-page')
    await screenshot(page, 'main-settings')
    await page.locator('.nav-item', { hasText: '关于' }).click()
    await page.waitForSelector('.about-page')
    await page.waitForFunction(() => document.querySelector('.about-logo')?.complete)
    await screenshot(page, 'main-about')
    await page.locator('.nav-item', { hasText: '宏库' }).click()
    await page.locator('.macro-card').first().locator('[title="编辑"]').click()
    await page.waitForSelector('.drawer')
    await page.waitForTimeout(300) // slide-in
    await screenshot(page, 'main-editor')
    await expectNoPolicyTrouble(page)
    // the header is really in force: an inline script is refused
    await page.evaluate(() => {
      const s = document.createElement('script')
      s.textContent = 'window.__inline = 1'
      document.body.appendChild(s)
    })
    await page.waitForTimeout(50)
    expect(await page.evaluate(() => window.__inline)).toBeUndefined()
    expect((await page.cspViolations()).map((v) => v.directive)).toEqual(['script-src-elem'])
    await page.close()
  })
})

describe('recorder capsule', () => {
  it('mounts the capsule with a transparent page and an 8 px margin', async () => {
    const page = await session.openPage('#/recorder', { width: 336, height: 104, fakeState: { recording: true } })
    expect(await page.evaluate(() => document.documentElement.classList.contains('recorder-mode'))).toBe(true)
    expect(await page.locator('.app-shell').count()).toBe(0)
    for (const sel of ['html', 'body', '#app']) {
      expect(await page.$eval(sel, (el) => getComputedStyle(el).backgroundColor)).toBe('rgba(0, 0, 0, 0)')
    }
    // the card keeps its 8 px margin inside the window (MiniBrowser's own bar keeps its
    // window wider than the capsule's 336 px)
    const box = await page.locator('.recorder-card').boundingBox()
    const [w, h] = await page.evaluate(() => [innerWidth, innerHeight])
    expect(Object.fromEntries(Object.entries(box).map(([k, v]) => [k, Math.round(v)]))).toEqual({ x: 8, y: 8, width: w - 16, height: h - 16 })
    if (ENGINE === 'chromium') expect(box).toEqual({ x: 8, y: 8, width: 320, height: 88 })
    await screenshot(page, 'recorder-capsule')
    await expectNoPolicyTrouble(page)
    await page.close()
  })

  // The page clock is Playwright's; WebDriver has none.
  it.skipIf(ENGINE === 'webkitgtk')('counts minutes without bound', async () => {
    const page = await session.openPage('#/recorder', { width: 336, height: 104, clock: true, fakeState: { recording: true } })
    expect(await page.locator('.rec-time').textContent()).toBe('00:00')
    await page.clock.runFor(6000 * 1000)
    expect(await page.locator('.rec-time').textContent()).toBe('100:00')
    await page.clock.runFor(1000)
    expect(await page.locator('.rec-time').textContent()).toBe('100:01')
    await page.close()
  })

  it('Esc cancels the recording and closes the window once', async () => {
    const page = await session.openPage('#/recorder', { width: 336, height: 104, fakeState: { recording: true } })
    await page.locator('.recorder-card').click({ position: { x: 60, y: 20 } })
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => window.__drovanel.__callsOf('window.close').length > 0)
    await page.waitForTimeout(50)
    const cmds = await page.evaluate(() =>
      window.__drovanel.__calls.map((c) => c.cmd).filter((c) => !['listen', 'unlisten'].includes(c)),
    )
    expect(cmds).toEqual(['cancel_recording', 'window.close'])
    await page.close()
  })

  it('drags from the margin only', async () => {
    const page = await session.openPage('#/recorder', { width: 336, height: 104, fakeState: { recording: true } })
    await page.mouse.move(100, 30)
    await page.mouse.down()
    await page.mouse.up()
    await page.mouse.move(3, 3)
    await page.mouse.down()
    await page.mouse.up()
    await page.waitForTimeout(50)
    expect(await page.evaluate(() => window.__drovanel.__callsOf('window.startDragging').length)).toBe(1)
    await page.close()
  })
})

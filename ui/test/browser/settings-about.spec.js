import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { startSession, screenshot, sampleMacros } from './harness.js'

let session
beforeAll(async () => {
  session = await startSession()
})
afterAll(async () => {
  await session?.close()
})

async function openNav(label, options = {}) {
  const page = await session.openPage('', { fakeState: { macros: sampleMacros(), ...(options.fakeState || {}) }, ...options.page })
  await page.locator('.nav-item', { hasText: label }).click()
  return page
}

describe('settings page', () => {
  it('a failed start-at-login switch shows the system state again', async () => {
    const page = await openNav('设置')
    const sw = page.locator('input[data-key="autoStart"]')
    expect(await sw.isChecked()).toBe(false)
    await page.evaluate(() => window.__drovanel.__failNext('autostart.enable', '拒绝访问'))
    await sw.click({ force: true })
    await page.locator('.toast', { hasText: '开机自启设置失败：拒绝访问' }).waitFor()
    expect(await sw.isChecked()).toBe(false)
    expect(await sw.isEnabled()).toBe(true)
    await sw.click({ force: true })
    await page.waitForFunction(() => window.__drovanel.__state.autostart === true)
    expect(await sw.isChecked()).toBe(true)
    await page.close()
  })

  it('switches the theme at once; screenshots in both themes and portable mode', async () => {
    const page = await openNav('设置')
    await screenshot(page, 'settings-dark')
    await page.locator('.settings-page select').selectOption('light')
    expect(await page.getAttribute('html', 'data-theme')).toBe('light')
    await screenshot(page, 'settings-light')
    expect(page.pageErrors).toEqual([])
    await page.close()

    const portable = await openNav('设置', { fakeState: { appInfo: { portable: true, dataDir: 'E:\\Drovanel\\data' } } })
    expect(await portable.locator('input[data-key="autoStart"]').isDisabled()).toBe(true)
    expect(await portable.locator('.data-path code').textContent()).toBe('E:\\Drovanel\\data')
    await screenshot(portable, 'settings-portable')
    const asked = await portable.evaluate(() => window.__drovanel.__calls.filter((c) => c.cmd.startsWith('autostart.')).length)
    expect(asked).toBe(0)
    await portable.close()
  })
})

describe('about page', () => {
  it('shows a found update with its server notes as text; screenshot', async () => {
    const notes = '<img src="/logo.png" onerror="window.__pwned=1">\n新增条件触发'
    const page = await openNav('关于', { fakeState: { update: { version: '1.2.0', notes } } })
    await screenshot(page, 'about')
    await page.locator('button', { hasText: '检查更新' }).click()
    await page.locator('.update-card').waitFor()
    expect(await page.locator('.update-head strong').textContent()).toBe('发现新版本 v1.2.0')
    expect(await page.locator('.update-card .small').textContent()).toBe(notes)
    expect(await page.locator('.update-card img').count()).toBe(0)
    await screenshot(page, 'about-update')
    expect(page.pageErrors).toEqual([])
    await page.close()
  })
})

import { describe, it, expect, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import AboutView from '../../src/pages/AboutView.vue'
import { version as PACKAGE_VERSION } from '../../package.json'

const mounted = []
function mountAbout(appInfo = { version: '1.1.0', portable: false, dataDir: '', macroCount: 7 }) {
  const wrapper = mount(AboutView, { props: { appInfo }, attachTo: document.body })
  mounted.push(wrapper)
  return wrapper
}
afterEach(() => {
  while (mounted.length) mounted.pop().unmount()
})

const fake = () => window.__drovanel
const button = (w, label) => w.findAll('button').find((b) => b.text().includes(label))

describe('AboutView', () => {
  it("shows version and count, or the pages' own version and 0 without app information", async () => {
    const w = mountAbout({ version: '1.2.3', portable: false, dataDir: '', macroCount: 7 })
    expect(w.find('.about-version').text()).toBe('v1.2.3')
    expect(w.find('.about-stats').text()).toContain('7')
    const bare = mountAbout(null)
    expect(bare.find('.about-version').text()).toBe('v' + PACKAGE_VERSION)
    expect(bare.find('.about-stats').text()).toContain('0本机宏')
    expect(fake().__calls).toEqual([])
  })

  it('a newer version with empty notes offers the install', async () => {
    fake().__state.update = { version: '1.2.0', notes: '' }
    const w = mountAbout()
    expect(w.find('.update-card').exists()).toBe(false)
    await button(w, '检查更新').trigger('click')
    await flushPromises()
    expect(w.find('.update-head').text()).toContain('发现新版本 v1.2.0')
    expect(w.find('.update-head').text()).toContain('修复与改进')
    expect(button(w, '下载并安装').exists()).toBe(true)
  })

  it('nothing newer shows no card and leaves the button usable', async () => {
    const w = mountAbout()
    await button(w, '检查更新').trigger('click')
    await flushPromises()
    expect(w.find('.update-card').exists()).toBe(false)
    expect(button(w, '检查更新').attributes('disabled')).toBeUndefined()
  })

  it('a failed check after a successful one shows the version and the error', async () => {
    fake().__state.update = { version: '1.2.0', notes: '修正若干问题' }
    const w = mountAbout()
    await button(w, '检查更新').trigger('click')
    await flushPromises()
    fake().__failNext('check_update', '更新服务器不可用')
    await button(w, '检查更新').trigger('click')
    await flushPromises()
    expect(w.find('.update-head').text()).toContain('发现新版本 v1.2.0')
    expect(w.find('.update-card .field-error').text()).toBe('更新服务器不可用')
  })

  it('a failed first check shows 更新失败 without an install button', async () => {
    fake().__failNext('check_update', 'TLS 握手失败')
    const w = mountAbout()
    await button(w, '检查更新').trigger('click')
    await flushPromises()
    expect(w.find('.update-head').text()).toBe('更新失败')
    expect(w.find('.field-error').text()).toBe('TLS 握手失败')
    expect(button(w, '下载并安装')).toBeUndefined()
  })

  it('guards double clicks while checking and installing; install errors stay shown', async () => {
    fake().__state.update = { version: '2.0.0', notes: 'n' }
    const w = mountAbout()
    fake().__hold('check_update')
    await button(w, '检查更新').trigger('click')
    expect(button(w, '检查中…').attributes('disabled')).toBeDefined()
    await button(w, '检查中…').trigger('click')
    fake().__release('check_update')
    await flushPromises()
    expect(fake().__callsOf('check_update')).toHaveLength(1)

    fake().__hold('install_update')
    fake().__failNext('install_update', '签名校验失败')
    await button(w, '下载并安装').trigger('click')
    expect(button(w, '安装中…').attributes('disabled')).toBeDefined()
    fake().__release('install_update')
    await flushPromises()
    expect(fake().__callsOf('install_update')).toHaveLength(1)
    expect(w.find('.field-error').text()).toBe('签名校验失败')
    expect(button(w, '下载并安装').attributes('disabled')).toBeUndefined()
  })

  it('shows server notes as text, never as markup', async () => {
    fake().__state.update = { version: '1.3.0', notes: '<img src=x onerror="window.__pwned=1">新功能' }
    const w = mountAbout()
    await button(w, '检查更新').trigger('click')
    await flushPromises()
    expect(w.find('.update-card img').exists()).toBe(false)
    expect(w.find('.update-notes').text()).toBe('<img src=x onerror="window.__pwned=1">新功能')
  })

  it('the settings button asks for the settings page', async () => {
    const w = mountAbout()
    await button(w, '设置').trigger('click')
    expect(w.emitted('settings')).toHaveLength(1)
  })
})

import { describe, it, expect, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import SettingsView from '../../src/pages/SettingsView.vue'
import { DEFAULT_SETTINGS } from '../../src/library.js'

const SETTINGS = { ...DEFAULT_SETTINGS }
const INFO = { version: '1.1.0', portable: false, dataDir: 'C:\\Users\\demo\\AppData\\Roaming\\com.qelbra.drovanel', macroCount: 4 }

const mounted = []
async function mountSettings({ settings = SETTINGS, appInfo = INFO } = {}) {
  const wrapper = mount(SettingsView, { props: { settings: { ...settings }, appInfo }, attachTo: document.body })
  mounted.push(wrapper)
  await flushPromises()
  return wrapper
}
afterEach(() => {
  while (mounted.length) mounted.pop().unmount()
})

const fake = () => window.__drovanel
const toggle = (w, key) => w.find(`input[data-key="${key}"]`)

describe('SettingsView saving', () => {
  it.each(['hideOnClose', 'recordMouseMove', 'passwordGuard', 'confirmDelete'])(
    'switching %s sends all seven keys and hands the stored settings up',
    async (key) => {
      const w = await mountSettings()
      await toggle(w, key).setValue(false)
      await flushPromises()
      const sent = fake().__callsOf('save_settings').map((c) => c.args.settings)
      expect(sent).toEqual([{ ...SETTINGS, [key]: false }])
      expect(w.emitted('settings')).toEqual([[{ ...SETTINGS, [key]: false }]])
    },
  )

  it('a theme change is handed up before the back end answers', async () => {
    const w = await mountSettings()
    fake().__hold('save_settings')
    await w.find('select').setValue('light')
    expect(w.emitted('settings')).toEqual([[{ ...SETTINGS, theme: 'light' }]])
    fake().__release('save_settings')
    await flushPromises()
    expect(w.emitted('settings')).toHaveLength(2)
    expect(fake().__state.settings.theme).toBe('light')
  })

  it('a failed save toasts its error and keeps the new value shown', async () => {
    const w = await mountSettings()
    fake().__failNext('save_settings', '设置保存失败：磁盘已满')
    await toggle(w, 'passwordGuard').setValue(false)
    await flushPromises()
    expect(w.emitted('toast')).toEqual([['error', '设置保存失败：磁盘已满']])
    expect(toggle(w, 'passwordGuard').element.checked).toBe(false)
  })

  it('shows a settings object changed from outside at once', async () => {
    const w = await mountSettings()
    await w.setProps({ settings: { ...SETTINGS, confirmDelete: false, theme: 'system' } })
    expect(toggle(w, 'confirmDelete').element.checked).toBe(false)
    expect(w.find('select').element.value).toBe('system')
  })
})

describe('SettingsView start at login', () => {
  it('shows the system state on opening and stores it with the next save', async () => {
    fake().__state.autostart = true
    const w = await mountSettings()
    expect(toggle(w, 'autoStart').element.checked).toBe(true)
    await toggle(w, 'hideOnClose').setValue(false)
    await flushPromises()
    expect(fake().__callsOf('save_settings')[0].args.settings.autoStart).toBe(true)
  })

  it('enables through the service, then saves; busy blocks the switch meanwhile', async () => {
    const w = await mountSettings()
    fake().__hold('autostart.enable')
    await toggle(w, 'autoStart').setValue(true)
    expect(toggle(w, 'autoStart').attributes('disabled')).toBeDefined()
    fake().__release('autostart.enable')
    await flushPromises()
    expect(fake().__state.autostart).toBe(true)
    expect(fake().__callsOf('save_settings')[0].args.settings.autoStart).toBe(true)
    expect(toggle(w, 'autoStart').attributes('disabled')).toBeUndefined()
  })

  it.each([
    ['enable', false, true],
    ['disable', true, false],
  ])('a failed %s puts the switch back to what the system still has', async (op, before, wanted) => {
    fake().__state.autostart = before
    const w = await mountSettings({ settings: { ...SETTINGS, autoStart: before } })
    fake().__failNext('autostart.' + op, '拒绝访问')
    await toggle(w, 'autoStart').setValue(wanted)
    await flushPromises()
    expect(w.emitted('toast')).toEqual([['error', '开机自启设置失败：拒绝访问']])
    expect(fake().__callsOf('save_settings')).toHaveLength(0)
    expect(toggle(w, 'autoStart').element.checked).toBe(before)
    expect(toggle(w, 'autoStart').attributes('disabled')).toBeUndefined()
    // a later save does not store the state that failed
    await toggle(w, 'hideOnClose').setValue(false)
    await flushPromises()
    expect(fake().__callsOf('save_settings')[0].args.settings.autoStart).toBe(before)
  })

  it('in portable mode never asks the service and says so', async () => {
    const w = await mountSettings({ appInfo: { ...INFO, portable: true } })
    expect(toggle(w, 'autoStart').attributes('disabled')).toBeDefined()
    expect(w.text()).toContain('绿色版不写自启动条目，请手动添加 .desktop 启动项')
    expect(w.find('.badge-muted').text()).toBe('绿色版')
    expect(fake().__calls.filter((c) => c.cmd.startsWith('autostart.'))).toEqual([])
  })

  it.each([
    [false, '登录桌面会话后自动常驻托盘'],
    [true, '绿色版不写自启动条目，请手动添加 .desktop 启动项'],
  ])('the start-at-login line speaks of the desktop session (portable %s)', async (portable, line) => {
    const w = await mountSettings({ appInfo: { ...INFO, portable } })
    expect(w.find('input[data-key="autoStart"]').element.closest('.switch-row').textContent).toContain(line)
    expect(w.text()).not.toMatch(/Windows|注册表/)
  })

  it('an unreadable system state leaves the stored value', async () => {
    fake().__failNext('autostart.isEnabled', 'no service')
    const w = await mountSettings({ settings: { ...SETTINGS, autoStart: true } })
    expect(toggle(w, 'autoStart').element.checked).toBe(true)
    expect(w.emitted('toast')).toBeUndefined()
  })
})

describe('SettingsView data panel', () => {
  it('shows the folder as text, the count and version, and opens the folder', async () => {
    const w = await mountSettings({ appInfo: { ...INFO, dataDir: 'D:\\<b>x</b>' } })
    expect(w.find('.data-path code').text()).toBe('D:\\<b>x</b>')
    expect(w.find('.data-path b').exists()).toBe(false)
    expect(w.text()).toContain('当前 4 个宏 · 版本 1.1.0')
    fake().__failNext('open_data_dir', 'nope')
    await w.findAll('button').find((b) => b.text().includes('打开目录')).trigger('click')
    await flushPromises()
    expect(fake().__callsOf('open_data_dir')).toHaveLength(1)
    expect(w.emitted('toast')).toBeUndefined()
    await w.find('.link-btn').trigger('click')
    expect(w.emitted('about')).toHaveLength(1)
  })

  it('without app information shows 0 macros and an empty version and path', async () => {
    const w = await mountSettings({ appInfo: null })
    expect(w.text()).toContain('当前 0 个宏 · 版本 ')
    expect(w.find('.data-path code').text()).toBe('')
  })
})

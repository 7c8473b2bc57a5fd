import { describe, it, expect, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import App from '../../src/App.vue'
import { installFakeShell } from '../fake-shell.js'
import { installMediaStub } from '../media-stub.js'
import { version as PACKAGE_VERSION } from '../../package.json'

const mk = (id, over = {}) => ({
  id,
  name: id.toUpperCase(),
  hotkey: '',
  enabled: true,
  kind: 'steps',
  actions: [{ type: 'delay', ms: 300 }],
  condition: null,
  createdAt: 1,
  updatedAt: Date.now(),
  sortOrder: 1,
  ...over,
})

const mounted = []
async function mountApp(state = {}, before) {
  const fake = installFakeShell(window, state)
  if (before) before(fake)
  const wrapper = mount(App, { attachTo: document.body })
  mounted.push(wrapper)
  await flushPromises()
  return { wrapper, fake }
}

afterEach(() => {
  while (mounted.length) mounted.pop().unmount()
  vi.useRealTimers()
})

const toastTexts = (w) => w.findAll('.toast').map((t) => t.text())
const toastKinds = (w) => w.findAll('.toast').map((t) => [t.classes().find((c) => c.startsWith('toast-')).slice(6), t.text()])
// The page the main area shows: 'macros', 'settings' or 'about'.
const PAGE_CLASSES = { macros: '.main > .library', settings: '.main > .settings-page', about: '.main > .about-page' }
const shownPage = (w) => Object.keys(PAGE_CLASSES).filter((page) => w.find(PAGE_CLASSES[page]).exists()).join()
const navTo = (w, label) => w.findAll('.nav-item').find((b) => b.text().startsWith(label)).trigger('click')
const importButton = (w) => w.find('.head-actions .btn')
const cardByName = (w, name) => w.findAll('.macro-card').find((c) => c.find('h3').text() === name)

describe('App start-up', () => {
  it('loads the library, then registers the seven listeners in order, then takes the pending import', async () => {
    const { wrapper, fake } = await mountApp({
      macros: [mk('m1'), mk('m2', { kind: 'recorded', actions: [{ type: 'recorded', events: [] }] })],
      settings: { theme: 'light' },
      appInfo: { version: '1.2.3' },
    })
    expect(wrapper.findAll('.macro-card')).toHaveLength(2)
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
    const order = fake.__calls.map((c) => (c.cmd === 'listen' ? 'listen:' + c.args.event : c.cmd))
    expect(order).toEqual([
      'list_macros',
      'get_settings',
      'get_app_info',
      'listen:toast',
      'listen:play-state',
      'listen:hotkey-warning',
      'listen:navigate',
      'listen:recording-finished',
      'listen:record-state',
      'listen:import-file',
      'take_pending_import',
    ])
    expect(wrapper.find('.sidebar-foot').text()).toBe('v1.2.3')
  })

  it('takes nothing when one of the three loads fails and says why; the sidebar shows the pages\' own version', async () => {
    const { wrapper } = await mountApp({ macros: [mk('m1')], settings: { theme: 'light' } }, (fake) =>
      fake.__failNext('get_settings', '数据库锁失败'),
    )
    expect(toastTexts(wrapper)).toEqual(['加载失败：数据库锁失败'])
    expect(wrapper.findAll('.macro-card')).toHaveLength(0)
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    expect(wrapper.find('.sidebar-foot').text()).toBe('v' + PACKAGE_VERSION)
    expect(wrapper.text()).not.toContain('正在载入宏库…')
    expect(wrapper.text()).toContain('还没有宏，从第一条开始')
  })

  it('stops registering after a failed listener and reports it', async () => {
    const { wrapper, fake } = await mountApp({}, (f) => f.__failNext('listen:navigate', 'no channel'))
    const events = fake.__callsOf('listen').map((c) => c.args.event)
    expect(events).toEqual(['toast', 'play-state', 'hotkey-warning', 'navigate'])
    expect(toastTexts(wrapper)).toEqual(['事件监听初始化失败：no channel'])
  })

  it('shows the loading state only during the first load', async () => {
    const fake = installFakeShell(window, { macros: [] })
    fake.__hold('list_macros')
    const wrapper = mount(App, { attachTo: document.body })
    mounted.push(wrapper)
    await flushPromises()
    expect(wrapper.text()).toContain('正在载入宏库…')
    expect(wrapper.text()).not.toContain('还没有宏')
    fake.__release('list_macros')
    await flushPromises()
    expect(wrapper.text()).not.toContain('正在载入宏库…')
  })

  it('drops its listeners when unmounted', async () => {
    const { wrapper, fake } = await mountApp()
    expect(fake.__listenerCount('toast')).toBe(1)
    wrapper.unmount()
    mounted.length = 0
    await flushPromises()
    for (const e of ['toast', 'play-state', 'hotkey-warning', 'navigate', 'recording-finished', 'record-state', 'import-file']) {
      expect(fake.__listenerCount(e)).toBe(0)
    }
  })
})

describe('App toasts', () => {
  it('keeps four quick toasts on screen and removes each 4,600 ms after it appeared', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
    const { wrapper, fake } = await mountApp()
    for (let i = 1; i <= 4; i++) {
      fake.__emit('toast', { kind: 'error', message: 'n' + i })
      vi.advanceTimersByTime(100)
    }
    await flushPromises()
    expect(toastTexts(wrapper)).toEqual(['n1', 'n2', 'n3', 'n4'])
    vi.advanceTimersByTime(4600 - 400 - 1) // 1 ms before the first one's end
    await flushPromises()
    expect(toastTexts(wrapper)).toEqual(['n1', 'n2', 'n3', 'n4'])
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(toastTexts(wrapper)).toEqual(['n2', 'n3', 'n4'])
    vi.advanceTimersByTime(300)
    await flushPromises()
    expect(toastTexts(wrapper)).toEqual([])
  })

  it.each([
    ['paused', {}, 'warning', '检测到密码框，已暂停回放'],
    ['paused', { message: '' }, 'warning', '检测到密码框，已暂停回放'],
    ['paused', { message: '密码框' }, 'warning', '密码框'],
    ['resumed', {}, 'info', '继续回放'],
  ])('play-state %s %j gives a %s toast', async (status, extra, kind, text) => {
    const { wrapper, fake } = await mountApp()
    fake.__emit('play-state', { status, ...extra })
    await flushPromises()
    expect(toastKinds(wrapper)).toEqual([[kind, text]])
  })

  it('words hotkey warnings and shows back-end text as text, never as markup', async () => {
    const { wrapper, fake } = await mountApp()
    fake.__emit('hotkey-warning', { hotkey: 'Ctrl+Shift+KeyG', reason: 'duplicate' })
    fake.__emit('toast', { kind: 'error', message: '<img src=x onerror=alert(1)>失败' })
    await flushPromises()
    expect(toastTexts(wrapper)).toEqual(['热键 Ctrl + Shift + G 与其他宏重复', '<img src=x onerror=alert(1)>失败'])
    expect(wrapper.find('.toast-host img').exists()).toBe(false)
    expect(wrapper.find('.toast-error').exists()).toBe(true)
  })
})

describe('App events', () => {
  it('follows play-state for the playing card; a run while playing only warns', async () => {
    const { wrapper, fake } = await mountApp({ macros: [mk('m1'), mk('m2')] })
    await cardByName(wrapper, 'M1').find('.run-btn').trigger('click')
    await flushPromises()
    expect(cardByName(wrapper, 'M1').classes()).toContain('playing')
    expect(cardByName(wrapper, 'M2').find('.run-btn').text()).toBe('运行')
    await cardByName(wrapper, 'M2').find('.run-btn').trigger('click')
    await flushPromises()
    expect(fake.__callsOf('run_macro')).toHaveLength(1)
    expect(toastTexts(wrapper)).toEqual(['已有宏正在执行，请先停止'])
    await cardByName(wrapper, 'M1').find('.run-btn').trigger('click') // now "停止"
    await flushPromises()
    expect(fake.__callsOf('stop_playback')).toHaveLength(1)
    expect(wrapper.findAll('.macro-card.playing')).toHaveLength(0)
  })

  it('a run during a recording is sent; the refusal comes back as a toast', async () => {
    const { wrapper, fake } = await mountApp({ macros: [mk('m1')], recording: true })
    await cardByName(wrapper, 'M1').find('.run-btn').trigger('click')
    await flushPromises()
    expect(fake.__callsOf('run_macro')).toHaveLength(1)
    expect(toastTexts(wrapper)).toEqual(['正在录制，无法回放'])
  })

  it('navigate switches to settings only for the bare string "settings"', async () => {
    const { wrapper, fake } = await mountApp()
    fake.__emit('navigate', { page: 'settings' })
    fake.__emit('navigate', 'about')
    await flushPromises()
    expect(shownPage(wrapper)).toBe('macros')
    fake.__emit('navigate', 'settings')
    await flushPromises()
    expect(shownPage(wrapper)).toBe('settings')
    expect(wrapper.find('.nav-item.active').text()).toBe('设置')
  })

  it('record-state drives the banner; a finished recording opens the editor on the library', async () => {
    const { wrapper, fake } = await mountApp()
    await wrapper.find('.sidebar .btn-record').trigger('click')
    await flushPromises()
    expect(wrapper.find('.recording-banner').exists()).toBe(true)
    expect(toastTexts(wrapper)).toContain('开始录制：正常操作一遍，点击顶部胶囊或托盘菜单停止。')
    await navTo(wrapper, '关于')
    expect(shownPage(wrapper)).toBe('about')
    await fake.invoke('stop_recording', {})
    await flushPromises()
    expect(shownPage(wrapper)).toBe('macros')
    expect(wrapper.find('.recording-banner').exists()).toBe(false)
    expect(wrapper.find('.drawer').exists()).toBe(true)
    expect(toastTexts(wrapper)).toContain('录制完成：4 个事件，命名并绑定热键后保存')
  })

  it('a recording with zero events opens no editor', async () => {
    const { wrapper, fake } = await mountApp()
    fake.__emit('record-state', { state: 'recording' })
    await flushPromises()
    expect(wrapper.find('.recording-banner').exists()).toBe(true)
    fake.__emit('recording-finished', { macro: mk('r1', { kind: 'recorded' }), eventCount: 0, passwordSkipped: false })
    await flushPromises()
    expect(wrapper.find('.drawer').exists()).toBe(false)
    expect(wrapper.find('.recording-banner').exists()).toBe(false)
    expect(toastTexts(wrapper)).toEqual(['没有捕获到操作，请重新录制'])
  })

  it('theme "system" follows the colour scheme; a fixed theme does not', async () => {
    const media = installMediaStub(window, 'dark')
    const { wrapper } = await mountApp({ settings: { theme: 'system' } })
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    media.setScheme('light')
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
    await navTo(wrapper, '设置')
    await wrapper.find('.settings-page select').setValue('dark')
    await flushPromises()
    media.setScheme('light')
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    wrapper.unmount()
    mounted.length = 0
    expect(media.listenerCount()).toBe(0)
  })
})

describe('App import', () => {
  const FILE = 'C:\\Users\\demo\\share\\日报.dvx'
  const files = { [FILE]: mk('x', { name: '日报' }) }

  it('ignores a second import while one runs, from any source', async () => {
    const { wrapper, fake } = await mountApp({ importFiles: files, importPath: FILE })
    fake.__hold('import_macro_file')
    fake.__emit('import-file', { path: FILE })
    await flushPromises()
    expect(importButton(wrapper).attributes('disabled')).toBeDefined()
    fake.__emit('import-file', { path: FILE })
    await importButton(wrapper).trigger('click')
    await flushPromises()
    expect(fake.__callsOf('pick_import_path')).toHaveLength(0)
    fake.__release('import_macro_file')
    await flushPromises()
    expect(fake.__callsOf('import_macro_file')).toHaveLength(1)
    expect(wrapper.findAll('.macro-card')).toHaveLength(1)
    expect(toastTexts(wrapper)).toEqual(['已导入「日报」'])
    expect(importButton(wrapper).attributes('disabled')).toBeUndefined()
  })

  it('imports the pending file at start and returns to the library', async () => {
    const { wrapper, fake } = await mountApp({ importFiles: files, pendingImport: FILE })
    expect(fake.__callsOf('import_macro_file')).toEqual([{ cmd: 'import_macro_file', args: { path: FILE } }])
    expect(wrapper.findAll('.macro-card')).toHaveLength(1)
    expect(fake.__callsOf('get_app_info')).toHaveLength(2)
  })

  it('a failed import shows the error text and frees the button', async () => {
    const { wrapper } = await mountApp({ importPath: 'C:\\bad.dvx' })
    await importButton(wrapper).trigger('click')
    await flushPromises()
    expect(toastTexts(wrapper)).toEqual(['无法读取文件：C:\\bad.dvx'])
    expect(importButton(wrapper).attributes('disabled')).toBeUndefined()
  })
})

describe('App card flows', () => {
  it('a refused enable leaves the switch, the badge and the stored state as they were', async () => {
    const { wrapper, fake } = await mountApp({ macros: [mk('m1', { enabled: true })] })
    fake.__failNext('set_macro_enabled', '数据库锁失败')
    const box = wrapper.find('.macro-card .switch input')
    await box.setValue(false)
    await flushPromises()
    expect(box.element.checked).toBe(true)
    expect(wrapper.find('.macro-card').classes()).not.toContain('disabled')
    expect(toastTexts(wrapper)).toEqual(['数据库锁失败'])
    // an accepted change shows the new state
    await box.setValue(false)
    await flushPromises()
    expect(box.element.checked).toBe(false)
    expect(wrapper.find('.macro-card').classes()).toContain('disabled')
    expect(fake.__state.macros[0].enabled).toBe(false)
  })

  it('asks before deleting when confirmDelete is on, and not when it is off', async () => {
    const { wrapper, fake } = await mountApp({ macros: [mk('m1', { name: '日报' })] })
    window.confirm.mockReturnValueOnce(false)
    await wrapper.find('.icon-btn.danger').trigger('click')
    await flushPromises()
    expect(window.confirm).toHaveBeenCalledWith('确定删除「日报」？此操作不可撤销。')
    expect(fake.__callsOf('delete_macro')).toHaveLength(0)
    await wrapper.find('.icon-btn.danger').trigger('click')
    await flushPromises()
    expect(wrapper.findAll('.macro-card')).toHaveLength(0)
    expect(toastTexts(wrapper)).toEqual(['宏已删除'])

    const second = await mountApp({ macros: [mk('m2')], settings: { confirmDelete: false } })
    window.confirm.mockClear()
    await second.wrapper.find('.icon-btn.danger').trigger('click')
    await flushPromises()
    expect(window.confirm).not.toHaveBeenCalled()
    expect(second.fake.__callsOf('delete_macro')).toHaveLength(1)
  })

  it('offers a sanitised file name for export; a cancelled dialog shows nothing', async () => {
    const { wrapper, fake } = await mountApp({ macros: [mk('m1', { name: 'a/b:c' })], savePath: null })
    await wrapper.find('[title="分享"]').trigger('click')
    await flushPromises()
    expect(fake.__callsOf('pick_save_path')).toEqual([{ cmd: 'pick_save_path', args: { defaultName: 'a_b_c.dvx' } }])
    expect(fake.__callsOf('export_macro')).toHaveLength(0)
    expect(toastTexts(wrapper)).toEqual([])
    fake.__state.savePath = 'D:\\out\\a_b_c.dvx'
    await wrapper.find('[title="分享"]').trigger('click')
    await flushPromises()
    expect(fake.__callsOf('export_macro')).toEqual([{ cmd: 'export_macro', args: { id: 'm1', path: 'D:\\out\\a_b_c.dvx' } }])
    expect(toastTexts(wrapper)).toEqual(['已导出：D:\\out\\a_b_c.dvx'])
  })

  it('duplicates to the end of the list', async () => {
    const { wrapper } = await mountApp({ macros: [mk('m1', { name: '日报', hotkey: 'F8' }), mk('m2')] })
    await cardByName(wrapper, '日报').find('[title="复制"]').trigger('click')
    await flushPromises()
    expect(wrapper.findAll('.macro-card h3').map((h) => h.text())).toEqual(['日报', 'M2', '日报 副本'])
    expect(toastTexts(wrapper)).toEqual(['已复制为「日报 副本」'])
  })

  it('names and paths from outside stay text', async () => {
    const evil = '<b id="x">粗</b>'
    const { wrapper } = await mountApp({
      macros: [mk('m1', { name: evil, condition: { processContains: '<i>p</i>', titleContains: '' } })],
    })
    expect(wrapper.find('#x').exists()).toBe(false)
    expect(wrapper.find('.macro-card h3').text()).toBe(evil)
    expect(wrapper.find('.meta-item').text()).toBe('进程 <i>p</i>')
  })
})

describe('App library view', () => {
  const LIB = [mk('m1', { name: '打开工单', hotkey: 'Ctrl+KeyG' }), mk('m2', { name: '日报', condition: { processContains: ' ', titleContains: '' } })]

  it('searches, filters and counts; no match and an empty library read differently', async () => {
    const { wrapper } = await mountApp({ macros: LIB })
    expect(wrapper.find('.toolbar-count').text()).toBe('2 个全部')
    await wrapper.find('.search input').setValue('ctrl + g')
    expect(wrapper.findAll('.macro-card h3').map((h) => h.text())).toEqual(['打开工单'])
    await wrapper.find('.search-clear').trigger('click')
    expect(wrapper.find('.search-clear').exists()).toBe(false)
    const chips = wrapper.findAll('.filters .chip')
    expect(chips.map((c) => c.text())).toEqual(['全部', '录制', '编排', '条件'])
    await chips[3].trigger('click')
    expect(wrapper.find('.toolbar-count').text()).toBe('0 个条件')
    expect(wrapper.find('.empty-state h3').text()).toBe('没有匹配的宏')
    expect(wrapper.findAll('.stat strong').map((s) => s.text())).toEqual(['2', '2', '0', '0'])
  })
})

describe('App saves from the editor', () => {
  const saveButton = (w) => w.findAll('.drawer-foot button').find((b) => b.text() === '保存宏' || b.text() === '保存中…')
  const leave = {
    '取消': (w) => w.findAll('.drawer-foot button').find((b) => b.text() === '取消').trigger('click'),
    'the close button': (w) => w.find('.drawer-head .icon-btn').trigger('click'),
    'the backdrop': async (w) => {
      await w.find('.drawer-backdrop').trigger('pointerdown')
      await w.find('.drawer-backdrop').trigger('click')
    },
  }

  it.each(Object.keys(leave))('a new macro saved while the user leaves by %s still reaches the library', async (way) => {
    const { wrapper, fake } = await mountApp({ macros: [mk('a')] })
    await wrapper.findAll('.head-actions button').find((b) => b.text().includes('新建宏')).trigger('click')
    await flushPromises()
    await wrapper.find('.drawer input[maxlength="80"]').setValue('刚存的宏')
    fake.__hold('save_macro')
    await saveButton(wrapper).trigger('click')
    await leave[way](wrapper)
    expect(wrapper.find('.drawer').exists()).toBe(false)
    fake.__release('save_macro')
    await flushPromises()
    expect(wrapper.findAll('.macro-card h3').map((h) => h.text())).toEqual(['A', '刚存的宏'])
    expect(wrapper.find('.nav-count').text()).toBe('2')
  })

  it('an edit saved while the user leaves shows the stored version', async () => {
    const { wrapper, fake } = await mountApp({ macros: [mk('a'), mk('b')] })
    await cardByName(wrapper, 'B').find('button[title="编辑"]').trigger('click')
    await wrapper.find('.drawer input[maxlength="80"]').setValue('  改名后  ')
    fake.__hold('save_macro')
    await saveButton(wrapper).trigger('click')
    await leave['取消'](wrapper)
    fake.__release('save_macro')
    await flushPromises()
    expect(wrapper.findAll('.macro-card h3').map((h) => h.text())).toEqual(['A', '改名后'])
  })

  it.each([
    ['a save', null],
    ['a refused save', '热键已被「A」占用'],
  ])('%s answering after a recording was handed over leaves the recording open', async (_what, refusal) => {
    const { wrapper, fake } = await mountApp({ macros: [mk('a'), mk('b')] })
    await cardByName(wrapper, 'B').find('button[title="编辑"]').trigger('click')
    await wrapper.find('.drawer input[maxlength="80"]').setValue('改名后')
    if (refusal) fake.__failNext('save_macro', refusal)
    fake.__hold('save_macro')
    await saveButton(wrapper).trigger('click')
    fake.__emit('recording-finished', { macro: mk('r1', { name: '', kind: 'recorded', actions: [] }), eventCount: 3, passwordSkipped: false })
    await flushPromises()
    expect(wrapper.find('.drawer h2').text()).toBe('未命名宏')
    fake.__release('save_macro')
    await flushPromises()
    // the recording is still open, untouched by the old answer
    expect(wrapper.find('.drawer').exists()).toBe(true)
    expect(wrapper.find('.drawer h2').text()).toBe('未命名宏')
    expect(wrapper.find('.drawer-error').exists()).toBe(false)
    expect(saveButton(wrapper).text()).toBe('保存宏')
    expect(saveButton(wrapper).attributes('disabled')).toBeUndefined()
    expect(wrapper.findAll('.macro-card h3').map((h) => h.text())).toEqual(refusal ? ['A', 'B'] : ['A', '改名后'])
  })
})

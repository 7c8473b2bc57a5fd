import { describe, it, expect, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { ref } from 'vue'
import EditorPanel from '../../src/components/EditorPanel.vue'
import { useLibrary, LIBRARY_KEY } from '../../src/composables/useLibrary.js'
import { DEFAULT_SETTINGS } from '../../src/library.js'

function macro(over = {}) {
  return {
    id: 'm19a0000000001',
    name: '打开工单',
    hotkey: 'Ctrl+Alt+KeyW',
    enabled: true,
    kind: 'steps',
    actions: [{ type: 'delay', ms: 300 }],
    condition: null,
    createdAt: 1700000000000,
    updatedAt: 1700000000000,
    sortOrder: 1700000000000,
    ...over,
  }
}

function recorded(count) {
  const events = Array.from({ length: count }, (_, i) => ({ kind: 'key', delayMs: 10, vk: 65, down: i % 2 === 0 }))
  return macro({ kind: 'recorded', actions: [{ type: 'recorded', events }] })
}

const mounted = []
// The editor saves through the main window's library; `saved` is that
// library's list, which starts empty and takes each stored macro.
function mountEditor(mac, props = {}) {
  const library = useLibrary({
    pushToast: () => {},
    settings: ref({ ...DEFAULT_SETTINGS }),
    refreshAppInfo: () => {},
    openEditor: () => {},
    showLibrary: () => {},
  })
  const wrapper = mount(EditorPanel, {
    props: { modelValue: mac, isNew: false, ...props },
    global: { provide: { [LIBRARY_KEY]: library } },
    attachTo: document.body,
  })
  wrapper.saved = library.macroList.value
  mounted.push(wrapper)
  return wrapper
}
afterEach(() => {
  while (mounted.length) mounted.pop().unmount()
})

const fake = () => window.__drovanel
const conditionSwitch = (w) => w.find('input.condition-switch')
const button = (w, label) => w.findAll('button').find((b) => b.text().includes(label))
const lastSaved = () => fake().__callsOf('save_macro').at(-1).args.mac

describe('EditorPanel condition switch', () => {
  it('blank condition saved with the switch on reopens with the switch off', async () => {
    const w = mountEditor(macro())
    expect(conditionSwitch(w).element.checked).toBe(false)
    expect(w.find('.condition-actions').exists()).toBe(false)
    await conditionSwitch(w).setValue(true)
    const fields = w.findAll('.field-row input')
    expect(fields.map((f) => f.element.value)).toEqual(['', ''])
    // process names here carry no .exe
    expect(fields.map((f) => f.attributes('placeholder'))).toEqual(['例如 firefox', '例如 工单系统'])
    await button(w, '保存宏').trigger('click')
    await flushPromises()
    expect(lastSaved().condition).toEqual({ titleContains: '', processContains: '' })

    const stored = w.saved[0]
    const again = mountEditor(stored)
    expect(conditionSwitch(again).element.checked).toBe(false)
  })

  it('off and on again empties the fields; off sends no condition', async () => {
    const w = mountEditor(macro({ condition: { titleContains: '工单系统', processContains: '  ' } }))
    expect(conditionSwitch(w).element.checked).toBe(true)
    const fields = () => w.findAll('.field-row input')
    expect(fields().map((f) => f.element.value)).toEqual(['  ', '工单系统'])
    await conditionSwitch(w).setValue(false)
    await conditionSwitch(w).setValue(true)
    expect(fields().map((f) => f.element.value)).toEqual(['', ''])
    await conditionSwitch(w).setValue(false)
    await button(w, '保存宏').trigger('click')
    await flushPromises()
    expect(lastSaved().condition).toBeNull()
  })

  it('takes the foreground window and tests the condition as typed', async () => {
    const w = mountEditor(macro({ condition: { titleContains: 'x', processContains: 'y' } }))
    await button(w, '取当前窗口').trigger('click')
    await flushPromises()
    const fields = w.findAll('.field-row input')
    expect(fields.map((f) => f.element.value)).toEqual(['notepad.exe', '无标题 - 记事本'])

    fake().__state.conditionResult = false
    await button(w, '测试条件').trigger('click')
    await flushPromises()
    expect(fake().__callsOf('condition_matches')[0].args.condition).toEqual({ titleContains: '无标题 - 记事本', processContains: 'notepad.exe' })
    expect(w.find('.condition-actions').text()).toContain('当前窗口不满足')
    // typing keeps the result; the switch forgets it
    await fields[0].setValue('other.exe')
    expect(w.find('.condition-actions').text()).toContain('当前窗口不满足')

    fake().__failNext('condition_matches', '无法读取前台窗口')
    await button(w, '测试条件').trigger('click')
    await flushPromises()
    expect(w.emitted('toast')).toEqual([['error', '无法读取前台窗口']])
    expect(button(w, '测试条件').attributes('disabled')).toBeUndefined()
  })

  it('shows 检测中… and blocks a second test while one runs', async () => {
    const w = mountEditor(macro({ condition: { titleContains: 'a', processContains: '' } }))
    fake().__hold('condition_matches')
    await button(w, '测试条件').trigger('click')
    await flushPromises()
    expect(button(w, '检测中…').attributes('disabled')).toBeDefined()
    fake().__release('condition_matches')
    await flushPromises()
    expect(w.find('.ok-text').text()).toBe('当前窗口满足')
  })
})

describe('EditorPanel saving', () => {
  it('refuses a blank name locally and sends an untrimmed name as typed', async () => {
    const w = mountEditor(macro())
    await w.find('input[maxlength="80"]').setValue('   ')
    await button(w, '保存宏').trigger('click')
    expect(w.find('.drawer-error').text()).toBe('请填写宏名称')
    expect(fake().__callsOf('save_macro')).toHaveLength(0)

    await w.find('input[maxlength="80"]').setValue('  报表  ')
    await button(w, '保存宏').trigger('click')
    await flushPromises()
    expect(lastSaved().name).toBe('  报表  ')
    expect(lastSaved().createdAt).toBe(1700000000000)
    expect(w.saved[0].name).toBe('报表')
  })

  it.each([
    ['保存宏', '宏已保存', true, 0],
    ['保存并试运行', '已保存，开始试运行', false, 1],
  ])('%s', async (label, toast, closes, runs) => {
    fake().__state.macros.push(macro())
    const w = mountEditor(macro())
    await button(w, label).trigger('click')
    await flushPromises()
    expect(w.saved).toHaveLength(1)
    expect(w.emitted('toast')).toEqual([['success', toast]])
    expect(!!w.emitted('close')).toBe(closes)
    expect(fake().__callsOf('run_macro').map((c) => c.args)).toEqual(runs ? [{ id: 'm19a0000000001' }] : [])
  })

  it('a refusal stays in the foot and both save buttons are usable again', async () => {
    fake().__state.macros.push(macro({ id: 'mother', name: '另一个' }))
    const w = mountEditor(macro({ id: 'mnew' }), { isNew: true })
    expect(w.find('.eyebrow').text()).toBe('新建宏')
    fake().__hold('save_macro')
    await button(w, '保存宏').trigger('click')
    expect(button(w, '保存中…').attributes('disabled')).toBeDefined()
    expect(button(w, '保存并试运行').attributes('disabled')).toBeDefined()
    fake().__release('save_macro')
    await flushPromises()
    expect(w.find('.drawer-error').text()).toBe('热键已被「另一个」占用')
    expect(w.emitted('close')).toBeUndefined()
    expect(button(w, '保存宏').attributes('disabled')).toBeUndefined()
    expect(button(w, '保存并试运行').attributes('disabled')).toBeUndefined()
  })

  it('a failed test run shows its error after the success toast', async () => {
    const w = mountEditor(macro())
    fake().__failNext('run_macro', '宏不存在')
    await button(w, '保存并试运行').trigger('click')
    await flushPromises()
    expect(w.emitted('toast')).toEqual([['success', '已保存，开始试运行']])
    expect(w.find('.drawer-error').text()).toBe('宏不存在')
  })

  it('edits a private copy: nothing reaches the received macro', async () => {
    const original = macro()
    const w = mountEditor(original)
    await w.find('input[maxlength="80"]').setValue('改名')
    await button(w, '添加').trigger('click')
    expect(original.name).toBe('打开工单')
    expect(original.actions).toHaveLength(1)
    expect(w.find('h2').text()).toBe('改名')
    await w.find('input[maxlength="80"]').setValue('')
    expect(w.find('h2').text()).toBe('未命名宏')
  })
})

describe('EditorPanel recorded macros', () => {
  it.each([
    [120, 80, '还有 40 个事件…'],
    [80, 80, null],
    [0, 0, null],
  ])('%i events show %i rows', (count, rows, more) => {
    const w = mountEditor(recorded(count))
    expect(w.findAll('.event-row')).toHaveLength(rows)
    const moreLine = w.find('.event-more')
    if (more) expect(moreLine.text()).toBe(more)
    else expect(moreLine.exists()).toBe(false)
    if (rows) {
      const last = w.findAll('.event-row').at(-1)
      expect(last.find('.event-index').text()).toBe(String(rows))
      expect(last.find('.event-wait').text()).toBe('+10ms')
    }
  })

  it('shows counts, no add button and read-only cards, while the rest stays editable', async () => {
    const w = mountEditor(recorded(3))
    expect(w.find('.badge-record').text()).toBe('3 事件 · 0.0 秒')
    expect(w.find('.event-label').text()).toBe('按下 A')
    expect(button(w, '添加')).toBeUndefined()
    expect(w.find('.action-body').exists()).toBe(false)
    expect(w.find('.add-action').exists()).toBe(false)
    await w.find('input[maxlength="80"]').setValue('录制 1')
    await button(w, '保存宏').trigger('click')
    await flushPromises()
    expect(lastSaved().name).toBe('录制 1')
    expect(lastSaved().actions[0].events).toHaveLength(3)
  })

  it('without a recorded action shows zero events and an empty list', () => {
    const w = mountEditor(macro({ kind: 'recorded', actions: [] }))
    expect(w.find('.recorded-stats').text()).toContain('0事件')
    expect(w.find('.recorded-stats').text()).toContain('0.0s')
    expect(w.findAll('.event-row')).toHaveLength(0)
  })
})

describe('EditorPanel closing', () => {
  it('closes on a click on the backdrop, not on a click inside the drawer', async () => {
    const w = mountEditor(macro())
    await w.find('.drawer-body').trigger('pointerdown')
    await w.find('.drawer-body').trigger('click')
    expect(w.emitted('close')).toBeUndefined()
    await w.find('.drawer-backdrop').trigger('pointerdown')
    await w.find('.drawer-backdrop').trigger('click')
    expect(w.emitted('close')).toHaveLength(1)
  })

  it('a selection started in the drawer and released on the backdrop keeps it open', async () => {
    const w = mountEditor(macro())
    await w.find('input[maxlength="80"]').trigger('pointerdown')
    // the browser fires the click on the common ancestor: the backdrop
    await w.find('.drawer-backdrop').trigger('click')
    expect(w.emitted('close')).toBeUndefined()
  })

  it('shows names, paths and errors from outside as text', async () => {
    const tag = '<img src=x onerror="window.__pwned=1">'
    const w = mountEditor(macro({ name: tag, actions: [{ type: 'launch', path: 'C:\\' + tag, args: '' }] }))
    expect(w.find('h2').text()).toBe(tag)
    expect(w.find('img').exists()).toBe(false)
    fake().__failNext('save_macro', '<b>拒绝</b>')
    await button(w, '保存宏').trigger('click')
    await flushPromises()
    expect(w.find('.drawer-error').text()).toBe('<b>拒绝</b>')
    expect(w.find('.drawer-error b').exists()).toBe(false)
  })

  it('a test run answering after a hand-over goes to the library only, not to the new macro', async () => {
    fake().__state.macros.push(macro())
    const w = mountEditor(macro())
    fake().__hold('save_macro')
    await button(w, '保存并试运行').trigger('click')
    await w.setProps({ modelValue: recorded(2) })
    fake().__release('save_macro')
    await flushPromises()
    expect(w.saved.map((m) => m.id)).toEqual(['m19a0000000001'])
    expect(fake().__callsOf('run_macro')).toEqual([])
    expect(w.emitted('toast')).toBeUndefined()
    expect(w.emitted('close')).toBeUndefined()
    expect(w.findAll('.event-row')).toHaveLength(2)
  })

  it('a new macro handed over starts again from it', async () => {
    const w = mountEditor(macro())
    await w.find('input[maxlength="80"]').setValue('未保存的改动')
    await w.setProps({ modelValue: recorded(2) })
    expect(w.find('input[maxlength="80"]').element.value).toBe('打开工单')
    expect(w.findAll('.event-row')).toHaveLength(2)
  })
})

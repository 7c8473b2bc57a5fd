import { describe, it, expect } from 'vitest'
import { mount } from '@vue/test-utils'
import MacroCard from '../../src/components/MacroCard.vue'

const base = {
  id: 'm1',
  name: '打开工单',
  hotkey: 'Ctrl+Alt+KeyW',
  enabled: true,
  kind: 'steps',
  actions: [{ type: 'launch', path: 'C:\\a.exe', args: '' }, { type: 'delay', ms: 300 }],
  condition: null,
  createdAt: 1,
  updatedAt: Date.now(),
  sortOrder: 1,
}
const card = (over = {}, playing = false) => mount(MacroCard, { props: { macro: { ...base, ...over }, playing } })

describe('MacroCard', () => {
  it('shows avatar hue, key caps, summary, condition and age', () => {
    const w = card()
    expect(w.find('.macro-avatar').attributes('style')).toContain('--h: 218')
    expect(w.findAll('.hotkey-line .kbd.kbd-sm').map((k) => k.text())).toEqual(['Ctrl', 'Alt', 'W'])
    expect(w.find('.macro-summary').text()).toBe('启动程序 → 等待')
    expect(w.findAll('.meta-item').map((m) => m.text())).toEqual(['所有窗口', '刚刚'])
    expect(w.find('.switch').attributes('title')).toBe('禁用')
    expect(w.findAll('.badge')).toHaveLength(0)
  })

  it.each(['', '   '])('hotkey %j reads 未绑定热键 without caps', (hotkey) => {
    const w = card({ hotkey })
    expect(w.findAll('.kbd')).toHaveLength(0)
    expect(w.find('.hotkey-line').text()).toBe('未绑定热键')
  })

  it('a disabled recorded macro shows both badges, 录制 first', () => {
    const w = card({ kind: 'recorded', enabled: false, actions: [{ type: 'recorded', events: [] }] })
    expect(w.findAll('.name-line .badge').map((b) => [b.text(), b.classes().join(' ')])).toEqual([
      ['录制', 'badge badge-record'],
      ['已禁用', 'badge badge-muted'],
    ])
    expect(w.classes()).toContain('disabled')
    expect(w.find('.macro-avatar').classes()).toContain('recorded')
    expect(w.find('.switch').attributes('title')).toBe('启用')
  })

  it('emits each tool event and run or stop by the playing flag', async () => {
    const w = card()
    for (const title of ['编辑', '复制', '分享', '删除']) await w.find(`[title="${title}"]`).trigger('click')
    await w.find('.run-btn').trigger('click')
    expect(Object.keys(w.emitted())).toEqual(expect.arrayContaining(['edit', 'duplicate', 'export', 'delete', 'run']))
    expect(w.emitted('stop')).toBeUndefined()

    const p = card({}, true)
    expect(p.classes()).toContain('playing')
    expect(p.find('.run-btn').classes()).toContain('btn-danger')
    expect(p.find('.run-btn .equalizer').findAll('i')).toHaveLength(3)
    expect(p.find('.run-btn').text()).toBe('停止')
    await p.find('.run-btn').trigger('click')
    expect(p.emitted('stop')).toHaveLength(1)
    expect(p.emitted('run')).toBeUndefined()
  })

  it('toggle emits the new state at once and the box keeps showing the stored state', async () => {
    const w = card({ enabled: true })
    const box = w.find('.switch input')
    await box.setValue(false)
    expect(w.emitted('toggle')).toEqual([[false]])
    expect(box.element.checked).toBe(true)
    await w.setProps({ macro: { ...base, enabled: false } })
    expect(box.element.checked).toBe(false)
  })
})

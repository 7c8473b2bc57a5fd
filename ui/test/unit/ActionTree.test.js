import { describe, it, expect, vi, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { reactive, nextTick } from 'vue'
import ActionTree from '../../src/components/ActionTree.vue'

const text = (t) => ({ type: 'text', text: t })
const names = (list) => list.map((a) => a.text)

function mountTree(actions, props = {}) {
  const list = reactive(actions)
  const wrapper = mount(ActionTree, { props: { actions: list, ...props }, attachTo: document.body })
  mounted.push(wrapper)
  return { wrapper, list }
}
const mounted = []
afterEach(() => {
  while (mounted.length) mounted.pop().unmount()
  vi.useRealTimers()
})

// Top-level cards only (nested trees have their own .action-tree).
const cards = (wrapper) => wrapper.findAll(':scope > .action-card')
const tool = (card, title) => card.find(`.action-head button[title="${title}"]`)

// jsdom has no DataTransfer; the handlers accept its absence.
async function dragTo(wrapper, fromCard, toCard) {
  await fromCard.find('.drag-handle').trigger('dragstart')
  await toCard.trigger('dragover')
  await toCard.trigger('drop')
  await fromCard.find('.drag-handle').trigger('dragend')
}

describe('ActionTree moves', () => {
  it.each([
    ['A onto C', 0, 2, ['B', 'C', 'A', 'D']],
    ['D onto B', 3, 1, ['A', 'D', 'B', 'C']],
    ['B onto B', 1, 1, ['A', 'B', 'C', 'D']],
  ])('drag %s', async (_what, from, to, expected) => {
    const { wrapper, list } = mountTree(['A', 'B', 'C', 'D'].map(text))
    const c = cards(wrapper)
    await dragTo(wrapper, c[from], c[to])
    expect(names(list)).toEqual(expected)
  })

  it('up/down buttons move by one and are disabled at the ends', async () => {
    const { wrapper, list } = mountTree(['A', 'B', 'C'].map(text))
    let c = cards(wrapper)
    expect(tool(c[0], '上移').attributes('disabled')).toBeDefined()
    expect(tool(c[2], '下移').attributes('disabled')).toBeDefined()
    await tool(c[1], '上移').trigger('click')
    expect(names(list)).toEqual(['B', 'A', 'C'])
    c = cards(wrapper)
    await tool(c[1], '下移').trigger('click')
    expect(names(list)).toEqual(['B', 'C', 'A'])
    await tool(cards(wrapper)[0], '删除').trigger('click')
    expect(names(list)).toEqual(['C', 'A'])
  })

  it('a one-card list has both move buttons disabled', () => {
    const { wrapper } = mountTree([text('A')])
    const c = cards(wrapper)[0]
    expect(tool(c, '上移').attributes('disabled')).toBeDefined()
    expect(tool(c, '下移').attributes('disabled')).toBeDefined()
  })

  it('never moves an action between a loop body and its parent list', async () => {
    const { wrapper, list } = mountTree([
      text('A'),
      { type: 'loop', count: 2, actions: [text('x'), text('y')] },
      text('C'),
    ])
    const top = cards(wrapper)
    const inner = wrapper.findAll('.nested-box .action-card')
    expect(inner).toHaveLength(2)
    expect(inner[0].classes()).toContain('nested')

    await dragTo(wrapper, inner[0], top[2]) // body -> parent
    await dragTo(wrapper, top[0], inner[1]) // parent -> body
    expect(names(list)).toEqual(['A', undefined, 'C'])
    expect(names(list[1].actions)).toEqual(['x', 'y'])

    // inside the body a move works and stays inside
    await dragTo(wrapper, inner[1], inner[0])
    expect(names(list[1].actions)).toEqual(['y', 'x'])
    expect(list).toHaveLength(3)
  })

  it('an abandoned drag leaves no index behind for a later drop', async () => {
    const { wrapper, list } = mountTree([
      text('A'),
      text('B'),
      { type: 'loop', count: 2, actions: [text('x')] },
    ])
    const top = cards(wrapper)
    // drag of A released outside any card
    await top[0].find('.drag-handle').trigger('dragstart')
    await top[0].find('.drag-handle').trigger('dragend')
    // a body action dropped on a parent card must not move A
    const inner = wrapper.find('.nested-box .action-card')
    await dragTo(wrapper, inner, top[1])
    expect(names(list.slice(0, 2))).toEqual(['A', 'B'])
  })
})

describe('ActionTree editing', () => {
  it.each([
    ['等待', 'delay', '500 ms'],
    ['模拟按键', 'key', 'Ctrl + V'],
    ['循环', 'loop', '3 次 · 0 个动作'],
  ])('adding %s appends its default', async (label, type, summary) => {
    const { wrapper, list } = mountTree([])
    await wrapper.find('.add-action').trigger('click')
    const items = wrapper.findAll('.add-menu-item')
    expect(items.map((i) => i.find('strong').text())).toEqual([
      '启动程序', '打开网址', '输入文本', '模拟按键', '等待', '鼠标点击', '滚轮', '变量', '循环',
    ])
    await items.find((i) => i.find('strong').text() === label).trigger('click')
    expect(list.map((a) => a.type)).toEqual([type])
    expect(wrapper.find('.add-menu').exists()).toBe(false)
    expect(wrapper.find('.action-title').text()).toContain(summary)
  })

  it('a program path is asked for with a path of this desktop', () => {
    const { wrapper } = mountTree([{ type: 'launch', path: '', args: '' }])
    expect(wrapper.find('.action-body input[type="text"]').attributes('placeholder')).toBe('/usr/bin/app')
  })

  it('the menu backdrop closes the menu without adding', async () => {
    const { wrapper, list } = mountTree([])
    await wrapper.find('.add-action').trigger('click')
    await wrapper.find('.menu-backdrop').trigger('click')
    expect(wrapper.find('.add-menu').exists()).toBe(false)
    expect(list).toHaveLength(0)
  })

  it('a type change drops the old values, nested actions included', async () => {
    const { wrapper, list } = mountTree([{ type: 'loop', count: 7, actions: [text('x')] }])
    const select = () => cards(wrapper)[0].find('.action-body select')
    await select().setValue('delay')
    expect(list[0]).toEqual({ type: 'delay', ms: 500 })
    await select().setValue('loop')
    expect(list[0]).toEqual({ type: 'loop', count: 3, actions: [] })
  })

  it('an action outside the menu types shows no chosen type and can be replaced', async () => {
    const { wrapper, list } = mountTree([{ type: 'recorded', events: [{ kind: 'wheel', delta: 1, delayMs: 0 }] }])
    const select = cards(wrapper)[0].find('.action-body select')
    expect(select.element.selectedIndex).toBe(-1)
    expect(wrapper.find('.recorded-box').text()).toContain('1 个事件')
    await select.setValue('text')
    expect(list[0]).toEqual({ type: 'text', text: '' })
  })

  it('number fields store numbers, or the empty text when emptied', async () => {
    const { wrapper, list } = mountTree([{ type: 'delay', ms: 500 }])
    const input = wrapper.find('input[type="number"]')
    await input.setValue('1250')
    expect(list[0].ms).toBe(1250)
    await input.setValue('')
    expect(list[0].ms).toBe('')
    expect(wrapper.find('.action-title').text()).toContain(' ms')
    const chips = wrapper.findAll('.chip')
    expect(chips.map((c) => c.text())).toEqual(['100 ms', '300 ms', '500 ms', '1000 ms', '2000 ms'])
    await chips[3].trigger('click')
    expect(list[0].ms).toBe(1000)
  })

  it('wheel directions are taken as numbers', async () => {
    const { wrapper, list } = mountTree([{ type: 'wheel', delta: -120 }])
    const selects = wrapper.findAll('.action-body select')
    await selects[1].setValue('600')
    expect(list[0].delta).toBe(600)
  })

  it('browse sets the path, a cancelled dialog keeps it', async () => {
    const { wrapper, list } = mountTree([{ type: 'launch', path: 'C:\\old.exe', args: '' }])
    window.__drovanel.__state.programPath = null
    const browse = wrapper.findAll('button').find((b) => b.text() === '浏览')
    await browse.trigger('click')
    await flushPromises()
    expect(list[0].path).toBe('C:\\old.exe')
    window.__drovanel.__state.programPath = 'D:\\tools\\new.exe'
    await browse.trigger('click')
    await flushPromises()
    expect(list[0].path).toBe('D:\\tools\\new.exe')
  })

  it('a loop inside a loop has its own add button', async () => {
    const { wrapper, list } = mountTree([
      { type: 'loop', count: 2, actions: [{ type: 'loop', count: 2, actions: [] }] },
    ])
    const adds = wrapper.findAll('.add-action')
    expect(adds).toHaveLength(3)
    expect(wrapper.findAll('.action-card.nested')).toHaveLength(1)
    // document order: innermost list first, the top list's button last
    await adds[0].trigger('click')
    await wrapper.find('.add-menu .add-menu-item').trigger('click')
    expect(list[0].actions[0].actions.map((a) => a.type)).toEqual(['launch'])
  })
})

describe('ActionTree cursor pick', () => {
  const mouse = (x) => ({ type: 'mouse', x, y: x, button: 'left', click: 'single' })
  const pickButtons = (wrapper) => wrapper.findAll('button.pick-btn')

  it('writes only into the action it started on, even after the list changed', async () => {
    vi.useFakeTimers()
    const { wrapper, list } = mountTree([mouse(1), mouse(2), text('T')])
    window.__drovanel.__state.cursor = [800, 450]
    const second = list[1]
    await pickButtons(wrapper)[1].trigger('click')
    expect(pickButtons(wrapper).map((b) => b.attributes('disabled') !== undefined)).toEqual([false, true])
    expect(pickButtons(wrapper)[1].text()).toBe('请把鼠标移到目标位置…')

    // the picked card moves up during the countdown
    await tool(cards(wrapper)[1], '上移').trigger('click')
    expect(list[0]).toBe(second)

    await vi.advanceTimersByTimeAsync(3000)
    await flushPromises()
    expect(list.map((a) => [a.x, a.y])).toEqual([[800, 450], [1, 1], [undefined, undefined]])
    expect(pickButtons(wrapper).map((b) => b.text())).toEqual(['3 秒后取当前鼠标位置', '3 秒后取当前鼠标位置'])
  })

  it('waits the full three seconds, and a failure re-enables the button', async () => {
    vi.useFakeTimers()
    const { wrapper, list } = mountTree([mouse(5)])
    window.__drovanel.__failNext('get_cursor_position', '无法读取光标位置')
    await pickButtons(wrapper)[0].trigger('click')
    await vi.advanceTimersByTimeAsync(2999)
    expect(window.__drovanel.__callsOf('get_cursor_position')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    await flushPromises()
    expect(window.__drovanel.__callsOf('get_cursor_position')).toHaveLength(1)
    expect([list[0].x, list[0].y]).toEqual([5, 5])
    expect(pickButtons(wrapper)[0].attributes('disabled')).toBeUndefined()
  })
})

describe('ActionTree read-only', () => {
  it('shows no bodies, no add button, disabled tools, and ignores drops', async () => {
    const { wrapper, list } = mountTree([text('A'), text('B')], { disabled: true })
    expect(wrapper.find('.action-body').exists()).toBe(false)
    expect(wrapper.find('.add-action').exists()).toBe(false)
    expect(wrapper.findAll('.recorded-box.compact')).toHaveLength(2)
    for (const card of cards(wrapper)) {
      expect(card.classes()).toContain('disabled')
      for (const t of ['上移', '下移', '删除']) expect(tool(card, t).attributes('disabled')).toBeDefined()
    }
    const c = cards(wrapper)
    await dragTo(wrapper, c[0], c[1])
    expect(names(list)).toEqual(['A', 'B'])
    await nextTick()
  })
})

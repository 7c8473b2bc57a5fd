import { describe, it, expect } from 'vitest'
import { mount } from '@vue/test-utils'
import Icon from '../../src/components/Icon.vue'
import { ICONS } from '../../src/icons.js'

const NAMES = `keyboard play stop record plus search settings info edit copy trash share lock unlock check x
chevronRight chevronDown grip up down app globe type command clock mouse scroll repeat braces monitor shield key
zap folder refresh sparkles download upload external alert timer dots list arrowRight wand text power`.split(/\s+/)

describe('Icon', () => {
  it('has a drawing for each of the 48 names and no others', () => {
    expect(NAMES).toHaveLength(48)
    expect(Object.keys(ICONS).sort()).toEqual([...NAMES].sort())
    for (const name of NAMES) {
      expect(ICONS[name].length).toBeGreaterThan(0)
      for (const d of ICONS[name]) expect(d).toMatch(/^M[-\d. ,a-zA-Z]+$/)
    }
  })

  it('draws an outline of 18 px by default, hidden from assistive technology', () => {
    const svg = mount(Icon, { props: { name: 'trash' } }).find('svg')
    expect(svg.attributes()).toMatchObject({
      width: '18',
      height: '18',
      viewBox: '0 0 24 24',
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': '1.8',
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
      'aria-hidden': 'true',
    })
    expect(svg.findAll('path').map((p) => p.attributes('d'))).toEqual(ICONS.trash)
  })

  it.each(['nope', '', 'constructor', '__proto__'])('an unknown name %j draws the keyboard', (name) => {
    const w = mount(Icon, { props: { name, size: 13, stroke: 2 } })
    expect(w.findAll('path').map((p) => p.attributes('d'))).toEqual(ICONS.keyboard)
    expect(w.find('svg').attributes('width')).toBe('13')
    expect(w.find('svg').attributes('stroke-width')).toBe('2')
  })
})

import { describe, it, expect } from 'vitest'
import { isRecorderPage, installContextMenuRule } from '../../src/startup.js'

describe('isRecorderPage', () => {
  it.each([
    ['', false],
    ['#/', false],
    ['#/recorder', true],
    ['#/recorder?x=1', true],
    ['#/recorderish', true],
    ['#recorder', false],
    ['#/Recorder', false],
  ])('%j -> %s', (hash, expected) => {
    expect(isRecorderPage(hash)).toBe(expected)
  })
})

describe('context menu rule', () => {
  function fire(target) {
    const evt = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    target.dispatchEvent(evt)
    return evt.defaultPrevented
  }

  it('cancels the menu outside text fields and code, keeps it inside', () => {
    document.body.innerHTML = `
      <div class="macro-card"><button id="btn">运行</button><span id="span">x</span></div>
      <label class="search"><input id="search"></label>
      <textarea id="ta"></textarea>
      <div class="data-path"><code id="code"><b id="inner">C:\\data</b></code></div>`
    const remove = installContextMenuRule(window)
    try {
      const $ = (id) => document.getElementById(id)
      expect(fire($('btn'))).toBe(true)
      expect(fire($('span'))).toBe(true)
      expect(fire(document.body)).toBe(true)
      expect(fire($('search'))).toBe(false)
      expect(fire($('ta'))).toBe(false)
      expect(fire($('code'))).toBe(false)
      expect(fire($('inner'))).toBe(false)
    } finally {
      remove()
      document.body.innerHTML = ''
    }
  })
})

// A playback stopped from the tray in the middle: a recorded macro holds Shift across a long
// pause; the tray's stop ends it within the pause, the rest never plays and Shift is up again.
import { describe, after } from 'node:test'
import assert from 'node:assert/strict'
import { Key } from 'selenium-webdriver'
import {
  By, makeHome, startProgram, startClient, xdotool, xkey, pressedKeys, waitUntil, sleep,
  tearDown,
} from '../harness.mjs'
import { journey, recordThroughCapsule, setName, captureHotkey, saveEditor, cardNamed } from '../pages.mjs'

const PAUSE_MS = 4000
const home = makeHome('stop')
let app
let client
const step = journey('stop-playback', () => app)

const shiftDowns = () => client.keyDowns().filter((l) => /ks=0xffe1 /.test(l)).length
const shiftUps = () => client.lines.lines.filter((l) => /^key up .*ks=0xffe1 /.test(l)).length

describe('stopping a playback from the tray', () => {
  after(() => tearDown(app, client))

  step('a recording that holds Shift over a long pause', async () => {
    app = await startProgram(home, { env: { DROVANEL_RECORD_INJECTED: '1' } })
    client = await startClient('stop target')
    await recordThroughCapsule(app, client, async () => {
      await xdotool('keydown', 'shift')
      await xdotool('key', 'a')
      await sleep(PAUSE_MS)
      await xdotool('key', 'b')
      await xdotool('keyup', 'shift')
      await waitUntil('the keys at the client', () => client.typed() === 'AB')
    })
    await setName(app, '长按')
    await captureHotkey(app, [Key.CONTROL, Key.ALT, 'l'], 'Ctrl+Alt+L')
    await saveEditor(app)
    await cardNamed(app, '长按')
  })

  step('the tray stops it in the pause, with nothing left pressed', async () => {
    const typed = client.typed().length
    const ups = shiftUps()
    await client.activate()
    await sleep(300)
    await xkey('ctrl+alt+l')
    await waitUntil('the first key', () => client.typed().slice(typed) === 'A')
    const started = Date.now()
    await app.tray('停止回放')
    await app.main()
    const card = await cardNamed(app, '长按')
    await waitUntil('the card to show it stopped', async () => (await card.findElements(By.css('.equalizer'))).length === 0)
    assert.equal(await pressedKeys(), '')
    await waitUntil('Shift released at the client', () => shiftUps() > ups)
    // Past the end of the pause the rest has not played: the stop came within the pause.
    await sleep(Math.max(0, PAUSE_MS + 800 - (Date.now() - started)))
    assert.equal(client.typed().slice(typed), 'A')
    assert.equal(await pressedKeys(), '')
    assert.ok(shiftDowns() >= 2)
    await app.screenshot('stop-playback-end')
  })

  step('quit from the tray', async () => {
    await app.tray('退出')
    assert.equal(await app.exited(), 0)
  })
})

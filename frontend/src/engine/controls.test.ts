import { afterEach, describe, expect, it } from 'vitest'
import { buildCamera, pixelsPerRadianAtCentre } from './camera'
import { Autorotate } from './autorotate'
import { Controls } from './controls'
import { applyViewProps, copyViewState, defaultViewState, zoomFov, type ViewState } from './viewState'

const stage = { width: 1600, height: 900 }

function rig(options: { hit?: boolean } = {}) {
  const element = document.createElement('div')
  document.body.appendChild(element)
  element.getClientRects = () => [{}] as unknown as DOMRectList
  const state: ViewState = copyViewState(defaultViewState(true))
  let clock = 1000
  let motions = 0
  const controls = new Controls({
    element,
    getView: () => state,
    setView: (p) => applyViewProps(state, p),
    getScale: () => pixelsPerRadianAtCentre(buildCamera({ ...state, ...stage })),
    zoomFov: (fov, factor) => zoomFov(fov, factor, state, stage),
    onUserMotion: () => motions++,
    invalidate: () => undefined,
    hitHotspot: () => !!options.hit,
    pressOnContent: () => false,
    now: () => clock,
  })
  const pointer = (type: string, x: number, y = 0, id = 1) =>
    element.dispatchEvent(
      new PointerEvent(type, { pointerId: id, clientX: x, clientY: y, button: 0, pointerType: 'mouse', bubbles: true }),
    )
  return {
    element,
    state,
    controls,
    pointer,
    at: (ms: number) => (clock = ms),
    get motions() {
      return motions
    },
  }
}

const made: Controls[] = []
afterEach(() => {
  for (const c of made.splice(0)) c.dispose()
  document.body.innerHTML = ''
})

function tracked(r: ReturnType<typeof rig>) {
  made.push(r.controls)
  return r
}

describe('drag and inertia', () => {
  it('the picture follows the pointer: dragging right by one radian of pixels turns left by a radian', () => {
    const r = tracked(rig())
    const scale = pixelsPerRadianAtCentre(buildCamera({ ...r.state, ...stage }))
    r.pointer('pointerdown', 100, 100)
    r.pointer('pointermove', 100 + scale * (Math.PI / 6), 100 - scale * (Math.PI / 18))
    expect(r.state.yaw).toBeCloseTo(-30, 9)
    expect(r.state.pitch).toBeCloseTo(10, 9)
    expect(r.motions).toBe(1)
  })

  it('a fling keeps 45% of the release speed and decays exponentially', () => {
    const r = tracked(rig())
    const scale = pixelsPerRadianAtCentre(buildCamera({ ...r.state, ...stage }))
    const px = (deg: number) => (deg * Math.PI * scale) / 180
    r.at(1000)
    r.pointer('pointerdown', 0)
    r.at(1100)
    r.pointer('pointermove', -px(10))
    r.at(1180)
    r.pointer('pointermove', -px(50))
    r.at(1190)
    r.pointer('pointerup', -px(50))
    // oldest kept sample at 1100 (within 100 ms of the release), 40 degrees in 80 ms
    expect(r.controls.inertia.yaw).toBeCloseTo((40 / 0.08) * 0.45, 6)
    const yaw = r.state.yaw
    r.controls.update(0.1)
    expect(r.state.yaw).toBeCloseTo(yaw + 225 * 0.1, 6)
    expect(r.controls.inertia.yaw).toBeCloseTo(225 * Math.exp(-5.84 * 0.1), 6)
  })

  it('releasing after holding still for 60 ms gives no inertia', () => {
    const r = tracked(rig())
    r.at(1000)
    r.pointer('pointerdown', 0)
    r.at(1020)
    r.pointer('pointermove', -200)
    r.at(1080)
    r.pointer('pointerup', -200)
    expect(r.controls.inertia.yaw).toBe(0)
  })

  it('a pinch from 200 to 100 pixels apart doubles the half-angle tangent', () => {
    const r = tracked(rig())
    r.pointer('pointerdown', 0, 0, 1)
    r.pointer('pointerdown', 200, 0, 2)
    r.pointer('pointermove', 50, 0, 1)
    r.pointer('pointermove', 150, 0, 2)
    expect(r.state.fov).toBeCloseTo(126.8699, 3)
  })

  it('a press that a hotspot takes does not start a drag', () => {
    const r = tracked(rig({ hit: true }))
    r.pointer('pointerdown', 0)
    r.pointer('pointermove', 300)
    expect(r.state.yaw).toBe(0)
    expect(r.controls.dragging).toBe(false)
  })

  it('disabled controls ignore presses', () => {
    const r = tracked(rig())
    r.controls.settings.enabled = false
    r.pointer('pointerdown', 0)
    r.pointer('pointermove', 300)
    expect(r.state.yaw).toBe(0)
  })
})

describe('wheel and keys', () => {
  it('one wheel line adds 3 x 33 / 100 x 0.49 to the zoom speed, which then widens the view', () => {
    const r = tracked(rig())
    const wheel = new WheelEvent('wheel', { deltaY: 3, deltaMode: 1, cancelable: true })
    r.element.dispatchEvent(wheel)
    expect(wheel.defaultPrevented).toBe(true)
    expect(r.controls.wheelVelocity).toBeCloseTo(0.4851, 12)
    r.controls.update(0.05)
    expect(r.state.fov).toBeCloseTo(zoomFov(90, Math.exp(0.4851 * 0.05), r.state, stage), 9)
    expect(r.controls.wheelVelocity).toBeCloseTo(0.4851 * Math.exp(-6.39 * 0.05), 12)
  })

  it('arrow keys turn the owner; keys in text fields and with Ctrl are ignored', () => {
    const r = tracked(rig())
    r.element.dispatchEvent(new PointerEvent('pointerenter'))
    const input = document.createElement('input')
    document.body.appendChild(input)
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', bubbles: true }))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '+', ctrlKey: true }))
    expect(r.controls.held.size).toBe(0)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }))
    expect(r.controls.held.has('ArrowRight')).toBe(true)
    r.controls.update(0.1)
    const l = Math.exp(-6.2 * 0.1)
    expect(r.controls.keyVelocity.yaw).toBeCloseTo(272 * (1 - l), 9)
    expect(r.state.yaw).toBeCloseTo(272 * (1 - l) * 0.1, 9)
    window.dispatchEvent(new KeyboardEvent('keyup', { key: 'ArrowRight' }))
    for (let i = 0; i < 60; i++) r.controls.update(0.05)
    expect(r.controls.keyVelocity.yaw).toBe(0)
    expect(r.controls.active).toBe(false)
  })

  it('only the keyboard owner reacts', () => {
    const a = tracked(rig())
    const b = tracked(rig())
    b.element.dispatchEvent(new PointerEvent('pointerenter'))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp' }))
    expect(b.controls.held.has('ArrowUp')).toBe(true)
    expect(a.controls.held.size).toBe(0)
  })
})

describe('autorotate', () => {
  it('waits, then reaches its speed after speed / accel^2 seconds, slower when zoomed in', () => {
    const now = 0
    const a = new Autorotate(() => now)
    a.configure({ enabled: true, speed: 10, accel: 1 })
    const view = { yaw: 0, pitch: 0, fov: 90, fovMin: 1, fovMax: 179 }
    expect(a.update(1.4, view)).toBeNull()
    expect(a.update(0.1, view)).not.toBeNull()
    for (let i = 0; i < 99; i++) a.update(0.1, view)
    expect(a.velocity).toBeCloseTo(10, 9)
    const wide = a.update(0.1, view)!
    expect(wide.yaw).toBeCloseTo(10 * 0.1 * Math.tan(Math.PI / 4), 9)
    const narrow = a.update(0.1, { ...view, fov: 30 })!
    expect(narrow.yaw).toBeCloseTo(10 * 0.1 * Math.tan((15 * Math.PI) / 180), 9)
  })

  it('drifts the pitch back to the horizon and the fov to its target, no faster than the turn', () => {
    const a = new Autorotate(() => 0)
    a.configure({ enabled: true, waitTime: 0, toFov: 200, zoomSlowdown: false })
    a.velocity = 10
    const step = a.update(0.5, { yaw: 0, pitch: 30, fov: 100, fovMin: 1, fovMax: 120 })!
    expect(step.pitch).toBeCloseTo(30 - 5, 9) // (0 - 30) x 0.5 = -15, limited to the 5-degree step
    expect(step.fov).toBeCloseTo(100 + 5, 9) // toward fovMax 120
  })

  it('an interruption restarts the wait; turning on counts the time since the last input', () => {
    let now = 0
    const a = new Autorotate(() => now)
    a.interrupt()
    now = 2000
    a.configure({ enabled: true })
    expect(a.idle).toBeCloseTo(2, 9)
    a.interrupt()
    expect(a.idle).toBe(0)
    expect(a.update(1, { yaw: 0, pitch: 0, fov: 90, fovMin: 1, fovMax: 179 })).toBeNull()
  })
})

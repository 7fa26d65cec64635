// Pointer drags, pinches, the wheel and the keyboard turned into view changes, with inertia
// after a fling and smoothed key and wheel motion. Runs inside the viewer's frame step.
import { DEG, normaliseYaw } from './camera'
import { TouchClickGuard } from './touchGuard'
import type { ViewState } from './viewState'

export interface ControlSettings {
  enabled: boolean
  mouse: boolean
  touch: boolean
  wheel: boolean
  keyboard: boolean
  dragInertia: number
  dragDecay: number
  stopSpeed: number
  wheelZoom: number
  zoomDecay: number
  keyboardSpeed: number
  keyboardDecay: number
  pinchPan: boolean
}

export const CONTROL_DEFAULTS: Readonly<ControlSettings> = Object.freeze({
  enabled: true,
  mouse: true,
  touch: true,
  wheel: true,
  keyboard: true,
  dragInertia: 0.45,
  dragDecay: 5.84,
  stopSpeed: 80,
  wheelZoom: 0.49,
  zoomDecay: 6.39,
  keyboardSpeed: 272,
  keyboardDecay: 6.2,
  pinchPan: true,
})

type ViewChange = Partial<Pick<ViewState, 'yaw' | 'pitch' | 'fov'>>

export interface ControlsHost {
  element: HTMLElement
  getView: () => ViewState
  setView: (partial: ViewChange) => void
  /** Pixels per radian at the view centre. */
  getScale: () => number
  zoomFov: (fov: number, factor: number) => number
  onUserMotion: () => void
  invalidate: () => void
  hitHotspot: (event: PointerEvent) => boolean
  pressOnContent: (event: PointerEvent) => boolean
  now?: () => number
}

interface Sample {
  t: number
  yaw: number
  pitch: number
}

const KEYS: Record<string, 'left' | 'right' | 'up' | 'down' | 'in' | 'out'> = {
  ArrowLeft: 'left',
  ArrowRight: 'right',
  ArrowUp: 'up',
  ArrowDown: 'down',
  '+': 'in',
  a: 'in',
  '-': 'out',
  z: 'out',
  y: 'out',
}

const CAPTURE_SLOP = 6

let keyboardOwner: Controls | null = null

function isEditable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null
  if (!el || typeof el.closest !== 'function') return false
  return !!el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]') || el.isContentEditable
}

export class Controls {
  settings: ControlSettings = { ...CONTROL_DEFAULTS }
  readonly pointers = new Map<number, { x: number; y: number; startX: number; startY: number }>()
  private uncaptured = new Set<number>()
  private start = { x: 0, y: 0, yaw: 0, pitch: 0, scale: 1 }
  private pinch = { distance: 0, fov: 90 }
  private samples: Sample[] = []
  readonly inertia = { yaw: 0, pitch: 0 }
  wheelVelocity = 0
  readonly keyVelocity = { yaw: 0, pitch: 0, zoom: 0 }
  readonly held = new Set<string>()
  dragging = false
  private readonly touchGuard: TouchClickGuard
  private readonly unbind: (() => void)[] = []
  private readonly now: () => number

  constructor(private readonly host: ControlsHost) {
    this.now = host.now ?? (() => performance.now())
    this.touchGuard = new TouchClickGuard(host.element)
    if (!keyboardOwner) keyboardOwner = this
    const el = host.element
    this.listen(el, 'pointerdown', (e) => this.press(e as PointerEvent))
    this.listen(el, 'pointermove', (e) => this.move(e as PointerEvent))
    for (const name of ['pointerup', 'pointercancel', 'lostpointercapture'])
      this.listen(el, name, (e) => this.release(e as PointerEvent))
    this.listen(el, 'dragstart', (e) => e.preventDefault())
    this.listen(el, 'wheel', (e) => this.wheel(e as WheelEvent), { passive: false })
    this.listen(el, 'pointerenter', () => (keyboardOwner = this))
    this.listen(window, 'keydown', (e) => this.keyDown(e as KeyboardEvent))
    this.listen(window, 'keyup', (e) => this.keyUp(e as KeyboardEvent))
    this.listen(window, 'blur', () => this.held.clear())
  }

  private listen(target: EventTarget, name: string, fn: (e: Event) => void, options?: AddEventListenerOptions): void {
    target.addEventListener(name, fn, options)
    this.unbind.push(() => target.removeEventListener(name, fn, options))
  }

  get active(): boolean {
    return (
      this.dragging ||
      this.pointers.size > 0 ||
      this.inertia.yaw !== 0 ||
      this.inertia.pitch !== 0 ||
      this.wheelVelocity !== 0 ||
      this.keyVelocity.yaw !== 0 ||
      this.keyVelocity.pitch !== 0 ||
      this.keyVelocity.zoom !== 0 ||
      this.held.size > 0
    )
  }

  get isKeyboardOwner(): boolean {
    return keyboardOwner === this
  }

  private press(e: PointerEvent): void {
    const s = this.settings
    if (!s.enabled) return
    const accepted = e.pointerType === 'touch' ? s.touch : s.mouse
    if (!accepted || (e.pointerType !== 'touch' && e.button !== 0)) return
    keyboardOwner = this
    if (this.host.hitHotspot(e)) return
    const onContent = this.host.pressOnContent(e)
    if (e.pointerType === 'touch') this.touchGuard.press(e, onContent)
    this.pointers.set(e.pointerId, { x: e.clientX, y: e.clientY, startX: e.clientX, startY: e.clientY })
    if (onContent) this.uncaptured.add(e.pointerId)
    else this.capture(e.pointerId)
    this.inertia.yaw = this.inertia.pitch = 0
    this.wheelVelocity = 0
    this.host.onUserMotion()
    this.restartGesture()
  }

  private capture(id: number): void {
    this.uncaptured.delete(id)
    try {
      this.host.element.setPointerCapture(id)
    } catch {
      // the pointer may already be gone
    }
  }

  private centroid(): { x: number; y: number } {
    let x = 0
    let y = 0
    for (const p of this.pointers.values()) {
      x += p.x
      y += p.y
    }
    return { x: x / this.pointers.size, y: y / this.pointers.size }
  }

  private distance(): number {
    const [a, b] = [...this.pointers.values()]
    return a && b ? Math.hypot(a.x - b.x, a.y - b.y) : 0
  }

  private restartGesture(): void {
    if (!this.pointers.size) {
      this.dragging = false
      return
    }
    const view = this.host.getView()
    const c = this.centroid()
    this.start = { x: c.x, y: c.y, yaw: view.yaw, pitch: view.pitch, scale: this.host.getScale() }
    if (this.pointers.size >= 2) this.pinch = { distance: this.distance(), fov: view.fov }
    this.samples = [{ t: this.now(), yaw: view.yaw, pitch: view.pitch }]
    this.dragging = true
  }

  private move(e: PointerEvent): void {
    const p = this.pointers.get(e.pointerId)
    if (!p) return
    if (e.pointerType === 'touch') this.touchGuard.move(e)
    p.x = e.clientX
    p.y = e.clientY
    if (this.uncaptured.has(e.pointerId) && Math.hypot(p.x - p.startX, p.y - p.startY) > CAPTURE_SLOP)
      this.capture(e.pointerId)
    const change: ViewChange = {}
    if (this.pointers.size === 1 || this.settings.pinchPan) {
      const c = this.centroid()
      const scale = this.start.scale || 1
      change.yaw = this.start.yaw - (c.x - this.start.x) / scale / DEG
      change.pitch = this.start.pitch - (c.y - this.start.y) / scale / DEG
    }
    if (this.pointers.size >= 2) {
      const current = this.distance()
      if (this.pinch.distance > 0 && current > 0)
        change.fov = this.host.zoomFov(this.pinch.fov, this.pinch.distance / current)
    }
    this.host.setView(change)
    const view = this.host.getView()
    const t = this.now()
    this.samples.push({ t, yaw: view.yaw, pitch: view.pitch })
    while (this.samples.length > 2 && t - this.samples[0].t > 120) this.samples.shift()
    this.host.invalidate()
  }

  private release(e: PointerEvent): void {
    if (!this.pointers.delete(e.pointerId)) return
    this.uncaptured.delete(e.pointerId)
    if (e.pointerType === 'touch' && e.type === 'pointerup') this.touchGuard.release(e)
    if (this.pointers.size) {
      this.restartGesture()
      return
    }
    this.dragging = false
    this.flingFrom(this.now())
    this.samples = []
    this.host.invalidate()
  }

  /** Inertia from the motion samples of the last 100 ms, when the pointer still moved at release. */
  private flingFrom(now: number): void {
    const recent = this.samples.filter((s) => now - s.t <= 100)
    if (recent.length < 2) return
    const oldest = recent[0]
    const newest = recent[recent.length - 1]
    if (now - newest.t >= 50) return
    const dt = (newest.t - oldest.t) / 1000
    if (!(dt > 0.004)) return
    const fold = (a: number) => Math.max(-180, Math.min(180, normaliseYaw(a)))
    this.inertia.yaw = (fold(newest.yaw - oldest.yaw) / dt) * this.settings.dragInertia
    this.inertia.pitch = ((newest.pitch - oldest.pitch) / dt) * this.settings.dragInertia
  }

  private wheel(e: WheelEvent): void {
    const s = this.settings
    if (!s.enabled || !s.wheel) return
    e.preventDefault()
    keyboardOwner = this
    const unit = e.deltaMode === 1 ? 33 : e.deltaMode === 2 ? this.host.element.clientHeight : 1
    this.wheelVelocity += ((e.deltaY * unit) / 100) * s.wheelZoom
    this.host.onUserMotion()
    this.host.invalidate()
  }

  private keyFor(e: KeyboardEvent): string | null {
    if (keyboardOwner !== this || !this.settings.enabled || !this.settings.keyboard) return null
    if (e.ctrlKey || e.metaKey || e.altKey || isEditable(e.target)) return null
    const el = this.host.element
    if (!el.isConnected || el.getClientRects().length === 0) return null
    return KEYS[e.key] ? e.key : null
  }

  private keyDown(e: KeyboardEvent): void {
    const key = this.keyFor(e)
    if (!key) return
    if (!this.held.has(key)) this.host.onUserMotion()
    this.held.add(key)
    e.preventDefault()
    this.host.invalidate()
  }

  private keyUp(e: KeyboardEvent): void {
    if (!this.held.delete(e.key)) return
    this.host.invalidate()
  }

  stop(): void {
    this.inertia.yaw = this.inertia.pitch = 0
    this.wheelVelocity = 0
    this.keyVelocity.yaw = this.keyVelocity.pitch = this.keyVelocity.zoom = 0
  }

  /** +1, -1 or 0 from the held keys of the two opposite actions. */
  private direction(negative: 'left' | 'up' | 'in', positive: 'right' | 'down' | 'out'): number {
    const held = [...this.held].map((k) => KEYS[k])
    return (held.includes(positive) ? 1 : 0) - (held.includes(negative) ? 1 : 0)
  }

  update(dt: number): boolean {
    const s = this.settings
    if (!s.enabled && !this.dragging) {
      this.stop()
      this.held.clear()
    }
    const view = this.host.getView()
    let { yaw, pitch, fov } = view
    let moved = false
    const scale = this.host.getScale()
    if (!this.dragging && (this.inertia.yaw !== 0 || this.inertia.pitch !== 0)) {
      if (Math.hypot(this.inertia.yaw, this.inertia.pitch) * DEG * scale < s.stopSpeed) {
        this.inertia.yaw = this.inertia.pitch = 0
      } else {
        yaw += this.inertia.yaw * dt
        pitch += this.inertia.pitch * dt
        const decay = Math.exp(-s.dragDecay * dt)
        this.inertia.yaw *= decay
        this.inertia.pitch *= decay
        moved = true
      }
    }
    const dirYaw = this.direction('left', 'right')
    const dirPitch = this.direction('up', 'down')
    const dirZoom = this.direction('in', 'out')
    const l = Math.exp(-s.keyboardDecay * dt)
    const turn = (s.keyboardSpeed * fov) / 90
    const smooth = (v: number, dir: number, target: number) =>
      dir !== 0 ? v * l + Math.max(-1, Math.min(1, dir)) * target * (1 - l) : v * l
    const kv = this.keyVelocity
    kv.yaw = smooth(kv.yaw, dirYaw, turn)
    kv.pitch = smooth(kv.pitch, dirPitch, turn)
    kv.zoom = smooth(kv.zoom, dirZoom, s.wheelZoom * 1.6)
    const slowTurn = (v: number) => Math.abs(v) * DEG * scale < s.stopSpeed / 4
    if (dirYaw === 0 && slowTurn(kv.yaw)) kv.yaw = 0
    if (dirPitch === 0 && slowTurn(kv.pitch)) kv.pitch = 0
    if (dirZoom === 0 && Math.abs(kv.zoom) < 0.004) kv.zoom = 0
    if (kv.yaw !== 0 || kv.pitch !== 0) {
      yaw += kv.yaw * dt
      pitch += kv.pitch * dt
      moved = true
    }
    const p = this.wheelVelocity + kv.zoom
    if (p !== 0) {
      fov = this.host.zoomFov(fov, Math.exp(p * dt))
      moved = true
    }
    this.wheelVelocity *= Math.exp(-s.zoomDecay * dt)
    if (Math.abs(this.wheelVelocity) < 0.004) this.wheelVelocity = 0
    if (moved) this.host.setView({ yaw, pitch, fov })
    return moved || this.active
  }

  dispose(): void {
    for (const off of this.unbind.splice(0)) off()
    this.touchGuard.dispose()
    if (keyboardOwner === this) keyboardOwner = null
  }
}

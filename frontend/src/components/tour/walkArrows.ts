// The ground arrows of the tour preview: the directions of a scene's links
// spread so that neighbours stay apart, and the chevron shapes laid on a ring
// around the viewer, as sphere points that follow the view.
import type { Viewer } from '../../engine'
import { normalizeYaw } from './tourDraft'

export const ARROW_SETTINGS = {
  chevronsMinSeparation: 14,
  floatingArrowReach: 20,
  navpointsAtv: 25,
}

export const CHEVRON_SHAPE: [number, number][] = [
  [0, 60],
  [-15, 47],
  [-15, 37],
  [0, 50],
  [15, 37],
  [15, 47],
]
// The chevron's outline without its notch: what a click may hit.
export const CHEVRON_HULL: [number, number][] = [
  [0, 60],
  [-15, 47],
  [-15, 37],
  [15, 37],
  [15, 47],
]
export const LABEL_ANCHOR: [number, number] = [0, 76]
// A point well inside the chevron, between its notch and its tip.
const CHEVRON_MIDDLE: [number, number] = [0, 55]
const SHADOW_DROP = 0.75
const RING_DISTANCE = 180
// The shape's angle below the horizon for the view's pitch.
const FUNCTION_V: [number, number][] = [
  [-90, 90],
  [0, 25],
  [90, 90],
]
const RAD = Math.PI / 180

const to360 = (yaw: number) => ((yaw % 360) + 360) % 360

/** Displayed yaws, in the input order, at least min(separation, 360 / n) apart around the circle. */
export function spreadYaws(yaws: number[], separation = ARROW_SETTINGS.chevronsMinSeparation): number[] {
  const n = yaws.length
  if (n < 2) return yaws.map(normalizeYaw)
  const r = Math.min(separation, 360 / n)
  const order = yaws.map((yaw, i) => ({ i, yaw: to360(yaw) })).sort((a, b) => a.yaw - b.yaw)
  const at = order.map((o) => o.yaw)
  for (let round = 0; round < 5000; round++) {
    let largest = 0
    for (let k = 0; k < n; k++) {
      const next = (k + 1) % n
      const gap = next === 0 ? at[0] + 360 - at[k] : at[next] - at[k]
      if (gap >= r) continue
      const move = (r - gap) / 2
      at[k] -= move
      at[next] += move
      largest = Math.max(largest, move)
    }
    if (largest < 1e-4) break
  }
  const shown = new Array<number>(n)
  order.forEach((o, k) => (shown[o.i] = normalizeYaw(at[k])))
  return shown
}

/** The shape's angle below the horizon for a view pitch. */
export function ringPitch(viewPitch: number): number {
  const table = FUNCTION_V
  if (viewPitch <= table[0][0]) return table[0][1]
  for (let k = 1; k < table.length; k++) {
    const [p1, v1] = table[k]
    const [p0, v0] = table[k - 1]
    if (viewPitch <= p1) return v0 + ((viewPitch - p0) / (p1 - p0)) * (v1 - v0)
  }
  return table[table.length - 1][1]
}

export interface SpherePoint {
  yaw: number
  pitch: number
}

/** The chevron (or its shadow) for a link at yaw `linkYaw`, seen with the view at (viewYaw, viewPitch). */
export function chevronGeometry(viewYaw: number, viewPitch: number, linkYaw: number, shadow = false) {
  const posv = ringPitch(viewPitch) + (shadow ? SHADOW_DROP : 0)
  const u = (viewYaw - linkYaw) * RAD
  const s = Math.sin(u)
  const c = Math.cos(u)
  const a = Math.sin(posv * RAD) * RING_DISTANCE
  const h = Math.cos(posv * RAD) * RING_DISTANCE
  const ox = -h * s
  const oz = h * c
  const map = ([x, y]: [number, number]): SpherePoint => {
    const across = x * c - y * s + ox
    const along = y * c + x * s + oz
    return {
      yaw: normalizeYaw(Math.atan2(across, along) / RAD + viewYaw),
      pitch: Math.atan2(a, Math.hypot(across, along)) / RAD,
    }
  }
  return {
    points: CHEVRON_SHAPE.map(map),
    hull: CHEVRON_HULL.map(map),
    label: map(LABEL_ANCHOR),
    middle: map(CHEVRON_MIDDLE),
  }
}

/** Great-circle angle between two sphere points, degrees. */
export function sphereAngle(a: SpherePoint, b: SpherePoint): number {
  const cos =
    Math.sin(a.pitch * RAD) * Math.sin(b.pitch * RAD) +
    Math.cos(a.pitch * RAD) * Math.cos(b.pitch * RAD) * Math.cos((a.yaw - b.yaw) * RAD)
  return Math.acos(Math.min(1, Math.max(-1, cos))) / RAD
}

/** The index of the connection the floating arrow at `point` points at, or -1. */
export function nearestConnection(
  point: SpherePoint,
  shownYaws: number[],
  reach = ARROW_SETTINGS.floatingArrowReach,
): number {
  let best = -1
  let bestAngle = Infinity
  shownYaws.forEach((yaw, i) => {
    const angle = sphereAngle(point, { yaw, pitch: ARROW_SETTINGS.navpointsAtv })
    if (angle < bestAngle) {
      bestAngle = angle
      best = i
    }
  })
  return bestAngle <= reach ? best : -1
}

// ---- the arrows on a viewer -------------------------------------------------------------------

/** A link of the shown scene: the scene it leads to and its direction (degrees). */
export interface Connection {
  sceneId: string
  ath: number
}

export interface WalkArrowSettings {
  showFloatingArrow: boolean
  showChevrons: boolean
  showNavpoints: boolean
  floatingArrowAlpha: number
  floatingArrowScale: number
  floatingArrowAutohide: boolean
  floatingArrowReach: number
  chevronsColor: number
  chevronsBorderColor: number
  chevronsHoverColor: number
  chevronsBorderHoverColor: number
  chevronsAlpha: number
  chevronsBorderWidth: number
  navpointsAtv: number
  navpointsAlpha: number
  navpointsHoverAlpha: number
  chevronsMinSeparation: number
}

export const WALK_ARROW_SETTINGS: Readonly<WalkArrowSettings> = Object.freeze({
  showFloatingArrow: true,
  showChevrons: true,
  showNavpoints: false,
  floatingArrowAlpha: 0.6,
  floatingArrowScale: 10,
  floatingArrowAutohide: true,
  floatingArrowReach: ARROW_SETTINGS.floatingArrowReach,
  chevronsColor: 0xffffff,
  chevronsBorderColor: 0xffffff,
  chevronsHoverColor: 0xd7d7d7,
  chevronsBorderHoverColor: 0xd7d7d7,
  chevronsAlpha: 1,
  chevronsBorderWidth: 1,
  navpointsAtv: ARROW_SETTINGS.navpointsAtv,
  navpointsAlpha: 0.2,
  navpointsHoverAlpha: 0.6,
  chevronsMinSeparation: ARROW_SETTINGS.chevronsMinSeparation,
})

const FLOATING_ID = 'floatingarrow'
const navId = (sceneId: string) => `sv_nav_${sceneId}-navpoint`
const LABEL_STYLE: Partial<CSSStyleDeclaration> = {
  display: 'block',
  padding: '3px 8px',
  borderRadius: '8px',
  color: '#fff',
  font: '700 14px Inter,ui-sans-serif,system-ui,sans-serif',
  whiteSpace: 'nowrap',
  pointerEvents: 'none',
}

/** Where the floating arrow stands for a pointer point, or null where it is hidden. */
export function floatingArrowPlacement(
  point: SpherePoint | null,
  shownYaws: number[],
  settings: Pick<
    WalkArrowSettings,
    'floatingArrowReach' | 'floatingArrowScale' | 'floatingArrowAlpha' | 'floatingArrowAutohide'
  >,
) {
  if (!point || !(point.pitch > 0)) return null
  const nearest = nearestConnection(point, shownYaws, settings.floatingArrowReach)
  return {
    nearest,
    near: nearest >= 0,
    yaw: point.yaw,
    pitch: point.pitch,
    rx: point.pitch - 90,
    scale: point.pitch * 0.03 * settings.floatingArrowScale * 0.1,
    opacity: nearest >= 0 || !settings.floatingArrowAutohide ? settings.floatingArrowAlpha : 0,
  }
}

type Hotspot = ReturnType<Viewer['addHotspot']>

export interface VrPointer {
  id: string
  pressed: boolean
  origin: [number, number, number]
  direction: [number, number, number]
  target: unknown
}

/**
 * The floating arrow's point in a headset: where the active controller's ray meets the sphere
 * of radius 1000 around the viewer, or the view's centre without controllers; none while the
 * controller aims at something or the point is less than 5 degrees below the horizon.
 */
export function vrArrowPoint(controllers: VrPointer[], activeId: string | null, view: SpherePoint): SpherePoint | null {
  let point: SpherePoint = view
  if (controllers.length) {
    const active = controllers.find((c) => c.id === activeId) ?? controllers[0]
    if (active.target) return null
    const [ox, oy, oz] = active.origin
    const [dx, dy, dz] = active.direction
    const b = ox * dx + oy * dy + oz * dz
    const c = ox * ox + oy * oy + oz * oz - 1000 * 1000
    const t = -b + Math.sqrt(Math.max(0, b * b - c))
    const [x, y, z] = [ox + dx * t, oy + dy * t, oz + dz * t]
    point = { yaw: Math.atan2(x, z) / RAD, pitch: Math.atan2(y, Math.hypot(x, z)) / RAD }
  }
  return point.pitch < 5 ? null : point
}

// A scene load removes every hotspot; one removed that way must not take a newer one of its id with it.
const drop = (hotspot: Hotspot | null | undefined) => {
  if (hotspot && !hotspot.removed) hotspot.remove()
}

/**
 * Ground arrows of a tour scene drawn through the viewer's hotspots: a chevron (with its
 * shadow and label) per link on a ring around the viewer, optional navpoints, and the floating
 * arrow that follows the pointer and points at the link it is near.
 */
export class WalkArrows {
  private settings: WalkArrowSettings = { ...WALK_ARROW_SETTINGS }
  private connections: Connection[] = []
  private shownYaws: number[] = []
  private chevrons: { hotspot: Hotspot; shadow: Hotspot; label: Hotspot | null; index: number }[] = []
  private navpoints: Hotspot[] = []
  private floating: Hotspot | null = null
  private overChevron = false
  private active = false
  private pointer: { x: number; y: number } | null = null
  // Which showing of the arrows a press began on: a click whose press came before the arrows of
  // the scene just walked to were shown belongs to the arrow that walked, not to them.
  private shown = 0
  private pressedOn = -1
  private activeController: string | null = null
  private readonly unbind: (() => void)[] = []

  constructor(
    private readonly viewer: Viewer,
    private readonly options: { assetBase: string; onNavigate: (sceneId: string, ath: number) => void },
  ) {
    const root = viewer.root
    const move = (e: Event) => {
      this.pointer = { x: (e as PointerEvent).clientX, y: (e as PointerEvent).clientY }
      this.updateFloating()
    }
    const leave = (e: Event) => {
      // WebKitGTK reports a leave when a drag's pointer capture ends, with the pointer still over the stage
      const { clientX, clientY } = e as PointerEvent
      const under = Number.isFinite(clientX) ? document.elementFromPoint(clientX, clientY) : null
      if (under && root.contains(under)) return
      this.pointer = null
      this.updateFloating()
    }
    const press = () => (this.pressedOn = this.shown)
    root.addEventListener('pointermove', move)
    root.addEventListener('pointerleave', leave)
    root.addEventListener('pointerdown', press)
    this.unbind.push(
      () => root.removeEventListener('pointermove', move),
      () => root.removeEventListener('pointerleave', leave),
      () => root.removeEventListener('pointerdown', press),
    )
    this.unbind.push(viewer.on('viewchange', () => this.place()))
    this.unbind.push(viewer.on('scenestart', () => this.clear()))
    this.unbind.push(viewer.on('click', (click: { x: number }) => this.clickViewer(click)))
  }

  private picture(name: string): string {
    return `${this.options.assetBase}/street-view-arrows/${name}`
  }

  show(
    connections: Connection[],
    settings: Partial<WalkArrowSettings> = {},
    options: { labels?: Record<string, string> | null; highlight?: string | null } = {},
  ): void {
    this.clear()
    this.shown++
    this.settings = { ...WALK_ARROW_SETTINGS, ...settings }
    this.connections = connections.filter((c) => Number.isFinite(c.ath))
    this.shownYaws = spreadYaws(
      this.connections.map((c) => c.ath),
      this.settings.chevronsMinSeparation,
    )
    if (!this.connections.length) return
    const s = this.settings
    this.connections.forEach((c, index) => {
      const id = navId(c.sceneId)
      const nav = this.viewer.addHotspot({
        id,
        kind: 'image',
        url: this.picture('circle.png'),
        yaw: this.shownYaws[index],
        pitch: s.navpointsAtv,
        scale: 0.5,
        distorted: true,
        opacity: s.navpointsAlpha,
        visible: s.showNavpoints,
        cursor: 'pointer',
        onOver: () => void nav.tween({ opacity: s.navpointsHoverAlpha }, 0.2),
        onOut: () => void nav.tween({ opacity: s.navpointsAlpha }, 0.2),
        onClick: () => void nav.tween({ opacity: 0 }, 0.2).then(() => this.navigate(c.sceneId, c.ath)),
      })
      this.navpoints.push(nav)
      if (!s.showChevrons) return
      const shadow = this.viewer.addHotspot({
        id: `${id}-chevronshadow`,
        kind: 'polygon',
        points: [],
        fillColor: 0x000000,
        fillAlpha: 0.5,
        borderColor: 0x000000,
        borderAlpha: 0.5,
        borderWidth: 1,
        zOrder: 49,
        enabled: false,
      })
      const hotspot = this.viewer.addHotspot({
        id: `${id}-chevron`,
        kind: 'polygon',
        points: [],
        fillColor: s.chevronsColor,
        borderColor: s.chevronsBorderColor,
        fillColorHover: s.chevronsHoverColor,
        borderColorHover: s.chevronsBorderHoverColor,
        fillAlpha: s.chevronsAlpha,
        borderAlpha: s.chevronsAlpha,
        borderWidth: s.chevronsBorderWidth,
        zOrder: 50,
        cursor: 'pointer',
        onClick: () => this.navigate(c.sceneId, c.ath),
        onOver: () => {
          this.overChevron = true
          this.updateFloating()
        },
        onOut: () => {
          this.overChevron = false
          this.updateFloating()
        },
      })
      const text = options.labels?.[c.sceneId]
      let label: Hotspot | null = null
      if (text !== undefined) {
        const box = document.createElement('span')
        Object.assign(box.style, LABEL_STYLE, {
          background: c.sceneId === options.highlight ? 'rgba(8,145,178,0.9)' : 'rgba(17,24,39,0.9)',
        })
        // scene names are the user's: text, never markup
        box.textContent = text
        label = this.viewer.addHotspot({
          id: `${id}-label`,
          kind: 'html',
          html: box,
          zOrder: 52,
          enabled: false,
          capture: false,
        })
      }
      this.chevrons.push({ hotspot, shadow, label, index })
    })
    this.floating = this.viewer.addHotspot({
      id: FLOATING_ID,
      kind: 'image',
      url: this.picture('chevron0.png'),
      opacity: 0,
      visible: false,
      distorted: true,
      zOrder: 0,
      enabled: false,
      onClick: () => this.walkToNearest(),
    })
    this.active = true
    this.place()
  }

  /**
   * Lays the chevrons on the ring for the current view and moves the floating arrow. Where each
   * chevron stands on the stage is kept on the viewer's element ("data-walk-arrows": scene and
   * stage point of each one in view), so that the page can tell the arrows are there and where.
   */
  private place(): void {
    if (!this.active) return
    const { yaw, pitch } = this.viewer.state
    const placed: { scene: string; x: number; y: number }[] = []
    for (const chevron of this.chevrons) {
      const linkYaw = this.shownYaws[chevron.index]
      const shape = chevronGeometry(yaw, pitch, linkYaw)
      chevron.hotspot.set({ points: shape.points })
      chevron.shadow.set({ points: chevronGeometry(yaw, pitch, linkYaw, true).points })
      chevron.label?.set({ yaw: shape.label.yaw, pitch: shape.label.pitch })
      const at = this.viewer.sphereToScreen(shape.middle.yaw, shape.middle.pitch)
      if (at.visible)
        placed.push({ scene: this.connections[chevron.index].sceneId, x: Math.round(at.x), y: Math.round(at.y) })
    }
    this.viewer.root.dataset.walkArrows = JSON.stringify(placed)
    this.updateFloating()
  }

  private floatingAllowed(): boolean {
    return this.active && this.settings.showFloatingArrow
  }

  /** The floating arrow's point on the sphere: under the pointer. */
  private floatingPoint(): SpherePoint | null {
    const vr = this.viewer.vr
    if (vr.presenting) {
      const pressed = vr.controllers.find((c) => c.pressed)
      if (pressed) this.activeController = pressed.id
      return vrArrowPoint(vr.controllers, this.activeController, {
        yaw: this.viewer.state.yaw,
        pitch: this.viewer.state.pitch,
      })
    }
    if (!this.pointer) return null
    const at = this.viewer.toStage(this.pointer.x, this.pointer.y)
    return this.viewer.screenToSphere(at.x, at.y)
  }

  private updateFloating(): void {
    const arrow = this.floating
    if (!arrow) return
    const hide = (seconds: number) => {
      if (arrow.props.visible && arrow.props.opacity > 0) void arrow.tween({ opacity: 0 }, seconds)
    }
    if (!this.floatingAllowed()) return hide(0.2)
    if (this.overChevron) return hide(0.15)
    const placement = floatingArrowPlacement(this.floatingPoint(), this.shownYaws, this.settings)
    if (!placement) return hide(0.2)
    const vr = this.viewer.vr
    arrow.set({
      yaw: placement.yaw,
      pitch: placement.pitch,
      rx: placement.rx,
      scale: placement.scale,
      visible: true,
      // the gaze can click it in a headset without controllers
      enabled: vr.presenting && !vr.controllers.length && placement.near,
      url: this.picture(placement.near ? 'chevron1.png' : 'chevron0.png'),
    })
    if (arrow.props.opacity !== placement.opacity) void arrow.tween({ opacity: placement.opacity }, 0.2)
  }

  private clickViewer(click: { x: number }): void {
    // a headset's click has no stage point and no press on the stage
    if (Number.isFinite(click.x) && this.pressedOn !== this.shown) return
    if (!this.overChevron) this.walkToNearest()
  }

  /** Walks to the link the floating arrow points at, if any. */
  private walkToNearest(): void {
    if (!this.floatingAllowed()) return
    const placement = floatingArrowPlacement(this.floatingPoint(), this.shownYaws, this.settings)
    if (!placement?.near) return
    const c = this.connections[placement.nearest]
    this.navigate(c.sceneId, c.ath)
  }

  navigate(sceneId: string, ath: number): void {
    if (!this.active) return
    this.active = false
    this.dropChevrons()
    for (const nav of this.navpoints) void nav.tween({ opacity: 0 }, 0.2)
    if (this.floating) void this.floating.tween({ opacity: 0 }, 0.2)
    this.options.onNavigate(sceneId, ath)
  }

  clear(): void {
    this.active = false
    this.overChevron = false
    this.dropChevrons()
    for (const nav of this.navpoints) drop(nav)
    drop(this.floating)
    this.navpoints = []
    this.floating = null
    this.connections = []
    this.shownYaws = []
  }

  private dropChevrons(): void {
    delete this.viewer.root.dataset.walkArrows
    for (const chevron of this.chevrons) {
      drop(chevron.hotspot)
      drop(chevron.shadow)
      drop(chevron.label)
    }
    this.chevrons = []
  }

  dispose(): void {
    this.clear()
    for (const off of this.unbind.splice(0)) off()
  }
}

// The HTML hotspots' boxes: made, styled and sized from the properties, and placed each frame
// with a CSS transform (a screen offset, or a projective matrix for distorted boxes).
import { projectToScreen, type Camera, type Vec3 } from './camera'
import {
  anchorFraction,
  boxCorners,
  cameraSpaceMatrix,
  matrix3d,
  projectiveMatrix,
  scaleVec,
  subVec,
  toCamera,
} from './hotspotGeometry'
import { fillContent } from './hotspotProps'
import type { Hotspot } from './hotspot'

const round2 = (v: number) => Math.round(v * 100) / 100

export class HotspotBoxes {
  readonly container: HTMLDivElement
  private readonly clipMargin: boolean

  /** `changed` runs when a box's measured content size changes. */
  constructor(private readonly changed: (hotspot: Hotspot) => void) {
    const container = document.createElement('div')
    container.className = 'lumivora-hotspots'
    Object.assign(container.style, {
      position: 'absolute',
      inset: '0',
      overflow: 'hidden',
      pointerEvents: 'none',
      transform: 'translateZ(0)',
    })
    this.container = container
    this.clipMargin =
      typeof CSS !== 'undefined' &&
      typeof CSS.supports === 'function' &&
      CSS.supports('overflow-clip-margin', '10000px')
  }

  /** Makes an HTML hotspot's box and content element and starts measuring its content. */
  make(hotspot: Hotspot): void {
    const box = document.createElement('div')
    box.className = 'lumivora-hotspot'
    box.setAttribute('data-hotspot', hotspot.id)
    Object.assign(box.style, {
      position: 'absolute',
      left: '0',
      top: '0',
      transformOrigin: '0 0',
      pointerEvents: 'auto',
      visibility: 'hidden',
    })
    const content = document.createElement('div')
    Object.assign(content.style, { position: 'relative', width: '100%', height: '100%', transformOrigin: '0 0' })
    box.appendChild(content)
    hotspot.box = box
    hotspot.element = content
    hotspot.bindBox(box)
    this.container.appendChild(box)
    if (typeof ResizeObserver === 'function') {
      hotspot.sizeObserver = new ResizeObserver(() => this.measure(hotspot))
      hotspot.sizeObserver.observe(content)
    }
  }

  private measure(hotspot: Hotspot): void {
    const content = hotspot.element
    if (!content || hotspot.removed) return
    const width = content.scrollWidth
    const height = content.scrollHeight
    if (width === hotspot.naturalWidth && height === hotspot.naturalHeight) return
    hotspot.naturalWidth = width
    hotspot.naturalHeight = height
    this.changed(hotspot)
  }

  style(hotspot: Hotspot, contentChanged: boolean): void {
    const box = hotspot.box
    const content = hotspot.element
    if (!box || !content) return
    const p = hotspot.props
    if (contentChanged) fillContent(content, p.html)
    box.className = ['lumivora-hotspot', ...p.className.split(/\s+/).filter(Boolean)].join(' ')
    const clip = p.overflow === 'hidden'
    box.style.overflow = clip ? 'hidden' : p.distorted && this.clipMargin ? 'clip' : 'visible'
    box.style.setProperty('overflow-clip-margin', !clip && p.distorted && this.clipMargin ? '10000px' : '')
    box.style.willChange = p.distorted ? '' : 'transform'
    box.style.opacity = String(Math.min(1, Math.max(0, p.opacity)))
    box.style.pointerEvents = p.enabled ? 'auto' : 'none'
    box.style.cursor = p.enabled ? p.cursor || 'pointer' : ''
    box.style.zIndex = String(Math.round(p.zOrder))
    box.style.display = p.visible ? '' : 'none'
    if (contentChanged) queueMicrotask(() => this.measure(hotspot))
  }

  size(hotspot: Hotspot): void {
    const box = hotspot.box
    const content = hotspot.element
    if (!box || !content) return
    const p = hotspot.props
    const l = p.distorted && p.oversampling > 1 ? p.oversampling : 1
    const { width, height } = hotspot.size()
    const explicit = (p.width !== null && p.height !== null) || p.distorted
    box.style.width = explicit ? `${width * l}px` : ''
    box.style.height = explicit ? `${height * l}px` : ''
    content.style.width = l > 1 ? `${100 / l}%` : '100%'
    content.style.height = l > 1 ? `${100 / l}%` : '100%'
    content.style.transform = l > 1 ? `scale(${l})` : ''
  }

  /** The CSS transform that places an HTML box this frame, or null (hidden). */
  transform(hotspot: Hotspot, camera: Camera, eye: Vec3): string | null {
    const p = hotspot.props
    if (!p.distorted) {
      if (!hotspot.screen.visible) return null
      const [ax, ay] = anchorFraction(p.anchor)
      let t = `translate3d(${round2(hotspot.screen.x + p.ox)}px, ${round2(hotspot.screen.y + p.oy)}px, 0)`
      if (p.rotate !== 0) t += ` rotate(${p.rotate}deg)`
      return t + ` translate(${-ax * 100}%, ${-ay * 100}%)`
    }
    const { width, height } = hotspot.size()
    if (!(width > 0) || !(height > 0)) return null
    const l = p.oversampling > 1 ? p.oversampling : 1
    const W = width * l
    const H = height * l
    const corners = boxCorners(p, width, height)
    const projected = corners.map((c) => projectToScreen(camera, c[0] - eye[0], c[1] - eye[1], c[2] - eye[2]))
    if (camera.d > 0 && projected.every((c) => c.visible)) {
      const m = projectiveMatrix(
        W,
        H,
        ...(projected.map((c) => [c.x, c.y]) as [number[], number[], number[], number[]]),
      )
      return m ? matrix3d(m) : null
    }
    if (projected.some((c) => c.visible) && camera.d < 1) {
      const O = toCamera(camera, corners[0], eye)
      const X = scaleVec(subVec(toCamera(camera, corners[1], eye), O), 1 / W)
      const Y = scaleVec(subVec(toCamera(camera, corners[2], eye), O), 1 / H)
      const a = subVec(hotspot.anchorPosition(), eye)
      const m = cameraSpaceMatrix(camera, O, X, Y, Math.hypot(a[0], a[1], a[2]))
      return m ? matrix3d(m) : null
    }
    return null
  }

  /** Projects every anchor and places the HTML boxes (each frame, outside VR). */
  layout(hotspots: readonly Hotspot[], camera: Camera, eye: Vec3): void {
    for (const hotspot of hotspots) {
      const a = hotspot.anchorPosition()
      const s = projectToScreen(camera, a[0] - eye[0], a[1] - eye[1], a[2] - eye[2])
      hotspot.screen = { x: s.x, y: s.y, visible: s.visible }
      const box = hotspot.box
      if (!box) continue
      const transform = hotspot.props.visible ? this.transform(hotspot, camera, eye) : null
      if (transform === null) {
        box.style.visibility = 'hidden'
        hotspot.lastTransform = null
      } else if (transform !== hotspot.lastTransform) {
        box.style.transform = transform
        box.style.visibility = ''
        hotspot.lastTransform = transform
      }
    }
  }

  /** Hides or shows the whole HTML layer (headset views draw hotspots in space). */
  setShown(shown: boolean): void {
    this.container.style.display = shown ? '' : 'none'
  }
}

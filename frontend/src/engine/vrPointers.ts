// The pointers a presentation draws in space: a laser along each controller's ray, or the gaze
// cursor, a ring that fills while the gaze dwells on a hotspot.
import { rotationOf, type Vec3 } from './camera'
import { createMesh, createTexture, deleteMesh, deleteTexture, type TextureRecord } from './gl'
import type { EyeView, VrControllerRecord, VrHost } from './vrHost'
import { add, cross, scale, sub, unit } from './vrSpace'

export class VrPointers {
  private laser: TextureRecord | null = null
  private cursor: { texture: TextureRecord; progress: number } | null = null
  private progress = 0

  constructor(private readonly host: VrHost) {}

  dispose(): void {
    const gl = this.host.renderer.gl
    deleteTexture(gl, this.laser)
    deleteTexture(gl, this.cursor?.texture)
    this.laser = null
    this.cursor = null
  }

  private laserTexture(): TextureRecord {
    if (this.laser) return this.laser
    const canvas = document.createElement('canvas')
    canvas.width = 16
    canvas.height = 128
    const g = canvas.getContext('2d')!
    const along = g.createLinearGradient(0, 0, 0, 128)
    along.addColorStop(0, 'rgba(255,255,255,0.9)')
    along.addColorStop(1, 'rgba(255,255,255,0.15)')
    g.fillStyle = along
    g.fillRect(0, 0, 16, 128)
    g.globalCompositeOperation = 'destination-in'
    const across = g.createLinearGradient(0, 0, 16, 0)
    across.addColorStop(0, 'rgba(0,0,0,0)')
    across.addColorStop(0.5, 'rgba(0,0,0,1)')
    across.addColorStop(1, 'rgba(0,0,0,0)')
    g.fillStyle = across
    g.fillRect(0, 0, 16, 128)
    this.laser = createTexture(this.host.renderer.gl, this.host.renderer.caps, canvas, { premultiply: true })
    return this.laser
  }

  private cursorTexture(): TextureRecord {
    const progress = Math.round(this.progress * 32) / 32
    if (this.cursor && this.cursor.progress === progress) return this.cursor.texture
    const canvas = document.createElement('canvas')
    canvas.width = canvas.height = 64
    const g = canvas.getContext('2d')!
    const ring = (width: number, colour: string) => {
      g.beginPath()
      g.arc(32, 32, 20, 0, Math.PI * 2)
      g.lineWidth = width
      g.strokeStyle = colour
      g.stroke()
    }
    ring(5, 'rgba(0,0,0,0.35)')
    ring(3, 'rgba(255,255,255,0.95)')
    if (progress > 0) {
      g.beginPath()
      g.arc(32, 32, 20, -Math.PI / 2, -Math.PI / 2 + progress * Math.PI * 2)
      g.lineWidth = 7
      g.strokeStyle = '#049aff'
      g.stroke()
    }
    deleteTexture(this.host.renderer.gl, this.cursor?.texture)
    this.cursor = {
      texture: createTexture(this.host.renderer.gl, this.host.renderer.caps, canvas, { premultiply: true }),
      progress,
    }
    return this.cursor.texture
  }

  private drawQuad(corners: Vec3[], texture: TextureRecord): void {
    const r = this.host.renderer
    const [a, b, c, d] = corners
    const vertices = new Float32Array([...a, 0, 0, ...b, 1, 0, ...c, 0, 1, ...d, 1, 1])
    const mesh = createMesh(r.gl, r.caps, vertices, new Uint16Array([0, 2, 1, 1, 2, 3]))
    r.drawTextured(mesh, texture, 1)
    deleteMesh(r.gl, mesh)
  }

  /** Draws the controllers' lasers, or without controllers the gaze cursor, for one eye. */
  draw(view: EyeView, controllers: readonly VrControllerRecord[], progress: number): void {
    this.progress = progress
    const camera = this.host.position()
    const eye = add(camera, view.eyeOffset)
    this.host.renderer.setProjection(view.projection(eye))
    if (controllers.length) {
      const texture = this.laserTexture()
      for (const c of controllers) {
        const start = add(camera, c.origin)
        const end = add(start, scale(c.direction, Math.min(1000, c.distance)))
        const side = scale(unit(cross(c.direction, sub(eye, start))), 0.5)
        this.drawQuad([sub(start, side), add(start, side), sub(end, side), add(end, side)], texture)
      }
      return
    }
    const head = this.host.head()
    const rows = rotationOf(head.yaw, head.pitch, head.roll)
    const right: Vec3 = [rows[0], rows[1], rows[2]]
    const down: Vec3 = [rows[3], rows[4], rows[5]]
    const centre = add(camera, scale([rows[6], rows[7], rows[8]], 120))
    const half = 2.4
    const at = (x: number, y: number) => add(centre, add(scale(right, x * half), scale(down, y * half)))
    this.drawQuad([at(-1, -1), at(1, -1), at(-1, 1), at(1, 1)], this.cursorTexture())
  }
}

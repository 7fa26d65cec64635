// The WebGL hotspots: pictures (and playing videos) uploaded as textures and drawn as gridded
// quads, polygons as filled meshes with outlines, all freed when a hotspot goes or the context is lost.
import { projectToScreen, screenToDirection, type Camera, type Vec3 } from './camera'
import { createMesh, createTexture, deleteMesh, deleteTexture, lineMesh, pictureSizeOf, type Picture } from './gl'
import type { HotspotShape } from './hotspotBounds'
import { billboardCorners, screenRect } from './hotspotCorners'
import { addVec, boxCorners, polygonGeometry, scaleVec, toCamera } from './hotspotGeometry'
import { colourRgb } from './hotspotProps'
import type { Hotspot, HotspotHost } from './hotspot'
import { fetchPicture, releasePicture } from './pictures'

const GRID = 8
const SCREEN_PLANE = 1000
// stage pixels a drawing's smoothed edge may reach beyond its points
const EDGE_PAD = 2

const isVideo = (source: unknown): source is HTMLVideoElement =>
  typeof HTMLVideoElement !== 'undefined' && source instanceof HTMLVideoElement

function waitForVideo(video: HTMLVideoElement): Promise<void> {
  if (video.readyState >= 2) return Promise.resolve()
  return new Promise<void>((resolve, reject) => {
    const done = (error?: unknown) => {
      video.removeEventListener('loadeddata', onData)
      video.removeEventListener('error', onError)
      if (error === undefined) resolve()
      else reject(error)
    }
    const onData = () => done()
    const onError = () => done(video.error ?? new Error('the video could not be loaded'))
    video.addEventListener('loadeddata', onData)
    video.addEventListener('error', onError)
  })
}

/** What the drawing asks of the layer that holds the hotspots. */
export interface DrawingOwner {
  readonly host: HotspotHost
  readonly disposed: boolean
  changed(hotspot: Hotspot): void
}

export class HotspotDrawing {
  constructor(private readonly owner: DrawingOwner) {}

  async loadPicture(hotspot: Hotspot): Promise<void> {
    const token = ++hotspot.loadToken
    hotspot.unbindVideo()
    hotspot.loaded = false
    const { source, url } = hotspot.props
    if (!source && !url) {
      this.freeTexture(hotspot)
      return
    }
    let fetched: Picture | null = null
    try {
      if (isVideo(source)) await waitForVideo(source)
      const picture = (source ?? (fetched = await fetchPicture(url!))) as Picture
      if (token !== hotspot.loadToken || hotspot.removed || this.owner.disposed) return
      const gl = this.owner.host.renderer.gl
      this.freeTexture(hotspot)
      hotspot.texture = createTexture(gl, this.owner.host.renderer.caps, picture, {
        premultiply: true,
        mipmaps: !isVideo(picture),
      })
      const size = pictureSizeOf(picture)
      hotspot.naturalWidth = size.width
      hotspot.naturalHeight = size.height
      if (isVideo(picture)) hotspot.bindVideo(picture)
      hotspot.stale = false
      hotspot.loaded = true
      this.owner.changed(hotspot)
      hotspot.emit('load', hotspot)
    } catch (error) {
      if (token === hotspot.loadToken && !hotspot.removed) hotspot.emit('error', { hotspot, error })
    } finally {
      if (fetched) releasePicture(fetched)
    }
  }

  /** Uploads a playing video's new frame, or a caller's refreshed picture. */
  private refreshTexture(hotspot: Hotspot): void {
    const texture = hotspot.texture
    const picture = (hotspot.video ?? hotspot.props.source) as Picture | null
    if (!texture || !picture) return
    const video = hotspot.video
    if (video) {
      if (video.readyState < 2 || video.currentTime === hotspot.videoTime) return
    } else if (!hotspot.stale) return
    const renderer = this.owner.host.renderer
    const gl = renderer.gl
    try {
      gl.bindTexture(gl.TEXTURE_2D, texture.texture)
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true)
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, picture as TexImageSource)
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false)
      const size = pictureSizeOf(picture)
      const powerOfTwo = (n: number) => n > 0 && (n & (n - 1)) === 0
      if (!video && (renderer.caps.webgl2 || (powerOfTwo(size.width) && powerOfTwo(size.height))))
        gl.generateMipmap(gl.TEXTURE_2D)
      if (video) hotspot.videoTime = video.currentTime
      hotspot.stale = false
    } catch (error) {
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false)
      hotspot.unbindVideo()
      hotspot.emit('error', { hotspot, error })
    }
  }

  // ---- GL drawing ---------------------------------------------------------------------------

  private drawnInGl(hotspot: Hotspot): boolean {
    const p = hotspot.props
    return p.visible && p.opacity > 0 && hotspot.kind !== 'html'
  }

  /** Where the GL hotspots drawn for this camera lie (see hotspotBounds.ts). */
  shapes(hotspots: readonly Hotspot[], camera: Camera, eye: Vec3): HotspotShape[] {
    const shapes: HotspotShape[] = []
    for (const hotspot of hotspots) {
      if (!this.drawnInGl(hotspot)) continue
      if (hotspot.kind === 'polygon') {
        this.rebuildPolygon(hotspot)
        const g = hotspot.geometry
        if (!g) continue
        const points: Vec3[] = [...g.border]
        for (let i = 0; i < g.fill.length; i += 3) points.push([g.fill[i], g.fill[i + 1], g.fill[i + 2]])
        shapes.push({ points, pad: hotspot.props.borderWidth + EDGE_PAD })
      } else if (hotspot.texture) {
        const corners = this.imageCorners(hotspot, camera, eye, false)
        if (corners) shapes.push({ points: corners, pad: EDGE_PAD })
      }
    }
    return shapes
  }

  /** Draws the GL hotspots in z order; the renderer's projection is set for the eye. */
  draw(hotspots: readonly Hotspot[], camera: Camera, eye: Vec3, world: boolean): void {
    for (const hotspot of hotspots) {
      if (!this.drawnInGl(hotspot)) continue
      try {
        if (hotspot.kind === 'polygon') this.drawPolygon(hotspot)
        else this.drawImage(hotspot, camera, eye, world)
      } catch (error) {
        console.error('[lumivora-engine] hotspot could not be drawn', JSON.stringify(hotspot.id), error)
      }
    }
  }

  private rebuildPolygon(hotspot: Hotspot): void {
    if (!hotspot.geometryDirty) return
    hotspot.geometryDirty = false
    const gl = this.owner.host.renderer.gl
    deleteMesh(gl, hotspot.fill)
    deleteMesh(gl, hotspot.border)
    hotspot.fill = null
    hotspot.border = null
    const p = hotspot.props
    const geometry = polygonGeometry(p.points, p.line, p.depth)
    hotspot.geometry = geometry
    if (!geometry) return
    const caps = this.owner.host.renderer.caps
    const count = geometry.fill.length / 3
    if (count > 0) {
      const indices = count > 65535 ? new Uint32Array(count) : new Uint16Array(count)
      for (let i = 0; i < count; i++) indices[i] = i
      hotspot.fill = createMesh(gl, caps, geometry.fill, indices, 3)
    }
    const line = lineMesh(geometry.border)
    hotspot.border = createMesh(gl, caps, line.vertices, line.indices, 8)
  }

  private drawPolygon(hotspot: Hotspot): void {
    this.rebuildPolygon(hotspot)
    const p = hotspot.props
    const renderer = this.owner.host.renderer
    const hover = hotspot.hovering
    if (hotspot.fill && !p.line) {
      const colour = hover && p.fillColorHover !== null ? p.fillColorHover : p.fillColor
      renderer.drawColor(hotspot.fill, [...colourRgb(colour), p.fillAlpha * p.opacity])
    }
    if (hotspot.border && p.borderWidth > 0) {
      const colour = hover && p.borderColorHover !== null ? p.borderColorHover : p.borderColor
      renderer.drawLines(hotspot.border, [...colourRgb(colour), p.borderAlpha * p.opacity], p.borderWidth)
    }
  }

  /** Corners TL, TR, BL, BR of an image in space for this frame, or null when it cannot be drawn. */
  private imageCorners(hotspot: Hotspot, camera: Camera, eye: Vec3, world: boolean): Vec3[] | null {
    const p = hotspot.props
    const { width, height } = hotspot.size()
    if (!(width > 0) || !(height > 0)) return null
    if (p.distorted) return boxCorners(p, width, height)
    if (world) return billboardCorners(hotspot, eye, width, height)
    // the camera may be a screenshot's, not the one of the last layout
    const a = hotspot.anchorPosition()
    const at = projectToScreen(camera, a[0] - eye[0], a[1] - eye[1], a[2] - eye[2])
    if (!at.visible) return null
    const corners: Vec3[] = []
    for (const [sx, sy] of screenRect(hotspot, at, width, height)) {
      const d = screenToDirection(camera, sx, sy)
      if (!d) return null
      const c = toCamera(camera, d, [0, 0, 0])
      if (c[2] <= 1e-6) return null
      corners.push(addVec(eye, scaleVec(d, SCREEN_PLANE / c[2])))
    }
    return corners
  }

  private drawImage(hotspot: Hotspot, camera: Camera, eye: Vec3, world: boolean): void {
    if (!hotspot.texture) return
    this.refreshTexture(hotspot)
    const corners = this.imageCorners(hotspot, camera, eye, world)
    if (!corners) return
    const renderer = this.owner.host.renderer
    const gl = renderer.gl
    const vertices = quadVertices(corners)
    if (!hotspot.quad) {
      const indices = new Uint16Array(GRID * GRID * 6)
      let k = 0
      for (let row = 0; row < GRID; row++)
        for (let column = 0; column < GRID; column++) {
          const a = row * (GRID + 1) + column
          indices.set([a, a + GRID + 1, a + 1, a + 1, a + GRID + 1, a + GRID + 2], k)
          k += 6
        }
      hotspot.quad = createMesh(gl, renderer.caps, vertices, indices, 5)
    } else {
      gl.bindBuffer(gl.ARRAY_BUFFER, hotspot.quad.vertices)
      gl.bufferSubData(gl.ARRAY_BUFFER, 0, vertices)
    }
    const crop = hotspot.props.crop
    const t = hotspot.texture
    const uv =
      crop && t.width > 0 && t.height > 0
        ? [crop.x / t.width, crop.y / t.height, crop.w / t.width, crop.h / t.height]
        : [0, 0, 1, 1]
    renderer.drawTextured(hotspot.quad, t, hotspot.props.opacity, uv)
  }

  private freeTexture(hotspot: Hotspot): void {
    deleteTexture(this.owner.host.renderer.gl, hotspot.texture)
    hotspot.texture = null
  }

  /** Frees a removed hotspot's texture and meshes. */
  free(hotspot: Hotspot): void {
    const gl = this.owner.host.renderer.gl
    this.freeTexture(hotspot)
    for (const mesh of [hotspot.quad, hotspot.fill, hotspot.border]) deleteMesh(gl, mesh)
    hotspot.quad = hotspot.fill = hotspot.border = null
    hotspot.geometryDirty = true
  }

  /** After a lost context came back: every GL object is gone, so pictures load again. */
  restoreContext(hotspots: readonly Hotspot[]): void {
    for (const hotspot of hotspots) {
      hotspot.texture = null
      hotspot.quad = hotspot.fill = hotspot.border = null
      hotspot.geometryDirty = true
      if (hotspot.kind === 'image') void this.loadPicture(hotspot)
    }
  }
}

/** An 8 x 8 grid between four corners, with uv, as (x, y, z, u, v) rows. */
function quadVertices([tl, tr, bl, br]: Vec3[]): Float32Array {
  const out = new Float32Array((GRID + 1) * (GRID + 1) * 5)
  let k = 0
  for (let row = 0; row <= GRID; row++) {
    const v = row / GRID
    for (let column = 0; column <= GRID; column++) {
      const u = column / GRID
      for (let axis = 0; axis < 3; axis++) {
        const top = tl[axis] + (tr[axis] - tl[axis]) * u
        const bottom = bl[axis] + (br[axis] - bl[axis]) * u
        out[k++] = top + (bottom - top) * v
      }
      out[k++] = u
      out[k++] = v
    }
  }
  return out
}

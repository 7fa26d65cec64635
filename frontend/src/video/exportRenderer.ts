// The stitched frame of an export drawn on the graphics processor with the playback program
// into a canvas of the export's size, the seam's depth measured as the video goes.
import { CULL_GLSL } from '../engine/camera'
import { measuresSeam } from './fisheyeSeam'
import {
  FISHEYE_DIRECTION_LINE,
  FISHEYE_DIRECTION_VARYING,
  FISHEYE_FIXED_FRAGMENT,
  FISHEYE_FRAGMENT,
  FISHEYE_UNIFORMS,
} from './fisheyeShaders'
import { setFisheyeUniforms } from './fisheyeUniforms'
import { createProgram, type ProgramRecord, type TextureRecord } from '../engine/gl'
import { blendBand, type LensDraw, type Mat3 } from './calibration'
import { fixedDepth, seamAxes, seamTexels, SeamTracker, seamUniforms, type SeamDepth } from './seam'
import { createSeamTexture, linearTexture, SeamGauge, writeSeamTexture } from './seamGauge'
const VERTEX = `
attribute vec2 aPosition;
varying vec2 vUv;
void main() {
  vUv = vec2(aPosition.x * 0.5 + 0.5, 0.5 - aPosition.y * 0.5);
  gl_Position = vec4(aPosition, 0.0, 1.0);
}`

function replaced(text: string, piece: string, by: string): string {
  if (!text.includes(piece))
    throw new Error(`The engine's fisheye shader changed: "${piece.trim().slice(0, 40)}" is gone.`)
  return text.replace(piece, by)
}

/** The sphere program drawing the whole equirectangular picture: one direction per pixel. */
export function exportFragment(withSeam = false): string {
  let text = replaced(withSeam ? FISHEYE_FRAGMENT : FISHEYE_FIXED_FRAGMENT, CULL_GLSL, '\nvoid cull() {}\n')
  text = replaced(text, FISHEYE_DIRECTION_VARYING, 'varying vec2 vUv;')
  return replaced(
    text,
    FISHEYE_DIRECTION_LINE,
    'float lon = (vUv.x - 0.5) * 6.283185307179586; float lat = (vUv.y - 0.5) * 3.141592653589793;\n  vec3 dir = vec3(cos(lat) * sin(lon), sin(lat), cos(lat) * cos(lon));',
  )
}

/** The seam of an export, on the export's own context: read at most every 0.1 s of video time. */
interface ExportSeam {
  texture: WebGLTexture
  axes: Mat3
  /** Null once a seam step failed: the map then holds the usual distance. */
  gauge: SeamGauge | null
  tracker: SeamTracker
  lastRead: number
}

const EXPORT_SEAM_INTERVAL = 0.1
const USUAL_DEPTH = fixedDepth(0.5)

export class ExportRenderer {
  readonly canvas: HTMLCanvasElement
  private readonly gl: WebGL2RenderingContext | WebGLRenderingContext
  private readonly program: ProgramRecord
  private readonly textures: TextureRecord[]
  private readonly buffer: WebGLBuffer
  private readonly seam: ExportSeam | null = null

  constructor(
    width: number,
    height: number,
    private readonly lenses: LensDraw<number>[],
    trackCount: number,
  ) {
    this.canvas = document.createElement('canvas')
    this.canvas.width = width
    this.canvas.height = height
    const options = {
      alpha: false,
      antialias: false,
      depth: false,
      stencil: false,
      premultipliedAlpha: false,
      preserveDrawingBuffer: false,
    }
    const gl = (this.canvas.getContext('webgl2', options) ??
      this.canvas.getContext('webgl', options)) as WebGL2RenderingContext | null
    if (!gl) throw new Error('This computer can’t draw the video for export (no WebGL).')
    const largest = gl.getParameter(gl.MAX_TEXTURE_SIZE) as number
    if (width > largest) throw new Error(`This computer draws pictures up to ${largest} px wide.`)
    this.gl = gl
    const withSeam = measuresSeam(lenses, 'measured')
    try {
      this.program = createProgram(gl, VERTEX, exportFragment(withSeam), ['aPosition'], [...FISHEYE_UNIFORMS])
    } catch (error) {
      const log = (error as Error)?.message
      throw new Error(log ? `The video could not be drawn: ${log}` : 'The video could not be drawn (no shader).')
    }
    this.textures = Array.from({ length: trackCount }, () => ({
      texture: linearTexture(gl),
      width: 0,
      height: 0,
      bytes: 0,
    }))
    this.buffer = gl.createBuffer()!
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer)
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW)
    if (withSeam) {
      this.seam = {
        texture: createSeamTexture(gl),
        axes: seamAxes(lenses),
        gauge: null,
        tracker: new SeamTracker(),
        lastRead: -Infinity,
      }
      this.seamStep(() => (this.seam!.gauge = new SeamGauge(gl)))
    }
  }

  /** Draws the stitched picture of one set of lens frames (in track order) at time t (seconds). */
  draw(frames: VideoFrame[], turn: number[] | null, t: number): void {
    const gl = this.gl
    frames.forEach((frame, i) => {
      gl.bindTexture(gl.TEXTURE_2D, this.textures[i].texture)
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, frame)
    })
    const textures = this.lenses.map((lens) => this.textures[lens.source])
    const depth = this.depthAt(t, textures)
    const seam = this.seam
    gl.viewport(0, 0, this.canvas.width, this.canvas.height)
    gl.useProgram(this.program.program)
    setFisheyeUniforms(gl, this.program, {
      lenses: this.lenses,
      textures,
      band: blendBand(this.lenses),
      turn,
      inverseBase: depth.base,
      seam: seam ? { texture: seam.texture, turn: seamUniforms(seam.axes, turn, depth.base).turn } : null,
      alpha: 1,
    })
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer)
    gl.enableVertexAttribArray(0)
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0)
    gl.drawArrays(gl.TRIANGLES, 0, 3)
  }

  private depthAt(t: number, textures: TextureRecord[]): SeamDepth {
    const seam = this.seam
    if (!seam) return USUAL_DEPTH
    let depth = USUAL_DEPTH
    this.seamStep(() => {
      if (!seam.gauge) return
      if (t - seam.lastRead >= EXPORT_SEAM_INTERVAL || t < seam.lastRead) {
        seam.tracker.read(seam.gauge.read({ lenses: this.lenses, textures }, seam.axes), t, false)
        seam.lastRead = t
      }
      depth = seam.tracker.depthAt(t, performance.now())
    })
    if (!seam.gauge) depth = USUAL_DEPTH
    writeSeamTexture(this.gl, seam.texture, seamTexels(depth))
    return depth
  }

  /** A failing seam step is written once and the export goes on at the usual distance. */
  private seamStep(step: () => void): void {
    try {
      step()
    } catch (error) {
      console.warn('[video-export] seam ' + JSON.stringify({ error: String((error as Error)?.message ?? error) }))
      this.seam?.gauge?.dispose()
      if (this.seam) this.seam.gauge = null
    }
  }

  dispose(): void {
    const gl = this.gl
    if (this.seam) {
      this.seam.gauge?.dispose()
      gl.deleteTexture(this.seam.texture)
    }
    for (const t of this.textures) gl.deleteTexture(t.texture)
    gl.deleteBuffer(this.buffer)
    gl.deleteProgram(this.program.program)
    ;(gl.getExtension('WEBGL_lose_context') as WEBGL_lose_context | null)?.loseContext()
  }
}

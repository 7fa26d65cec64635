// A multisampled colour and depth buffer the size of the drawing buffer (WebGL 2). The canvas
// is drawn with one sample a pixel, as a full-sphere picture has no silhouette to smooth; the
// parts of a frame whose edges need smoothing are drawn here and resolved.
import type { GL } from './gl'

export interface ResolvedLayer {
  framebuffer: WebGLFramebuffer
  texture: WebGLTexture
}

/** Samples a context offers for a multisampled colour buffer: 0 without WebGL 2. */
export function multisamplesOf(gl: GL, wanted = 4): number {
  if (!('renderbufferStorageMultisample' in gl)) return 0
  return Math.min(wanted, gl.getParameter(gl.MAX_SAMPLES) as number)
}

export class Multisample {
  readonly framebuffer: WebGLFramebuffer
  private readonly colour: WebGLRenderbuffer
  private readonly depth: WebGLRenderbuffer
  private layer: ResolvedLayer | null = null

  constructor(
    private readonly gl: WebGL2RenderingContext,
    readonly width: number,
    readonly height: number,
    samples: number,
  ) {
    this.colour = this.storage(samples, gl.RGBA8)
    this.depth = this.storage(samples, gl.DEPTH_COMPONENT16)
    this.framebuffer = gl.createFramebuffer()!
    gl.bindFramebuffer(gl.FRAMEBUFFER, this.framebuffer)
    gl.framebufferRenderbuffer(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.RENDERBUFFER, this.colour)
    gl.framebufferRenderbuffer(gl.FRAMEBUFFER, gl.DEPTH_ATTACHMENT, gl.RENDERBUFFER, this.depth)
    const status = gl.checkFramebufferStatus(gl.FRAMEBUFFER)
    gl.bindFramebuffer(gl.FRAMEBUFFER, null)
    if (status !== gl.FRAMEBUFFER_COMPLETE) {
      this.dispose()
      throw new Error(`[lumivora-engine] multisampled buffer ${width} x ${height} is incomplete (${status})`)
    }
  }

  private storage(samples: number, format: number): WebGLRenderbuffer {
    const gl = this.gl
    const buffer = gl.createRenderbuffer()!
    gl.bindRenderbuffer(gl.RENDERBUFFER, buffer)
    gl.renderbufferStorageMultisample(gl.RENDERBUFFER, samples, format, this.width, this.height)
    return buffer
  }

  /** Averages the samples into a framebuffer of the same size (null: the canvas). */
  resolveInto(framebuffer: WebGLFramebuffer | null): void {
    const gl = this.gl
    gl.bindFramebuffer(gl.READ_FRAMEBUFFER, this.framebuffer)
    gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, framebuffer)
    const { width: w, height: h } = this
    gl.blitFramebuffer(0, 0, w, h, 0, 0, w, h, gl.COLOR_BUFFER_BIT, gl.NEAREST)
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer)
  }

  /** Resolves into a texture of its own, to be laid over another picture. */
  resolveToLayer(): ResolvedLayer {
    const layer = this.layer ?? (this.layer = this.makeLayer())
    this.resolveInto(layer.framebuffer)
    return layer
  }

  private makeLayer(): ResolvedLayer {
    const gl = this.gl
    const texture = gl.createTexture()!
    gl.bindTexture(gl.TEXTURE_2D, texture)
    gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, this.width, this.height)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE)
    const framebuffer = gl.createFramebuffer()!
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer)
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0)
    return { framebuffer, texture }
  }

  dispose(): void {
    const gl = this.gl
    gl.deleteFramebuffer(this.framebuffer)
    gl.deleteRenderbuffer(this.colour)
    gl.deleteRenderbuffer(this.depth)
    if (this.layer) {
      gl.deleteFramebuffer(this.layer.framebuffer)
      gl.deleteTexture(this.layer.texture)
      this.layer = null
    }
  }
}

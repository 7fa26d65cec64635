// The phone-viewer presentation: a split-screen picture, one square eye picture each side drawn
// through the lens's pre-distortion, turned by the phone's orientation sensors (or by dragging)
// with an exit button that fades while untouched. A tap clicks what the gaze rests on.
import { headsetUniforms, rotationOf, type Vec3 } from './camera'
import { createProgram, type ProgramRecord } from './gl'
import type { RenderTarget } from './renderer'
import { QUAD_VERTEX } from './shaders'
import { isTouchDevice } from './source'
import type { EyeView, VrHost } from './vrHost'
import {
  anglesOf,
  deviceQuaternion,
  engineRotation,
  eyeTargetSize,
  lensScale,
  PHONE_VIEWER_LENS,
  PLAIN_LENS,
  STEREO_EYE_OFFSET,
  turnRows,
  type LensPreset,
} from './vrMath'
import { eyeCamera, scale } from './vrSpace'

const LENS_FRAGMENT = `
precision mediump float;
uniform sampler2D uEye;
uniform vec2 uAspect;
uniform vec4 uLens;
varying vec2 vClip;
void main() {
  vec2 p = vClip * uAspect * uLens.w;
  float r2 = dot(p, p);
  vec2 q = p * (1.0 + uLens.y * r2 + uLens.z * r2 * r2);
  vec2 uv = q / (2.0 * uLens.x) + 0.5;
  if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) { gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0); return; }
  float e = max(abs(uv.x - 0.5), abs(uv.y - 0.5)) * 2.0;
  gl_FragColor = vec4(texture2D(uEye, uv).rgb * (1.0 - 0.35 * smoothstep(0.85, 1.0, e)), 1.0);
}
`

const EXIT_BUTTON_STYLE = {
  position: 'absolute',
  top: 'calc(24px + env(safe-area-inset-top, 0px))',
  left: '50%',
  transform: 'translateX(-50%)',
  background: 'rgba(0,0,0,0.5)',
  color: '#fff',
  font: '20px sans-serif',
  padding: '6px 10px',
  border: '0',
  borderRadius: '4px',
  transition: 'opacity 1s',
  zIndex: '10',
  cursor: 'pointer',
}

/** What the stereo view asks of the controller that presents it. */
export interface StereoOwner {
  askSensors(): Promise<boolean>
  begin(mode: 'stereo', disableControls: boolean): void
  exit(): void
  gazeClick(event?: Event): void
  updateGaze(): void
  drawPointers(view: EyeView): void
}

export class StereoView {
  private lens: LensPreset = PLAIN_LENS
  private sensors = false
  private orientation: { alpha: number; beta: number; gamma: number } | null = null
  private yawOffset: number | null = null
  private eyes: RenderTarget[] = []
  private program: ProgramRecord | null = null
  private quad: WebGLBuffer | null = null
  private readonly button: HTMLButtonElement
  private hideTimer: ReturnType<typeof setTimeout> | null = null
  private rootStyle = ''
  private fullscreen = false
  private wakeLock: { release(): Promise<void> } | null = null
  private readonly removers: (() => void)[] = []
  private closed = false

  constructor(
    private readonly host: VrHost,
    private readonly owner: StereoOwner,
    exitLabel: string,
  ) {
    this.button = document.createElement('button')
    this.button.type = 'button'
    this.button.textContent = exitLabel
    Object.assign(this.button.style, EXIT_BUTTON_STYLE)
  }

  /** Fills the screen, listens to the sensors and the pointer, and starts presenting. */
  async open(): Promise<void> {
    const touch = isTouchDevice()
    const sensors = touch && (await this.owner.askSensors()) && typeof DeviceOrientationEvent !== 'undefined'
    this.lens = touch ? PHONE_VIEWER_LENS : PLAIN_LENS
    this.rootStyle = this.host.root.style.cssText
    this.sensors = sensors
    this.showExitButton()
    await this.fillScreen()
    this.holdScreen()
    if (sensors) this.listenToSensors()
    this.listenToPointer()
    this.owner.begin('stereo', sensors)
  }

  private listen(
    target: EventTarget,
    name: string,
    fn: (e: Event) => void,
    options?: AddEventListenerOptions | boolean,
  ): void {
    target.addEventListener(name, fn, options)
    this.removers.push(() => target.removeEventListener(name, fn, options))
  }

  private revealButton(): void {
    const button = this.button
    button.style.opacity = '1'
    if (this.hideTimer) clearTimeout(this.hideTimer)
    this.hideTimer = setTimeout(() => (button.style.opacity = '0'), 3000)
  }

  private showExitButton(): void {
    const button = this.button
    // a press on the button is not the start of a drag of the view
    this.listen(button, 'pointerdown', (e) => e.stopPropagation())
    this.listen(button, 'click', (e) => {
      e.stopPropagation()
      this.owner.exit()
    })
    this.host.root.appendChild(button)
    this.revealButton()
  }

  /** Full screen where the page may have it, else the root laid over the whole window. */
  private async fillScreen(): Promise<void> {
    const root = this.host.root
    try {
      await root.requestFullscreen?.({ navigationUI: 'hide' })
      this.fullscreen = document.fullscreenElement === root
    } catch {
      this.fullscreen = false
    }
    if (!this.fullscreen)
      Object.assign(root.style, {
        position: 'fixed',
        inset: '0',
        width: '100vw',
        height: '100vh',
        zIndex: '2147483647',
      })
    else
      this.listen(document, 'fullscreenchange', () => {
        if (document.fullscreenElement !== root) this.owner.exit()
      })
  }

  /** Landscape, and the screen kept awake, where the browser grants them. */
  private holdScreen(): void {
    void (screen.orientation as unknown as { lock?: (o: string) => Promise<void> })
      ?.lock?.('landscape')
      ?.catch(() => undefined)
    void (
      navigator as unknown as { wakeLock?: { request(kind: string): Promise<{ release(): Promise<void> }> } }
    ).wakeLock
      ?.request('screen')
      .then((lock) => (!this.closed ? (this.wakeLock = lock) : void lock.release().catch(() => undefined)))
      .catch(() => undefined)
  }

  private listenToSensors(): void {
    this.listen(window, 'deviceorientation', (e) => {
      const o = e as DeviceOrientationEvent
      if (o.alpha === null || o.beta === null || o.gamma === null) return
      this.orientation = { alpha: o.alpha, beta: o.beta, gamma: o.gamma }
      this.host.invalidate()
    })
  }

  /** A drag turns the sensors' view about the vertical; a tap clicks. */
  private listenToPointer(): void {
    const root = this.host.root
    let drag: { x: number; y: number; offset: number } | null = null
    const down = (e: Event) => {
      this.revealButton()
      const pe = e as PointerEvent
      if (pe.target === this.button) return
      drag = { x: pe.clientX, y: pe.clientY, offset: this.yawOffset ?? 0 }
    }
    const move = (e: Event) => {
      const pe = e as PointerEvent
      if (!drag || !this.sensors || this.yawOffset === null) return
      this.yawOffset = drag.offset - ((pe.clientX - drag.x) / (root.clientWidth / 2)) * this.lens.fov
      this.host.invalidate()
    }
    const up = (e: Event) => {
      const pe = e as PointerEvent
      const press = drag
      drag = null
      if (press && pe.target !== this.button && Math.hypot(pe.clientX - press.x, pe.clientY - press.y) <= 8)
        this.owner.gazeClick(e)
    }
    this.listen(root, 'pointerdown', down, true)
    this.listen(root, 'pointermove', move, true)
    this.listen(root, 'pointerup', up, true)
  }

  private applySensors(): void {
    if (!this.sensors || !this.orientation) return
    const { alpha, beta, gamma } = this.orientation
    const angle = (screen.orientation as { angle?: number } | undefined)?.angle ?? 0
    const rotation = engineRotation(deviceQuaternion(alpha, beta, gamma, angle))
    if (this.yawOffset === null) this.yawOffset = this.host.head().yaw - anglesOf(rotation).yaw
    const head = anglesOf(turnRows(rotation, this.yawOffset))
    this.host.setHead(head.yaw, head.pitch, head.roll)
  }

  private lensProgram(): ProgramRecord | null {
    if (this.program) return this.program
    const gl = this.host.renderer.gl
    try {
      this.program = createProgram(gl, QUAD_VERTEX, LENS_FRAGMENT, ['aPosition', 'aUv'], ['uEye', 'uAspect', 'uLens'])
    } catch {
      return null
    }
    this.quad = gl.createBuffer()
    gl.bindBuffer(gl.ARRAY_BUFFER, this.quad)
    gl.bufferData(
      gl.ARRAY_BUFFER,
      new Float32Array([-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1]),
      gl.STATIC_DRAW,
    )
    return this.program
  }

  /** The split-screen frame: both eyes into square pictures, then through the lens side by side. */
  draw(): void {
    this.applySensors()
    this.owner.updateGaze()
    this.drawEyes()
    const program = this.lensProgram()
    if (program) this.drawThroughLens(program)
  }

  private drawEyes(): void {
    const r = this.host.renderer
    const gl = r.gl
    const size = eyeTargetSize(gl.drawingBufferWidth, gl.drawingBufferHeight, r.caps.maxTextureSize)
    if (this.eyes[0]?.width !== size) {
      for (const eye of this.eyes) r.deleteTarget(eye)
      this.eyes = [r.createTarget(size, size), r.createTarget(size, size)]
    }
    const head = this.host.head()
    const rotation = rotationOf(head.yaw, head.pitch, head.roll)
    const right: Vec3 = [rotation[0], rotation[1], rotation[2]]
    const k = 1 / Math.tan((this.lens.fov * Math.PI) / 360)
    const projection = [k, 0, 0, 0, 0, k, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0]
    this.eyes.forEach((target, i) => {
      const eyeOffset = scale(right, i === 0 ? -STEREO_EYE_OFFSET : STEREO_EYE_OFFSET)
      const view: EyeView = {
        camera: eyeCamera(rotation, this.lens.fov, size),
        projection: (eye) => headsetUniforms(rotation, projection, eye),
        world: true,
        eyeOffset,
      }
      this.host.drawEye(view, target)
      this.owner.drawPointers(view)
    })
  }

  private drawThroughLens(program: ProgramRecord): void {
    const r = this.host.renderer
    const gl = r.gl
    const hw = Math.floor(gl.drawingBufferWidth / 2)
    const h = gl.drawingBufferHeight
    const lens = this.lens
    const s = lensScale(lens.fov, lens.k1, lens.k2)
    gl.bindFramebuffer(gl.FRAMEBUFFER, null)
    gl.disable(gl.BLEND)
    gl.disable(gl.SCISSOR_TEST)
    gl.useProgram(program.program)
    gl.bindBuffer(gl.ARRAY_BUFFER, this.quad)
    gl.enableVertexAttribArray(0)
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 16, 0)
    gl.enableVertexAttribArray(1)
    gl.vertexAttribPointer(1, 2, gl.FLOAT, false, 16, 8)
    gl.uniform2f(program.uniforms.uAspect, hw / h, 1)
    gl.uniform4f(program.uniforms.uLens, Math.tan((lens.fov * Math.PI) / 360), lens.k1, lens.k2, s)
    this.eyes.forEach((target, i) => {
      gl.viewport(i * hw, 0, hw, h)
      gl.activeTexture(gl.TEXTURE0)
      gl.bindTexture(gl.TEXTURE_2D, target.texture.texture)
      gl.uniform1i(program.uniforms.uEye, 0)
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4)
    })
    gl.enable(gl.BLEND)
    r.resetState()
  }

  /** Undoes all of it: listeners, button, GL objects, the root's style, full screen and locks. */
  close(): void {
    this.closed = true
    for (const off of this.removers.splice(0)) off()
    if (this.hideTimer) clearTimeout(this.hideTimer)
    this.button.remove()
    const r = this.host.renderer
    for (const eye of this.eyes) r.deleteTarget(eye)
    if (this.program) r.gl.deleteProgram(this.program.program)
    if (this.quad) r.gl.deleteBuffer(this.quad)
    this.host.root.style.cssText = this.rootStyle
    if (this.fullscreen && document.fullscreenElement === this.host.root)
      void document.exitFullscreen().catch(() => undefined)
    ;(screen.orientation as unknown as { unlock?: () => void })?.unlock?.()
    void this.wakeLock?.release().catch(() => undefined)
    r.resetState()
  }
}

// Fetching, decoding, cutting and fitting the pictures that sources turn into textures.
import { DEG } from './camera'
import { pictureSizeOf, type GL, type Picture, type PictureRect, type TexelProbe } from './gl'
import type { Extent } from './viewState'

export class LoadError extends Error {
  readonly url: string
  readonly status: number
  constructor(url: string, status: number, message: string) {
    super(message)
    this.name = 'LoadError'
    this.url = url
    this.status = status
  }
}

export function abortError(message = 'cancelled'): Error {
  const error = new Error(message)
  error.name = 'AbortError'
  return error
}

export const isAbort = (error: unknown) => (error as { name?: string } | null)?.name === 'AbortError'

export const FULL_SPHERE: Readonly<Extent> = Object.freeze({
  hfov: 360,
  vfov: 180,
  voffset: 0,
  pixelsPerRadian: 0,
  flat: false,
})

export const pictureSize = pictureSizeOf

/** Image elements this module decoded: theirs to drop when released, unlike a caller's own. */
const decodedImages = new WeakSet<HTMLImageElement>()

export function releasePicture(picture: Picture | null | undefined): void {
  if (!picture) return
  if (typeof ImageBitmap !== 'undefined' && picture instanceof ImageBitmap) picture.close()
  else if (typeof HTMLImageElement !== 'undefined' && picture instanceof HTMLImageElement) {
    // without its source the element drops its decoded frame now, not at a later collection
    if (decodedImages.delete(picture)) picture.removeAttribute('src')
  } else if (typeof HTMLCanvasElement !== 'undefined' && picture instanceof HTMLCanvasElement) {
    picture.width = 0
    picture.height = 0
  }
}

function decodeWithImage(blob: Blob): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(blob)
  const image = new Image()
  image.decoding = 'async'
  return new Promise<HTMLImageElement>((resolve, reject) => {
    image.onload = () => {
      decodedImages.add(image)
      resolve(image)
    }
    image.onerror = () => reject(new Error('decode'))
    image.src = url
  }).finally(() => URL.revokeObjectURL(url))
}

/**
 * WebKit keeps a decoded bitmap where each texture upload reads it back (seconds for a large
 * picture), while an image element uploads from its decoded frame; Chromium is the other way
 * round (an image element decodes again for every upload).
 */
function bitmapUploadsReadBack(): boolean {
  return typeof navigator !== 'undefined' && navigator.vendor.startsWith('Apple')
}

export async function fetchPicture(
  url: string,
  options: { signal?: AbortSignal; resize?: { width: number; height: number } | null } = {},
): Promise<Picture> {
  const { signal, resize } = options
  let response: Response
  try {
    response = await fetch(url, { mode: 'cors', credentials: 'same-origin', signal })
  } catch (error) {
    if (signal?.aborted) throw abortError()
    throw new LoadError(url, 0, 'the picture could not be fetched (' + String((error as Error)?.message ?? error) + ')')
  }
  if (!response.ok && response.status !== 0)
    throw new LoadError(url, response.status, 'the picture answered ' + response.status)
  let blob: Blob
  try {
    blob = await response.blob()
  } catch (error) {
    if (signal?.aborted) throw abortError()
    throw new LoadError(url, 0, 'the picture could not be fetched (' + String((error as Error)?.message ?? error) + ')')
  }
  if (signal?.aborted) throw abortError()
  if (typeof createImageBitmap === 'function' && (resize || !bitmapUploadsReadBack())) {
    try {
      return resize
        ? await createImageBitmap(blob, {
            resizeWidth: Math.max(1, Math.round(resize.width)),
            resizeHeight: Math.max(1, Math.round(resize.height)),
            resizeQuality: 'high',
          })
        : await createImageBitmap(blob)
    } catch {
      // fall through to the image element
    }
  }
  try {
    return await decodeWithImage(blob)
  } catch {
    throw new LoadError(url, 0, 'the picture could not be decoded')
  }
}

export function isBlankPicture(picture: Picture): boolean {
  try {
    const canvas = document.createElement('canvas')
    canvas.width = 64
    canvas.height = 32
    const context = canvas.getContext('2d', { willReadFrequently: true })
    if (!context) return false
    context.drawImage(picture as CanvasImageSource, 0, 0, 64, 32)
    const data = context.getImageData(0, 0, 64, 32).data
    for (let c = 0; c < 4; c++) {
      let lo = 255
      let hi = 0
      for (let i = c; i < data.length; i += 4) {
        if (data[i] < lo) lo = data[i]
        if (data[i] > hi) hi = data[i]
      }
      if (hi - lo > 4) return false
    }
    return true
  } catch {
    return false
  }
}

/** Where a probe looks in a rectangle: its centre and two points on its diagonal. */
const PROBE_SPOTS: [number, number][] = [
  [0.5, 0.5],
  [0.25, 0.25],
  [0.75, 0.75],
]

/**
 * The picture's own texels at a few spots of `part` (the whole picture by default), read through
 * a canvas of a few pixels; null where the picture cannot be read so.
 */
export function pictureTexels(picture: Picture, part?: PictureRect): TexelProbe | null {
  const rect = part ?? { x: 0, y: 0, ...pictureSize(picture) }
  if (!(rect.width > 0 && rect.height > 0)) return null
  try {
    const canvas = canvasOf(PROBE_SPOTS.length, 1)
    const context = canvas.getContext('2d', { willReadFrequently: true })
    if (!context) return null
    const points = PROBE_SPOTS.map(([fx, fy], i): [number, number] => {
      const x = Math.min(rect.width - 1, Math.floor(rect.width * fx))
      const y = Math.min(rect.height - 1, Math.floor(rect.height * fy))
      context.drawImage(picture as CanvasImageSource, rect.x + x, rect.y + y, 1, 1, i, 0, 1, 1)
      return [(x + 0.5) / rect.width, (y + 0.5) / rect.height]
    })
    return { points, rgba: context.getImageData(0, 0, PROBE_SPOTS.length, 1).data }
  } catch {
    return null
  }
}

// 2 x 1 PNG: black left pixel, white right pixel.
const CROP_PROBE_PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAAD0lEQVR4nGNgYGD4//8/AAYBAv4CsjmuAAAAAElFTkSuQmCC'

let cropTrusted: boolean | null = null
let cropProbe: Promise<void> | null = null

/** Some platforms crop bitmaps wrongly; a once-per-page probe decides whether to trust them. */
export function probeBitmapCrop(gl: GL): Promise<void> {
  if (cropTrusted !== null) return Promise.resolve()
  cropProbe ??= (async () => {
    try {
      const bytes = Uint8Array.from(atob(CROP_PROBE_PNG), (c) => c.charCodeAt(0))
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }))
      const crop = await createImageBitmap(bitmap, 1, 0, 1, 1)
      bitmap.close()
      const answer = readBackPixel(gl, crop)
      crop.close()
      if (answer !== null) cropTrusted = answer > 127
    } catch {
      // an unanswered probe is not remembered; crops count as trusted meanwhile
    } finally {
      cropProbe = null
    }
  })()
  return cropProbe
}

function readBackPixel(gl: GL, picture: ImageBitmap): number | null {
  if (gl.isContextLost()) return null
  const previousTexture = gl.getParameter(gl.TEXTURE_BINDING_2D) as WebGLTexture | null
  const previousFramebuffer = gl.getParameter(gl.FRAMEBUFFER_BINDING) as WebGLFramebuffer | null
  const texture = gl.createTexture()
  const framebuffer = gl.createFramebuffer()
  try {
    gl.bindTexture(gl.TEXTURE_2D, texture)
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, picture)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST)
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer)
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0)
    if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) return null
    const pixel = new Uint8Array(4)
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel)
    return pixel[0]
  } finally {
    gl.bindFramebuffer(gl.FRAMEBUFFER, previousFramebuffer)
    gl.bindTexture(gl.TEXTURE_2D, previousTexture)
    gl.deleteFramebuffer(framebuffer)
    gl.deleteTexture(texture)
  }
}

function canvasOf(w: number, h: number): HTMLCanvasElement {
  const canvas = document.createElement('canvas')
  canvas.width = w
  canvas.height = h
  return canvas
}

export async function cropPicture(
  gl: GL,
  picture: Picture,
  x: number,
  y: number,
  w: number,
  h: number,
): Promise<Picture> {
  const size = pictureSize(picture)
  if (x === 0 && y === 0 && w === size.width && h === size.height) return picture
  await probeBitmapCrop(gl)
  if (cropTrusted !== false && typeof createImageBitmap === 'function') {
    try {
      return await createImageBitmap(picture as ImageBitmapSource, x, y, w, h)
    } catch {
      // fall back to a canvas
    }
  }
  const canvas = canvasOf(w, h)
  canvas.getContext('2d')!.drawImage(picture as CanvasImageSource, x, y, w, h, 0, 0, w, h)
  return canvas
}

export async function fitPicture(picture: Picture, maxSide: number, maxPixels: number): Promise<Picture> {
  const { width: w, height: h } = pictureSize(picture)
  const n = Math.min(1, maxSide / Math.max(w, h), Math.sqrt(maxPixels / (w * h)))
  if (n >= 1) return picture
  const width = Math.max(1, Math.round(w * n))
  const height = Math.max(1, Math.round(h * n))
  let fitted: Picture | null = null
  if (typeof createImageBitmap === 'function') {
    try {
      fitted = await createImageBitmap(picture as ImageBitmapSource, {
        resizeWidth: width,
        resizeHeight: height,
        resizeQuality: 'high',
      })
    } catch {
      fitted = null
    }
  }
  if (!fitted) {
    const canvas = canvasOf(width, height)
    const context = canvas.getContext('2d')!
    context.imageSmoothingEnabled = true
    context.imageSmoothingQuality = 'high'
    context.drawImage(picture as CanvasImageSource, 0, 0, width, height)
    fitted = canvas
  }
  releasePicture(picture)
  return fitted
}

/**
 * A copy of the picture `width` pixels wide, for a first frame while the whole one uploads: a
 * medium-quality scaling, much quicker than the high one, is enough for the moment it shows.
 */
export async function reducedPicture(picture: Picture, width: number): Promise<Picture> {
  const size = pictureSize(picture)
  const height = Math.max(1, Math.round((size.height * width) / size.width))
  if (typeof createImageBitmap === 'function') {
    try {
      return await createImageBitmap(picture as ImageBitmapSource, {
        resizeWidth: width,
        resizeHeight: height,
        resizeQuality: 'medium',
      })
    } catch {
      // fall back to a canvas
    }
  }
  const canvas = canvasOf(width, height)
  const context = canvas.getContext('2d')!
  context.imageSmoothingQuality = 'medium'
  context.drawImage(picture as CanvasImageSource, 0, 0, width, height)
  return canvas
}

export function extentFor(
  width: number,
  height: number,
  geometry: { hfov?: number | null; vfov?: number | null; voffset?: number | null } = {},
): Extent {
  const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0
  const hfov = Math.min(360, positive(geometry.hfov) ? geometry.hfov : 360)
  const vfov = Math.min(180, positive(geometry.vfov) ? geometry.vfov : (hfov * height) / width)
  const voffset = typeof geometry.voffset === 'number' && Number.isFinite(geometry.voffset) ? geometry.voffset : 0
  return { hfov, vfov, voffset, pixelsPerRadian: width / (hfov * DEG), flat: false }
}

/** Lets the page breathe between heavy steps (one message-channel round trip, or a zero timer). */
export function yieldToEventLoop(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof MessageChannel === 'function') {
      const channel = new MessageChannel()
      channel.port1.onmessage = () => {
        channel.port1.close()
        resolve()
      }
      channel.port2.postMessage(null)
    } else {
      setTimeout(resolve, 0)
    }
  })
}

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

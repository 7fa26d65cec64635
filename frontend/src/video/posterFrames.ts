// Poster frames of library videos that the native side has no thumbnail for: a frame is drawn in
// a hidden video element, scaled to at most 512 px and saved as the video's thumbnail.
import { onBeforeUnmount, onMounted, watch } from 'vue'
import type { PhotoRecord } from '../model/types'
import { releaseMedia } from './mediaPool'

const POSTER_EDGE = 512
const POSTER_QUALITY = 0.86
export const POSTER_TIMEOUT_MS = 20000

/** The time a poster is taken at: 1 s into a longer clip, the middle of a short one, else its start. */
export function posterTime(duration: number): number {
  if (Number.isFinite(duration) && duration > 2) return 1
  if (Number.isFinite(duration) && duration > 0) return duration / 2
  return 0
}

export function posterSize(width: number, height: number): { width: number; height: number } {
  const s = Math.min(1, POSTER_EDGE / Math.max(width, height))
  return { width: Math.max(1, Math.round(width * s)), height: Math.max(1, Math.round(height * s)) }
}

/** Camera recordings get their thumbnails from the native side. */
const NATIVE_POSTERS = new Set(['insv', 'osv'])

export const posterKey = (item: PhotoRecord) => `${item.id}:${item.fingerprint ?? ''}`

export function needsPoster(item: PhotoRecord, tried: ReadonlySet<string>): boolean {
  return (
    item.mediaKind === 'video' &&
    item.isAvailable !== false &&
    !item.thumbnailUrl &&
    !NATIVE_POSTERS.has((item.format ?? '').toLowerCase()) &&
    !!item.sourceUrl &&
    !tried.has(posterKey(item))
  )
}

function readError(video: HTMLVideoElement): Error {
  return new Error(`The video could not be read (${video.error?.code ?? 'error'}).`)
}

function once(video: HTMLVideoElement, event: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = () => {
      video.removeEventListener(event, done)
      video.removeEventListener('error', failed)
      resolve()
    }
    const failed = () => {
      video.removeEventListener(event, done)
      video.removeEventListener('error', failed)
      reject(readError(video))
    }
    video.addEventListener(event, done)
    video.addEventListener('error', failed)
  })
}

/** A JPEG of one frame of the video at `url`. */
export async function grabPosterFrame(url: string, timeoutMs = POSTER_TIMEOUT_MS): Promise<Uint8Array> {
  const video = document.createElement('video')
  video.crossOrigin = 'anonymous'
  video.muted = true
  video.playsInline = true
  video.preload = 'auto'
  let timer: ReturnType<typeof setTimeout> | null = null
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('The video took too long to read.')), timeoutMs)
  })
  try {
    return await Promise.race([drawPoster(video, url), timeout])
  } finally {
    if (timer) clearTimeout(timer)
    releaseMedia(video)
  }
}

async function drawPoster(video: HTMLVideoElement, url: string): Promise<Uint8Array> {
  const loaded = once(video, 'loadeddata')
  video.src = url
  await loaded
  const seeked = once(video, 'seeked')
  video.currentTime = posterTime(video.duration)
  await seeked
  if (!video.videoWidth || !video.videoHeight) throw new Error('The video has no picture.')
  const size = posterSize(video.videoWidth, video.videoHeight)
  const canvas = document.createElement('canvas')
  canvas.width = size.width
  canvas.height = size.height
  const context = canvas.getContext('2d')
  if (!context) throw new Error('The thumbnail could not be drawn.')
  context.drawImage(video, 0, 0, size.width, size.height)
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', POSTER_QUALITY))
  if (!blob || blob.size === 0) throw new Error('The thumbnail could not be drawn.')
  return new Uint8Array(await blob.arrayBuffer())
}

export interface PosterFrameHost {
  items: () => readonly PhotoRecord[]
  /** Saves the poster and answers the new thumbnail address. */
  save: (photoId: string, fingerprint: string, jpeg: Uint8Array) => Promise<unknown>
  replace: (item: PhotoRecord) => void
  grab?: (url: string) => Promise<Uint8Array>
}

/**
 * While the calling screen is shown, draws the poster frames its videos are missing, one video at
 * a time; each video is tried once for its fingerprint during the screen's life.
 */
export function usePosterFrames(host: PosterFrameHost) {
  const tried = new Set<string>()
  let running = false
  let goOn = true
  const grab = host.grab ?? ((url: string) => grabPosterFrame(url))

  async function pass() {
    if (running) return
    running = true
    try {
      for (;;) {
        const item = goOn ? host.items().find((entry) => needsPoster(entry, tried)) : undefined
        if (!item) return
        tried.add(posterKey(item))
        try {
          const jpeg = await grab(item.sourceUrl!)
          const url = await host.save(item.id, item.fingerprint ?? '', jpeg)
          const current = host.items().find((entry) => entry.id === item.id)
          if (current && current.fingerprint === item.fingerprint && typeof url === 'string')
            host.replace({ ...current, thumbnailUrl: url })
        } catch (error) {
          console.warn(
            '[library] video thumbnail ' +
              JSON.stringify({ photoId: item.id, error: String((error as Error)?.message ?? error) }),
          )
        }
      }
    } finally {
      running = false
    }
  }

  onMounted(() => void pass())
  watch(host.items, () => void pass())
  onBeforeUnmount(() => (goOn = false))
  return { pass, tried }
}

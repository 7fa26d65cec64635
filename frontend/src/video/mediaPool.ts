// The video elements of a session's streams, kept in a hidden pool behind the stage.
import type { VideoSession } from '../model/types'
import { abortError } from '../engine/pictures'

export type VideoStreamRecord = VideoSession['streams'][number]

export function makeStreamElement(stream: VideoStreamRecord, pool: HTMLElement): HTMLVideoElement {
  const video = document.createElement('video')
  video.crossOrigin = 'anonymous'
  video.preload = 'auto'
  video.playsInline = true
  video.muted = !stream.hasAudio
  ;(video as HTMLVideoElement & { disableRemotePlayback?: boolean }).disableRemotePlayback = true
  video.src = stream.url
  pool.append(video)
  return video
}

/** The stream whose element leads playback: the first with sound, else the first. */
export function leadingStreamIndex(session: Pick<VideoSession, 'streams'>): number {
  const withSound = session.streams.findIndex((s) => s.hasAudio)
  return withSound >= 0 ? withSound : 0
}

/** Pause, unload and remove an element so that the web view lets its connection go. */
export function releaseMedia(element: HTMLMediaElement): void {
  element.pause()
  element.removeAttribute('src')
  element.load()
  element.remove()
}

/** Waits for the element's first picture ("loadeddata"); an element error rejects with it. */
export function whenHasData(video: HTMLMediaElement, closed: () => boolean): Promise<void> {
  return new Promise((resolve, reject) => {
    const off = () => {
      video.removeEventListener('loadeddata', check)
      video.removeEventListener('error', failed)
    }
    const check = () => {
      if (closed()) {
        off()
        return reject(abortError())
      }
      if (video.readyState >= 2) {
        off()
        resolve()
      }
    }
    const failed = () => {
      off()
      reject(video.error ?? new Error('This video could not be played.'))
    }
    video.addEventListener('loadeddata', check)
    video.addEventListener('error', failed)
    if (video.error) failed()
    else check()
  })
}

/** Rejects (code 4) once an element has metadata but no picture: the web view can't decode it. */
export function undecodablePicture(elements: HTMLVideoElement[]): { promise: Promise<never>; cancel: () => void } {
  const offs: (() => void)[] = []
  const promise = new Promise<never>((_, reject) => {
    for (const video of elements) {
      const check = () => {
        if (video.readyState >= 1 && !(video.videoWidth > 0))
          reject(Object.assign(new Error('The video’s picture can’t be decoded on this computer.'), { code: 4 }))
      }
      video.addEventListener('loadedmetadata', check)
      offs.push(() => video.removeEventListener('loadedmetadata', check))
      check()
    }
  })
  promise.catch(() => undefined)
  return { promise, cancel: () => offs.forEach((off) => off()) }
}

// Times and frames of a video: clock texts, frame indices and the frame a time snaps to.

const EPS = 1e-6

const finite = (t: number) => (Number.isFinite(t) ? t : 0)
const pad2 = (n: number) => String(n).padStart(2, '0')

/** Whole seconds as m:ss, or h:mm:ss from one hour on. */
export function formatClock(t: number): string {
  const total = Math.floor(Math.max(0, finite(t)))
  const hours = Math.floor(total / 3600)
  const minutes = Math.floor((total % 3600) / 60)
  const seconds = total % 60
  return hours > 0 ? `${hours}:${pad2(minutes)}:${pad2(seconds)}` : `${minutes}:${pad2(seconds)}`
}

/** The clock with hundredths, never rounded up into the next second. */
export function formatClockHundredths(t: number): string {
  const n = Math.floor(Math.max(0, finite(t)) * 100 + EPS)
  return `${formatClock(n / 100)}.${pad2(n % 100)}`
}

export const frameIndexAt = (t: number, rate: number) => Math.max(0, Math.floor(Math.max(0, finite(t)) * rate + EPS))

/** A point 5 % into frame i, safely inside it whatever the decoder rounds. */
export const frameTime = (i: number, rate: number) => (Math.max(0, i) + 0.05) / rate

/** "frame n of count" at time t; the end of the video is its last frame, not one past it. */
export function frameText(t: number, duration: number, rate: number): string {
  const count = Math.max(1, Math.ceil(Math.max(0, finite(duration)) * rate - EPS))
  return `frame ${Math.min(count - 1, frameIndexAt(t, rate)) + 1} of ${count}`
}

export function snapToFrame(t: number, duration: number, rate?: number): number {
  const d = Math.max(0, finite(duration))
  const clamped = Math.min(d, Math.max(0, finite(t)))
  if (!(rate && rate > 0) || !(d > 0)) return clamped
  const last = Math.max(0, Math.ceil(d * rate - EPS) - 1)
  return Math.min(d, frameTime(Math.min(last, frameIndexAt(clamped, rate)), rate))
}

export function stepFrames(t: number, n: number, duration: number, rate?: number): number {
  if (!(rate && rate > 0)) return snapToFrame(t + 0.04 * n, duration)
  return snapToFrame(frameTime(frameIndexAt(t, rate) + n, rate), duration, rate)
}

export function mediaErrorText(error: { code?: number } | null | undefined): string | null {
  if (!error) return null
  switch (error.code) {
    case 2:
      return 'The video stopped loading.'
    case 3:
      return 'The video could not be decoded.'
    case 4:
      return 'This computer can’t play this video’s format.'
    default:
      return 'This video could not be played.'
  }
}

export const FILE_MISSING =
  'This video’s file can’t be read: it was moved, renamed or deleted, or its drive is disconnected.'

/**
 * Why the bytes at `src` can't be read, or null when they can. A player that
 * cannot load its source reports the same error as one that cannot decode it,
 * so the source is asked for its first byte to tell the two apart.
 */
export async function unreadableSourceText(src: string): Promise<string | null> {
  if (!/^https?:/.test(src)) return null
  try {
    const answer = await fetch(src, { headers: { Range: 'bytes=0-0' }, cache: 'no-store' })
    await answer.arrayBuffer().catch(() => undefined)
    if (answer.ok) return null
    if (answer.status === 404 || answer.status === 410) return FILE_MISSING
    return `This video’s file can’t be read (the program answered ${answer.status}).`
  } catch {
    return 'This video’s file can’t be read: the program did not answer.'
  }
}

// Frame counting of the benchmark pages.

export interface FrameCount {
  fps: number
  frames: number
  /** Milliseconds of the page's own work a frame, where the page times it. */
  stepMs?: number
}

/**
 * A per-frame check that counts frames from its first call for `seconds`, then reports the
 * frames after the first and their rate, and answers false. The title says "bench-running"
 * meanwhile, so a driver can time what the browser spends on the counted frames alone.
 */
export function countFrames(seconds: number, done: (count: FrameCount) => void): (time: number) => boolean {
  let frames = 0
  let start = 0
  return (time) => {
    if (!start) {
      start = time
      document.title = 'bench-running'
    }
    frames++
    if (time - start < seconds * 1000) return true
    done({ fps: (frames - 1) / ((time - start) / 1000), frames: frames - 1 })
    return false
  }
}

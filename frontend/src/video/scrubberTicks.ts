// Tick geometry of the scrubber rail: minor and major steps that stay readable at any width.

const MINOR_FRAMES = [1, 2, 3, 5, 6, 10, 15]
const MINOR_SECONDS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600]
const MAJOR_SECONDS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400]
const MIN_MINOR_PX = 4
const MIN_MAJOR_PX = 36

export interface TickSteps {
  minor: number
  major: number
}

export interface Tick {
  time: number
  major: boolean
}

export function tickSteps(duration: number, width: number, frameRate?: number): TickSteps | null {
  if (!(duration > 0) || !(width > 0)) return null
  const px = width / duration
  let minor: number | undefined
  if (frameRate && frameRate > 0) minor = MINOR_FRAMES.map((k) => k / frameRate).find((s) => s * px >= MIN_MINOR_PX)
  minor ??= MINOR_SECONDS.find((s) => s * px >= MIN_MINOR_PX && (!(frameRate && frameRate > 0) || s >= 1)) ?? 3600
  const m = minor
  const major =
    MAJOR_SECONDS.find((s) => {
      if (s * px < MIN_MAJOR_PX || s < m) return false
      if (m < 1) return true
      const ratio = s / m
      return Math.abs(ratio - Math.round(ratio)) <= 0.001
    }) ?? 14400
  return { minor: m, major }
}

export function ticks(duration: number, width: number, frameRate?: number): Tick[] {
  const steps = tickSteps(duration, width, frameRate)
  if (!steps) return []
  const out: Tick[] = []
  for (let i = 0; i * steps.major <= duration + 1e-9; i++) out.push({ time: i * steps.major, major: true })
  for (let i = 0; i * steps.minor <= duration + 1e-9; i++) {
    const t = i * steps.minor
    const nearest = Math.round(t / steps.major) * steps.major
    if (Math.abs(t - nearest) < steps.minor / 2) continue
    out.push({ time: t, major: false })
  }
  return out.sort((a, b) => a.time - b.time)
}

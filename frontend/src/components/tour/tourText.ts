// Texts and small choices shared by the tour builder's panels.

/** m:ss of a time in seconds. */
export function formatClock(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0))
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`
}

/** m:ss.hh of a time in seconds, for frame steps. */
export function formatHundredths(seconds: number): string {
  const hundredths = Math.max(0, Math.round((Number.isFinite(seconds) ? seconds : 0) * 100))
  const whole = Math.floor(hundredths / 100)
  return `${formatClock(whole)}.${String(hundredths % 100).padStart(2, '0')}`
}

export const sceneCount = (n: number) => (n === 1 ? '1 scene' : `${n} scenes`)

/** Every scene when there are at most five, else five spread from the first to the last. */
export function sampleForStrip<T>(scenes: T[]): T[] {
  if (scenes.length <= 5) return scenes
  return [0, 1, 2, 3, 4].map((i) => scenes[Math.round((i * (scenes.length - 1)) / 4)])
}

// Slideshow settings, kept in local storage in normalised form.

export interface SlideshowSettings {
  turnSpeed: number
  otherSeconds: number
  repeat: boolean
}

export const SLIDESHOW_STORAGE_KEY = 'lumivora.slideshow.settings.v1'

export const TURN_SPEED = { min: 4, max: 30, fallback: 12 } as const
export const OTHER_SECONDS = { min: 1, max: 120, fallback: 3 } as const

export const DEFAULT_SLIDESHOW_SETTINGS: Readonly<SlideshowSettings> = Object.freeze({
  turnSpeed: TURN_SPEED.fallback,
  otherSeconds: OTHER_SECONDS.fallback,
  repeat: true,
})

/** A whole number of one to three digits within the bounds, or null. */
export function wholeWithin(value: unknown, bounds: { min: number; max: number }): number | null {
  const text = typeof value === 'number' ? String(value) : typeof value === 'string' ? value.trim() : ''
  if (!/^\d{1,3}$/.test(text)) return null
  const n = Number(text)
  return n >= bounds.min && n <= bounds.max ? n : null
}

export function normaliseSettings(value: unknown): SlideshowSettings {
  const record = value && typeof value === 'object' ? (value as Record<string, unknown>) : {}
  return {
    turnSpeed: wholeWithin(record.turnSpeed, TURN_SPEED) ?? TURN_SPEED.fallback,
    otherSeconds: wholeWithin(record.otherSeconds, OTHER_SECONDS) ?? OTHER_SECONDS.fallback,
    repeat: typeof record.repeat === 'boolean' ? record.repeat : DEFAULT_SLIDESHOW_SETTINGS.repeat,
  }
}

export function loadSettings(storage: Storage | null = safeStorage()): SlideshowSettings {
  try {
    const text = storage?.getItem(SLIDESHOW_STORAGE_KEY)
    return normaliseSettings(text ? JSON.parse(text) : null)
  } catch {
    return { ...DEFAULT_SLIDESHOW_SETTINGS }
  }
}

export function storeSettings(settings: SlideshowSettings, storage: Storage | null = safeStorage()): void {
  try {
    storage?.setItem(SLIDESHOW_STORAGE_KEY, JSON.stringify(normaliseSettings(settings)))
  } catch {
    // a full or refused storage keeps the settings for this page only
  }
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

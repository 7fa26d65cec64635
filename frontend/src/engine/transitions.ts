// Scene blends: short texts such as "BLEND(0.18, easeOutQuad)" parsed into records, and a
// running blend turned into screen passes over the freshly drawn new view.
import { easing as easingOf, type Easing } from './easing'

export type BlendType = 'none' | 'fade' | 'zoom' | 'color' | 'light' | 'slide' | 'open'

export interface Blend {
  type: BlendType
  duration?: number
  easing?: string | Easing
  zoom?: number
  color?: number
  power?: number
  angle?: number
  smooth?: number
  shape?: number
}

export type Rgba = [number, number, number, number]

export interface SnapshotDraw<T> {
  kind: 'snapshot'
  texture: T
  alpha: number
  mode: 0 | 1 | 2 | 3
  params: [number, number, number, number]
  color: Rgba
  zoom: number
  additive: boolean
}

export interface FillDraw {
  kind: 'fill'
  color: Rgba
  additive: boolean
}

export type BlendDraw<T> = SnapshotDraw<T> | FillDraw

const FADE_1S: Blend = { type: 'fade', duration: 1 }

type ArgKind = 'number' | 'color' | 'easing'
const BLENDS: Record<string, { type: BlendType; args: [keyof Blend, ArgKind, number?][] }> = {
  blend: {
    type: 'fade',
    args: [
      ['duration', 'number', 1],
      ['easing', 'easing'],
    ],
  },
  zoomblend: {
    type: 'zoom',
    args: [
      ['duration', 'number', 1],
      ['zoom', 'number', 2],
      ['easing', 'easing'],
    ],
  },
  colorblend: {
    type: 'color',
    args: [
      ['duration', 'number', 1],
      ['color', 'color', 0x000000],
      ['easing', 'easing'],
    ],
  },
  lightblend: {
    type: 'light',
    args: [
      ['duration', 'number', 1],
      ['color', 'color', 0xffffff],
      ['power', 'number', 2],
      ['easing', 'easing'],
    ],
  },
  slideblend: {
    type: 'slide',
    args: [
      ['duration', 'number', 1],
      ['angle', 'number', 0],
      ['smooth', 'number', 0.2],
      ['easing', 'easing'],
    ],
  },
  openblend: {
    type: 'open',
    args: [
      ['duration', 'number', 1],
      ['shape', 'number', 0],
      ['smooth', 'number', 0.2],
      ['zoom', 'number', 0],
      ['easing', 'easing'],
    ],
  },
}

function readNumber(text: string | undefined, fallback: number): number {
  const t = (text ?? '').trim()
  if (t === '') return fallback
  const n = Number(t)
  return Number.isFinite(n) ? n : fallback
}

function readColor(text: string | undefined, fallback: number): number {
  const t = (text ?? '').trim()
  const hex = /^(?:#|0x)([0-9a-f]+)$/i.exec(t)
  if (hex) return parseInt(hex[1], 16)
  return readNumber(t, fallback)
}

export function parseTransition(value: unknown): Blend {
  if (value && typeof value === 'object') return value as Blend
  const text = typeof value === 'string' ? value.trim() : ''
  if (text === '') return { ...FADE_1S }
  if (/^(no|none|noblend)$/i.test(text)) return { type: 'none' }
  const match = /^([a-z]+)\s*(?:\(([^()]*)\))?$/i.exec(text)
  const spec = match ? BLENDS[match[1].toLowerCase()] : undefined
  if (!match || !spec) return { ...FADE_1S }
  const args = match[2] !== undefined ? match[2].split(',') : []
  const blend: Blend = { type: spec.type }
  spec.args.forEach(([key, kind, fallback], i) => {
    const arg = args[i]
    if (kind === 'easing') {
      const name = (arg ?? '').trim()
      if (name) blend.easing = name
    } else {
      ;(blend as unknown as Record<string, number>)[key] =
        kind === 'color' ? readColor(arg, fallback ?? 0) : readNumber(arg, fallback ?? 0)
    }
  })
  if (!((blend.duration ?? 0) > 0)) return { type: 'none' }
  return blend
}

function channels(color: number): [number, number, number] {
  return [((color >> 16) & 255) / 255, ((color >> 8) & 255) / 255, (color & 255) / 255]
}

function snapshot<T>(texture: T, alpha: number, extra: Partial<SnapshotDraw<T>> = {}): SnapshotDraw<T> {
  return {
    kind: 'snapshot',
    texture,
    alpha,
    mode: 0,
    params: [0, 0, 0, 0],
    color: [0, 0, 0, 1],
    zoom: 1,
    additive: false,
    ...extra,
  }
}

/** Passes for the blend at `elapsed` seconds, or null once it is over. */
export function transitionDraws<T>(
  blend: Blend,
  elapsed: number,
  texture: T,
  aspect: number,
): { draws: BlendDraw<T>[] } | null {
  if (blend.type === 'none') return null
  const duration = blend.duration ?? 1
  const p = Math.min(1, Math.max(0, duration > 0 ? elapsed / duration : 1))
  if (p >= 1) return null
  const e = easingOf(blend.easing ?? 'easeInCubic')(p)
  switch (blend.type) {
    case 'zoom':
      return { draws: [snapshot(texture, 1 - e, { zoom: 1 + ((blend.zoom ?? 2) - 1) * e })] }
    case 'color': {
      const [r, g, b] = channels(blend.color ?? 0)
      if (e < 0.5) return { draws: [snapshot(texture, 1, { mode: 3, params: [2 * e, 0, 0, 0], color: [r, g, b, 1] })] }
      return { draws: [{ kind: 'fill', color: [r, g, b, 1 - 2 * (e - 0.5)], additive: false }] }
    }
    case 'light': {
      const [r, g, b] = channels(blend.color ?? 0xffffff)
      const k = (Math.max(0, blend.power ?? 2) / 2) * (e < 0.5 ? 2 * e * (1 - e) : 1 - e)
      return {
        draws: [
          { kind: 'fill', color: [0, 0, 0, 1 - e], additive: false },
          snapshot(texture, Math.max(0, 1 - 2 * e), { additive: true }),
          { kind: 'fill', color: [r * k, g * k, b * k, 1], additive: true },
        ],
      }
    }
    case 'slide': {
      const angle = ((blend.angle ?? 0) * Math.PI) / 180
      const c = (Math.abs(Math.cos(angle)) + Math.abs(Math.sin(angle))) / 2
      const l = Math.max(0.001, blend.smooth ?? 0.2) * 2 * c
      const u = c + l / 2 - (2 * c + l) * e
      return { draws: [snapshot(texture, 1, { mode: 1, params: [Math.cos(angle), Math.sin(angle), u, l / 2] })] }
    }
    case 'open': {
      const q = Math.min(1, Math.max(-1, blend.shape ?? 0))
      const ax = 1 - Math.max(0, -q)
      const ay = 1 - Math.max(0, q)
      const c = Math.hypot(aspect * ax, ay)
      const l = Math.max(0.001, blend.smooth ?? 0.2) * c
      const u = (c + l) * e - l / 2
      return {
        draws: [
          snapshot(texture, 1, { mode: 2, params: [ax, ay, u, l / 2], zoom: 1 + Math.max(0, blend.zoom ?? 0) * e }),
        ],
      }
    }
    default:
      return { draws: [snapshot(texture, 1 - e)] }
  }
}

// The live tone preview: the twelve edit adjustments as uniforms of a filter
// program the panorama engine runs over each frame, or as a CSS filter for
// the plain picture shown when the engine cannot start. Both estimate the
// native rendering with their own fixed formulas.

import type { ToneAdjustments } from '../editor/tone/toneAdjustments'

/** "public" is the sliders' scale; a delta domain holds differences against the picture shown. */
export type ToneDomain = 'public' | 'baked-delta' | string

export interface ToneUniforms {
  enabled: 0 | 1
  lightPrimary: [number, number, number, number]
  lightSecondary: [number, number, number, number]
  color: [number, number, number, number]
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))
const finite = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0)

export function toneUniforms(
  adjustments: Partial<ToneAdjustments> | null | undefined,
  compareOriginal = false,
  domain: ToneDomain = 'public',
): ToneUniforms {
  const a = (!adjustments || compareOriginal ? {} : adjustments) as Partial<ToneAdjustments>
  const delta = domain !== 'public'
  const r = delta ? 200 : 100
  const e = delta ? 4 : 2
  const s = (key: keyof ToneAdjustments, range = r) => clamp(finite(a[key]), -range, range) / 100
  const unit = (key: keyof ToneAdjustments) =>
    domain === 'baked-delta' ? s(key, 100) : clamp(finite(a[key]), 0, 100) / 100
  const lightPrimary: ToneUniforms['lightPrimary'] = [
    clamp(finite(a.exposure), -e, e),
    s('brilliance'),
    s('highlights'),
    s('shadows'),
  ]
  const lightSecondary: ToneUniforms['lightSecondary'] = [
    s('brightness'),
    s('contrast'),
    unit('blackPoint'),
    unit('definition'),
  ]
  const color: ToneUniforms['color'] = [s('saturation'), s('vibrance'), s('warmth'), s('tint')]
  const any = [...lightPrimary, ...lightSecondary, ...color].some((value) => value !== 0)
  return { enabled: !compareOriginal && any ? 1 : 0, lightPrimary, lightSecondary, color }
}

export const TONE_FRAGMENT = `#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D sm;
uniform vec2 sz;
uniform float u_enabled;
uniform vec4 u_light_primary;
uniform vec4 u_light_secondary;
uniform vec4 u_color;
varying vec2 tx;

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
vec3 sat(vec3 c, float k) { return mix(vec3(luma(c)), c, max(0.0, k)); }
vec4 frameAt(vec2 p) { return texture2D(sm, vec2(fract(p.x), clamp(p.y, 0.0, 1.0))); }

vec3 toned(vec2 p) {
  float exposure = u_light_primary.x;
  float brilliance = u_light_primary.y;
  float highlights = u_light_primary.z;
  float shadows = u_light_primary.w;
  float brightness = u_light_secondary.x;
  float contrast = u_light_secondary.y;
  float blackPoint = u_light_secondary.z;
  float saturation = u_color.x;
  float vibrance = u_color.y;
  float warmth = u_color.z;
  float tint = u_color.w;
  vec3 c = max(frameAt(p).rgb, vec3(0.0));
  c *= vec3(1.0 + warmth * 0.12 + tint * 0.05, 1.0 - tint * 0.08, 1.0 - warmth * 0.12 + tint * 0.05);
  c *= pow(2.0, exposure);
  float l = luma(c);
  float shadowMask = 1.0 - smoothstep(0.04, 0.68, l);
  float highlightMask = smoothstep(0.32, 0.96, l);
  float h = highlights * highlightMask * 0.38;
  c = h >= 0.0 ? c + (1.0 - c) * h : c + c * h;
  float s = shadows * shadowMask * 0.46;
  c = s >= 0.0 ? c + (1.0 - c) * s : c + c * s;
  float m = 1.0 - smoothstep(0.2, 0.82, luma(c));
  c += brilliance * m * (1.0 - c) * 0.25;
  c = sat(c, 1.0 + brilliance * 0.1);
  c += brightness * 0.28;
  c = (c - 0.5) * (1.0 + contrast * 0.75) + 0.5;
  float b = min(0.18, blackPoint * 0.18);
  c = (c - b) / max(0.01, 1.0 - b);
  c = sat(c, 1.0 + saturation);
  float chroma = max(c.r, max(c.g, c.b)) - min(c.r, min(c.g, c.b));
  c = sat(c, 1.0 + vibrance * (1.0 - clamp(chroma, 0.0, 1.0)) * 0.8);
  return c;
}

void main() {
  vec4 frame = frameAt(tx);
  if (u_enabled < 0.5) { gl_FragColor = frame; return; }
  vec3 c = toned(tx);
  float definition = u_light_secondary.w;
  if (abs(definition) > 0.0001) {
    vec2 px = 1.0 / max(sz, vec2(1.0));
    float around = (luma(toned(tx - vec2(px.x, 0.0))) + luma(toned(tx + vec2(px.x, 0.0)))
      + luma(toned(tx - vec2(0.0, px.y))) + luma(toned(tx + vec2(0.0, px.y)))) * 0.25;
    c += (luma(c) - around) * definition * 0.62;
  }
  gl_FragColor = vec4(clamp(c, 0.0, 1.0), frame.a);
}
`

export function toneFilter(uniforms: ToneUniforms) {
  return {
    fragment: TONE_FRAGMENT,
    uniforms: {
      u_enabled: uniforms.enabled,
      u_light_primary: uniforms.lightPrimary,
      u_light_secondary: uniforms.lightSecondary,
      u_color: uniforms.color,
    },
  }
}

const short = (value: number) => String(Number(value.toFixed(4)))

export function toneCssFilter(uniforms: ToneUniforms): string {
  const [exposure, brilliance, highlights, shadows] = uniforms.lightPrimary
  const [brightness, contrast, blackPoint, definition] = uniforms.lightSecondary
  const [saturation, vibrance, warmth, tint] = uniforms.color
  const all = [...uniforms.lightPrimary, ...uniforms.lightSecondary, ...uniforms.color]
  if (!uniforms.enabled || all.every((value) => value === 0)) return 'none'
  const b = clamp(
    2 ** exposure * (1 + brightness * 0.32 + brilliance * 0.12 + shadows * 0.08 + highlights * 0.05),
    0.18,
    4,
  )
  const c = clamp(1 + contrast * 0.72 + blackPoint * 0.3 + definition * 0.12, 0.25, 2.25)
  const s = clamp(1 + saturation + vibrance * 0.58 + brilliance * 0.08, 0, 2.5)
  const p = clamp(Math.max(0, warmth) * 0.16, 0, 0.16)
  const h = clamp(tint * 7 - warmth * 3, -10, 10)
  return `sepia(${short(p)}) hue-rotate(${short(h)}deg) brightness(${short(b)}) contrast(${short(c)}) saturate(${short(s)})`
}

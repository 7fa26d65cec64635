// The sphere program of two-lens recordings: each viewing direction is mapped into both lens
// pictures and the two are blended across a narrow band at their rims.
import { CULL_GLSL } from '../engine/camera'

export const HIGHP = `#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
`

/** The varying the program reads its direction from, and the line that reads it. */
export const FISHEYE_DIRECTION_VARYING = 'varying vec3 vDirection;'
export const FISHEYE_DIRECTION_LINE = 'vec3 dir = normalize(vDirection);'

const SEAM_INVERSE = `
uniform sampler2D uSeam;
uniform mat3 uSeamTurn;
float inverseDistance(vec3 dir) {
  vec3 s = uSeamTurn * dir;
  vec4 t = texture2D(uSeam, vec2(atan(s.y, s.x) / 6.283185307179586 + 0.5, 0.5));
  float v = (t.r * 65280.0 + t.g * 255.0) / 65535.0 * uEase.x;
  return mix(v, uEase.y, smoothstep(uEase.z, uEase.w, abs(s.z)));
}
`

const FIXED_INVERSE = `
float inverseDistance(vec3 dir) { return uEase.y; }
`

/** The lens pictures, their uniforms and the mapping of a direction into one lens. */
export const LENS_GLSL = `
uniform sampler2D uLens0;
uniform sampler2D uLens1;
uniform mat3 uTurn[2];
uniform vec3 uPlace[2];
uniform vec4 uFocal[2];
uniform vec4 uRadial[2];
uniform vec2 uRadialHigh[2];
uniform vec4 uTangential[2];
uniform vec4 uPrism[2];
uniform vec4 uRect[2];
uniform float uLimit[2];
// (point x, point y, d.z, sees)
vec4 lensHit(vec3 dir, float inv, mat3 turn, vec3 place, vec4 focal, vec4 radial, vec2 high, vec4 tang, vec4 prism, float limit) {
  vec3 d = normalize(turn * dir - place * inv);
  vec2 pt;
  if (radial.w < 0.0) {
    float theta = acos(clamp(d.z, -1.0, 1.0));
    float r = length(d.xy);
    vec2 u = r > 1e-6 ? d.xy / r : vec2(0.0);
    float t2 = theta * theta;
    float rho = theta * (1.0 + t2 * (radial.x + t2 * (radial.y + t2 * (radial.z + t2 * (high.x + t2 * high.y)))));
    vec2 a = u * rho;
    vec2 lean = vec2(2.0 * tang.x * a.x * a.y + tang.y * (rho * rho + 2.0 * a.x * a.x),
                     tang.x * (rho * rho + 2.0 * a.y * a.y) + 2.0 * tang.y * a.x * a.y);
    pt = a + lean;
  } else {
    vec2 m = d.xy / max(d.z + radial.w, 1e-6);
    float r2 = dot(m, m);
    float g = 1.0 + r2 * (radial.x + r2 * (radial.y + r2 * (radial.z + r2 * (high.x + r2 * high.y))));
    float P1 = tang.x + tang.z * r2;
    float P2 = tang.y + tang.w * r2;
    vec2 shift = vec2(2.0 * P1 * m.x * m.y + P2 * (r2 + 2.0 * m.x * m.x), P1 * (r2 + 2.0 * m.y * m.y) + 2.0 * P2 * m.x * m.y)
      + r2 * vec2(prism.x + prism.y * r2, prism.z + prism.w * r2);
    pt = m * g + shift;
  }
  vec2 p = focal.zw + pt * focal.xy;
  float inside = (p.x >= 0.0 && p.x <= 1.0 && p.y >= 0.0 && p.y <= 1.0 && d.z >= limit) ? 1.0 : 0.0;
  return vec4(p, d.z, inside);
}
`

const body = (inverse: string) => `
${HIGHP}
${CULL_GLSL}
${LENS_GLSL}
uniform float uLensCount;
uniform vec2 uBand;
uniform float uAlpha;
uniform vec4 uEase;
${FISHEYE_DIRECTION_VARYING}
${inverse}
float bandWeight(vec4 h) {
  if (h.w < 0.5) return 0.0;
  float theta = degrees(acos(clamp(h.z, -1.0, 1.0)));
  return clamp((uBand.y - theta) / max(uBand.y - uBand.x, 1e-4), 0.0, 1.0);
}
void main() {
  cull();
  ${FISHEYE_DIRECTION_LINE}
  float inv = inverseDistance(dir);
  vec4 h0 = lensHit(dir, inv, uTurn[0], uPlace[0], uFocal[0], uRadial[0], uRadialHigh[0], uTangential[0], uPrism[0], uLimit[0]);
  vec3 c0 = texture2D(uLens0, uRect[0].xy + clamp(h0.xy, 0.0, 1.0) * uRect[0].zw).rgb;
  if (uLensCount < 1.5) {
    gl_FragColor = vec4(c0 * h0.w, 1.0) * uAlpha;
    return;
  }
  vec4 h1 = lensHit(dir, inv, uTurn[1], uPlace[1], uFocal[1], uRadial[1], uRadialHigh[1], uTangential[1], uPrism[1], uLimit[1]);
  vec3 c1 = texture2D(uLens1, uRect[1].xy + clamp(h1.xy, 0.0, 1.0) * uRect[1].zw).rgb;
  float w0 = bandWeight(h0);
  float w1 = bandWeight(h1);
  if (w0 + w1 < 1e-4) {
    if (h0.w > 0.5 && h1.w > 0.5) { w0 = h1.z > h0.z ? 0.0 : 1.0; w1 = 1.0 - w0; }
    else { w0 = h0.w; w1 = h1.w; }
  }
  float sum = w0 + w1;
  vec3 colour = sum < 1e-4 ? vec3(0.0) : (c0 * w0 + c1 * w1) / sum;
  gl_FragColor = vec4(colour, 1.0) * uAlpha;
}
`

export const FISHEYE_FRAGMENT = body(SEAM_INVERSE)
export const FISHEYE_FIXED_FRAGMENT = body(FIXED_INVERSE)

export const FISHEYE_UNIFORMS = [
  'uLens0',
  'uLens1',
  'uTurn',
  'uPlace',
  'uFocal',
  'uRadial',
  'uRadialHigh',
  'uTangential',
  'uPrism',
  'uRect',
  'uLimit',
  'uLensCount',
  'uBand',
  'uAlpha',
  'uEase',
  'uSeam',
  'uSeamTurn',
] as const

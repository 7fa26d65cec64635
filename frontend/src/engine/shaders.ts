// Program texts of the renderer, in GLSL ES 1.00 so that WebGL 1 and 2 run the same code.
import { CULL_GLSL, PROJECT_GLSL } from './camera'

const HIGHP = `#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
`

/** Passes the texture coordinates on to the fragment. */
const uvVertex = (type: 'vec2' | 'vec3') => `
attribute vec3 aPosition;
attribute ${type} aUv;
varying ${type} vUv;
${PROJECT_GLSL}
void main() { vUv = aUv; gl_Position = project(aPosition); }
`

export const TEXTURED_VERTEX = uvVertex('vec2')

export const TEXTURED_FRAGMENT = `
precision mediump float;
${CULL_GLSL}
uniform sampler2D uTexture;
uniform float uAlpha;
uniform vec4 uUvRect;
varying vec2 vUv;
void main() { cull(); gl_FragColor = texture2D(uTexture, uUvRect.xy + vUv * uUvRect.zw) * uAlpha; }
`

/** Vertex part of the sphere programs: the fragment gets the direction. */
export const DIRECTION_VERTEX = `
attribute vec3 aPosition;
varying vec3 vDirection;
${PROJECT_GLSL}
void main() { vDirection = aPosition; gl_Position = project(aPosition); }
`

/** Equirectangular pieces: longitude comes weighted (see sphereMesh.ts), latitude plain. */
export const EQUIRECT_VERTEX = uvVertex('vec3')

/**
 * High precision, as the coordinates address thousands of texels. Without `culled`, for
 * projections that put nothing on the stage from beyond its corners.
 */
const equirectFragment = (culled: boolean) => `
${HIGHP}
${culled ? CULL_GLSL : ''}
uniform sampler2D uTexture;
uniform float uAlpha;
varying vec3 vUv;
void main() { ${culled ? 'cull();' : ''} gl_FragColor = texture2D(uTexture, vec2(vUv.x / vUv.z, vUv.y)) * uAlpha; }
`

export const EQUIRECT_FRAGMENT = equirectFragment(true)
export const EQUIRECT_UNCULLED_FRAGMENT = equirectFragment(false)

export const COLOR_VERTEX = `
attribute vec3 aPosition;
${PROJECT_GLSL}
void main() { gl_Position = project(aPosition); }
`

export const COLOR_FRAGMENT = `
precision mediump float;
${CULL_GLSL}
uniform vec4 uColor;
void main() { cull(); gl_FragColor = uColor; }
`

export const LINE_VERTEX = `
attribute vec3 aPosition;
attribute vec4 aOther;
attribute float aEnd;
uniform vec2 uViewport;
uniform float uWidth;
${PROJECT_GLSL}
void main() {
  vec4 a = project(aPosition);
  vec4 b = project(aOther.xyz);
  if (a.w <= 0.0 || b.w <= 0.0) { gl_Position = vec4(0.0, 0.0, 2.0, 1.0); return; }
  vec2 half_ = uViewport / 2.0;
  vec2 sa = a.xy / a.w * half_;
  vec2 sb = b.xy / b.w * half_;
  vec2 dir = sb - sa;
  float len = length(dir);
  vec2 normal = len <= 1e-6 ? vec2(0.0, 1.0) : vec2(-dir.y, dir.x) / len;
  vec2 along = len <= 1e-6 ? vec2(1.0, 0.0) : dir / len;
  vec2 offset = normal * aOther.w * uWidth / 2.0 - along * aEnd * uWidth / 2.0;
  gl_Position = vec4((sa + offset) / half_ * a.w, a.z, a.w);
}
`

export const PLAIN_FRAGMENT = `
precision mediump float;
uniform vec4 uColor;
void main() { gl_FragColor = uColor; }
`

export const QUAD_VERTEX = `
attribute vec2 aPosition;
attribute vec2 aUv;
varying vec2 vUv;
varying vec2 vClip;
void main() { vUv = aUv; vClip = aPosition; gl_Position = vec4(aPosition, 0.0, 1.0); }
`

/** A premultiplied layer laid over the frame as it is. */
export const LAYER_FRAGMENT = `
precision mediump float;
uniform sampler2D uTexture;
varying vec2 vUv;
void main() { gl_FragColor = texture2D(uTexture, vUv); }
`

/** One texel of a texture at a point of it, for telling whether sampling still gives it. */
export const TEXEL_FRAGMENT = `
${HIGHP}
uniform sampler2D uTexture;
uniform vec2 uPoint;
void main() { gl_FragColor = texture2D(uTexture, uPoint); }
`

export const TRANSITION_FRAGMENT = `
precision mediump float;
uniform sampler2D uTexture;
uniform float uAlpha;
uniform float uMode;
uniform vec4 uParams;
uniform vec4 uColor;
uniform vec2 uAspect;
uniform float uZoom;
varying vec2 vUv;
varying vec2 vClip;
void main() {
  vec4 old = texture2D(uTexture, (vUv - 0.5) / uZoom + 0.5);
  float keep = uAlpha;
  if (uMode > 0.5 && uMode < 1.5) {
    float t = dot(vClip / 2.0, uParams.xy);
    keep *= 1.0 - smoothstep(uParams.z - uParams.w, uParams.z + uParams.w, t);
  } else if (uMode > 1.5 && uMode < 2.5) {
    vec2 p = vClip * uAspect * uParams.xy;
    keep *= smoothstep(uParams.z - uParams.w, uParams.z + uParams.w, length(p));
  } else if (uMode > 2.5) {
    old.rgb = mix(old.rgb, uColor.rgb, uParams.x);
  }
  gl_FragColor = vec4(old.rgb, 1.0) * keep;
}
`

export const ENV_FRAGMENT = `
${HIGHP}
${CULL_GLSL}
uniform samplerCube uEnvironment;
uniform float uAlpha;
varying vec3 vDirection;
void main() { cull(); gl_FragColor = vec4(textureCube(uEnvironment, vDirection).rgb, 1.0) * uAlpha; }
`

export const FILTER_VERTEX = `
attribute vec2 aPosition;
attribute vec2 aUv;
varying vec2 tx;
void main() { tx = aUv; gl_Position = vec4(aPosition, 0.0, 1.0); }
`

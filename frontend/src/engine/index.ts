// Public face of the panorama engine and the picture toolkit for caller-supplied sources.
export { createViewer, Viewer, type ViewerOptions, type LookToOptions, type ScreenshotOptions } from './viewer'
export type { Scene, ImageSpec, SourceFactory } from './scene'
export type { PictureSource, SourceHost, SourceFrame } from './source'
export type { ViewState, Extent } from './viewState'
export {
  DEG,
  buildCamera,
  CULL_GLSL,
  PROJECT_GLSL,
  PROJECTION_UNIFORM_NAMES,
  directionOf,
  yawPitchOf,
  normaliseYaw,
  projectToScreen,
  screenToDirection,
  type Camera,
} from './camera'
export { FULL_SPHERE, fetchPicture, releasePicture, pictureSize, extentFor, LoadError } from './pictures'
export {
  createTexture,
  deleteTexture,
  createMesh,
  deleteMesh,
  createProgram,
  gridMesh,
  segmentsFor,
  SOURCE_SEGMENT_STEP,
} from './gl'
export { SphereSource } from './sphereSource'
export { CubeMultiresSource, parseMultires } from './cubeSource'
export { CylinderSource, FlatSource } from './flatSources'
export { LoadQueue } from './loadQueue'
export { easing, motionProfile } from './easing'
export { parseTransition } from './transitions'
export { HotspotLayer, Hotspot, type HotspotDefinition, type HotspotEvent, type RayHit } from './hotspots'
export {
  escapeHtml,
  hotspotHtml,
  HotspotMarkup,
  type HotspotContent,
  type HotspotProps,
  type HotspotKind,
} from './hotspotProps'

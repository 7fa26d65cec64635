// The sphere scenes a video opens with, and the turn its motion track gives them.
import type { Ref } from 'vue'
import type { Scene } from '../../engine'
import type { VideoSession } from '../../model/types'
import { buildLenses, FISHEYE_STITCH_DISTANCE, type VideoCalibration } from '../../video/calibration'
import { leadingStreamIndex } from '../../video/mediaPool'
import type { MotionSettings, MotionTrack } from '../../video/motion'
import { UNREADABLE_LENSES } from '../../video/openVideo'

export const INITIAL_VIEW = {
  fovType: 'MFOV',
  fov: 100,
  yaw: 0,
  pitch: 0,
  maxPixelZoom: 2,
  limitView: 'auto',
  bounds: null,
} as const

export type Turn = ReturnType<typeof turnOf>

/** The turn the motion track gives the sphere at each time, or null without one. */
export function turnOf(motion: MotionTrack | null, settings: Ref<MotionSettings>) {
  if (!motion) return null
  return (t: number) => motion.turn(t, settings.value)
}

export const sceneOf = (image: Record<string, unknown>) =>
  ({ image, view: { ...INITIAL_VIEW }, transition: 'NOBLEND' }) as unknown as Scene

/** The sphere drawn from video elements: the two lenses of a dual fisheye, else the leader's picture. */
export function elementScene(s: VideoSession, list: HTMLVideoElement[], turn: Turn): Scene {
  if (s.projection === 'dualFisheye') {
    const lenses = buildLenses(s.calibration as VideoCalibration, list)
    if (!lenses) throw new Error(UNREADABLE_LENSES)
    return sceneOf({ type: 'fisheye', lenses, turn, stitchDistance: FISHEYE_STITCH_DISTANCE })
  }
  return sceneOf({ type: 'video', video: list[leadingStreamIndex(s)] })
}

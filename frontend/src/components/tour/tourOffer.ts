import type { VideoSession } from '../../model/types'

/** Tours are made from 360° videos, and from lens recordings kept as tracks with motion samples. */
export function tourOffered(capable: boolean, session: VideoSession | null): boolean {
  if (!capable || !session) return false
  if (session.projection === 'equirectangular') return true
  const calibration = session.calibration as { layout?: string; lenses?: unknown } | null | undefined
  return (
    session.projection === 'dualFisheye' && calibration?.layout === 'tracks' && !calibration.lenses && !!session.motion
  )
}

/** The video's file name without its extension. */
export function tourTitle(fileName: string): string {
  const dot = fileName.lastIndexOf('.')
  return dot > 0 ? fileName.slice(0, dot) : fileName
}

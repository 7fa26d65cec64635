// Texts and small decisions of the video screen that do not depend on the page.
import type { VideoSession } from '../model/types'
import { mediaErrorText } from './timecode'

export const MISSING_SESSION = 'This video is no longer open. Open it again from its folder.'
export const UNREADABLE_LENSES = 'This camera recording’s lens details can’t be read.'
export const WEBGL_OFF = 'This computer can’t show 360° pictures: its graphics (WebGL) are turned off.'
export const NOT_PLAYED = 'This video could not be played.'

/** The text the error panel shows for a failure of opening or playing. */
export function openingErrorText(error: unknown): string {
  const e = error as { code?: unknown; message?: unknown } | null
  if (e && typeof e.code === 'number') return mediaErrorText({ code: e.code }) ?? NOT_PLAYED
  const message = typeof e?.message === 'string' ? e.message : typeof error === 'string' ? error : ''
  if (/webgl/i.test(message)) return WEBGL_OFF
  return message || NOT_PLAYED
}

export const isHevc = (session: Pick<VideoSession, 'streams'> | null | undefined) =>
  !!session?.streams.some((s) => /^(hvc1|hev1)$/i.test(s.codec))

/** Whether the error panel offers the page that tells how to add the HEVC codec. */
export function offersHevcHelp(
  session: Pick<VideoSession, 'streams'> | null | undefined,
  code: number | null,
): boolean {
  return isHevc(session) && (code === 3 || code === 4)
}

/** Back goes to the `from` query when it is a path of this page, else to the library. */
export function backTarget(from: unknown): string {
  return typeof from === 'string' && from.startsWith('/') && !from.startsWith('//') ? from : '/library'
}

export function videoSubtitle(session: VideoSession | null, sphere: boolean): string {
  if (session?.camera) return session.camera
  return sphere ? '360° video' : 'Video'
}

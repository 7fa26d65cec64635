// The words and figures of the publish dialog.
import { formatBytes, formatDateTime } from '../../format/display'

/** Byte sizes that never break between the number and the unit. */
export const publishBytes = (bytes: number) => formatBytes(bytes).replace(' ', '\u00a0')

export const currentScene = (done: number, count: number) => Math.min(done + 1, count)

export function doneText(done: number, count: number): string {
  if (done === 0) return 'Nothing is uploaded yet.'
  return `${done} of ${count} scenes ${done === 1 ? 'is' : 'are'} already uploaded.`
}

export const percentOf = (sent: number, total: number) => (total > 0 ? Math.round((sent / total) * 100) : 0)

export function stopQuestion(done: number, count: number): string {
  const kept = done > 0 ? 'those scenes are removed from your account' : 'nothing is kept'
  return `${doneText(done, count)} If you stop now, the tour isn’t published and ${kept}. `
}

export const sceneCountText = (count: number) => (count === 1 ? '1 scene' : `${count} scenes`)

export const expiryText = (expiresAt: number) =>
  `You can continue until ${formatDateTime(new Date(expiresAt).toISOString())}.`

/** The row of three copies moved so that `yaw` of the panorama sits in the middle of the box. */
export function thumbTransform(yaw: number): string {
  const s = ((((yaw + 180) % 360) + 360) % 360) / 360 - 0.5
  return `translate(${(-(1.5 + s) / 3) * 100}%, -50%)`
}

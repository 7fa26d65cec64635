// Files handed to the program (launch, second launch, drop) become one open
// request each; requests run one after another and every failure ends as a toast.
import type { PhotoRecord } from '../model/types'
import { planOpen } from './openFiles'
import { returnPath } from '../shared/returnPath'
import { failureText } from '../shared/failureText'

export type ToastTone = 'neutral' | 'error'

export interface CurrentRoute {
  name?: unknown
  params: Record<string, unknown>
  query: Record<string, unknown>
  fullPath: string
}

export interface OpenDependencies {
  route(): CurrentRoute
  /** Navigate to the photo; resolves to false when the navigation was aborted or refused. */
  showPhoto(photoId: string, from: string): Promise<boolean>
  openSinglePhoto(path: string): Promise<PhotoRecord>
  releaseTransientPhoto(photoId: string): Promise<unknown>
  openVideo(path: string, from: string): Promise<unknown>
  takePendingOpenFiles(): Promise<string[]>
  toast(message: string, tone: ToastTone): void
  announce(message: string): void
}

export function createOpenRequests(deps: OpenDependencies) {
  let chain: Promise<void> = Promise.resolve()

  async function openPhoto(path: string) {
    const route = deps.route()
    const currentPhotoId = route.name === 'photo' ? route.params.photoId : null
    const from = returnPath(route)
    try {
      const photo = await deps.openSinglePhoto(path)
      if (photo.id === currentPhotoId) {
        deps.toast(`${photo.fileName} is already open.`, 'neutral')
        return
      }
      if (await deps.showPhoto(photo.id, from).catch(() => false)) return
      if (photo.isTransient) deps.releaseTransientPhoto(photo.id).catch(() => {})
      deps.toast(`${photo.fileName} was not opened.`, 'neutral')
    } catch (error) {
      deps.toast(failureText(error, 'That photo could not be opened.'), 'error')
    }
  }

  async function open(paths: string[]) {
    const plan = planOpen(paths)
    if (plan.kind === 'refuse') {
      deps.toast(plan.message, 'error')
      if (plan.media === 'photo') deps.announce(plan.message)
      return
    }
    if (plan.kind === 'photo') return openPhoto(plan.path)
    try {
      await deps.openVideo(plan.path, returnPath(deps.route()))
    } catch (error) {
      deps.toast(failureText(error, 'That video could not be opened.'), 'error')
    }
  }

  /** Queues a copy of the list after every earlier request. */
  function queue(paths: readonly string[]): Promise<void> {
    const copy = [...paths]
    const request = chain.then(() => open(copy)).catch(() => deps.toast('That photo could not be opened.', 'error'))
    // The chain itself never rejects, so one broken request cannot stop the ones after it.
    chain = request.catch(() => {})
    return request
  }

  async function takePending(): Promise<void> {
    try {
      const paths = await deps.takePendingOpenFiles()
      if (Array.isArray(paths) && paths.length > 0) await queue(paths)
    } catch (error) {
      deps.toast(failureText(error, 'The requested photo could not be opened.'), 'error')
    }
  }

  return { queue, takePending }
}

// What a tour publisher is given in the program: scene pictures go from the
// native side straight to their addresses, small pictures come from the tour
// folder, waits are timers the dialog can end early.
import { newUuid } from '../shared/uuid'
import type { PublisherDependencies, TourShareApi } from './tourPublisher'

export interface PublishBackend {
  tourShares: TourShareApi
  uploadTourScene(input: Record<string, unknown>): Promise<unknown>
  cancelTourUpload(uploadId: string): Promise<unknown>
  tourSceneThumbnail(tourId: string, row: number): Promise<Blob>
  subscribe(eventName: string, callback: (payload: unknown) => void): Promise<() => void>
}

export function tourPublisherDependencies(
  backend: PublishBackend,
  tourId: string,
  records: Pick<PublisherDependencies, 'keep' | 'forget'>,
): PublisherDependencies {
  let running: string | null = null
  return {
    api: backend.tourShares,
    async upload(scene, address, progress) {
      const uploadId = newUuid()
      running = uploadId
      const off = await backend.subscribe('tour:upload', (payload) => {
        const event = payload as { uploadId?: string; sent?: number } | null
        if (event?.uploadId === uploadId && typeof event.sent === 'number') progress(event.sent)
      })
      try {
        await backend.uploadTourScene({ uploadId, tourId, row: scene.row, url: address.url, headers: address.headers })
      } finally {
        off()
        if (running === uploadId) running = null
      }
    },
    async stopUpload() {
      if (running) await backend.cancelTourUpload(running)
    },
    thumbnail: (scene) => backend.tourSceneThumbnail(tourId, scene.row).catch(() => null),
    sleep: (milliseconds, wake) =>
      new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, milliseconds)
        wake(() => {
          clearTimeout(timer)
          resolve()
        })
      }),
    now: () => Date.now(),
    isOnline: () => navigator.onLine,
    ...records,
  }
}

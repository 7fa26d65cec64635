import { defineStore } from 'pinia'
import { ref } from 'vue'
import { backend, type Backend } from '../backend'
import { cancelTourShare } from '../cloud/tourPublisher'
import { usableRecord, type PublishRecord, type SavedTourPublish } from '../cloud/tourPublishRecords'
import type { TourShareRecord } from '../cloud/tourShares'

const pause = (milliseconds: number) => new Promise<void>((resolve) => setTimeout(resolve, milliseconds))

/** Cancels a saved publish at the service and deletes its record; the publication when it was already completed. */
async function dropSaved(record: PublishRecord): Promise<TourShareRecord | null> {
  const completed = await cancelTourShare(backend.tourShares, record.shareId, pause).catch(() => null)
  await backend.forgetTourPublish(record.tourId).catch(() => {})
  return completed
}

/** Publishes cut short by the end of the program, offered again at start. */
/** What publishing a tour asks of the native side: its records, scene uploads and pictures. */
export const tourPublishing: Pick<
  Backend,
  | 'keepTourPublish'
  | 'forgetTourPublish'
  | 'reopenTourPublish'
  | 'tourShares'
  | 'uploadTourScene'
  | 'cancelTourUpload'
  | 'tourSceneThumbnail'
  | 'subscribe'
> = backend

export const useTourPublishesStore = defineStore('tourPublishes', () => {
  const interrupted = ref<PublishRecord[]>([])
  const isLoading = ref(false)
  const error = ref<string | null>(null)
  const announcement = ref('')
  let loading: Promise<void> | null = null

  async function load() {
    isLoading.value = true
    let entries: SavedTourPublish[] = []
    try {
      entries = ((await backend.savedTourPublishes()) ?? []) as SavedTourPublish[]
    } catch {
      entries = []
    }
    const now = Date.now()
    const kept: PublishRecord[] = []
    for (const entry of entries) {
      const record = usableRecord(entry)
      if (record && entry.photos && record.expiresAt > now) {
        kept.push(record)
        continue
      }
      // Stale or unreadable: its publication goes too, without a word to the user.
      if (record) void cancelTourShare(backend.tourShares, record.shareId, pause).catch(() => null)
      if (typeof entry?.tourId === 'string') backend.forgetTourPublish(entry.tourId).catch(() => {})
    }
    interrupted.value = kept
    isLoading.value = false
  }

  function initialize() {
    loading ??= load()
    return loading
  }

  function take(tourId: string): PublishRecord | null {
    const found = interrupted.value.find((r) => r.tourId === tourId) ?? null
    if (found) interrupted.value = interrupted.value.filter((r) => r !== found)
    return found
  }

  async function cancel(record: PublishRecord): Promise<TourShareRecord | null> {
    take(record.tourId)
    return dropSaved(record)
  }

  return { interrupted, isLoading, error, announcement, initialize, take, cancel }
})

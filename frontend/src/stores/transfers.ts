import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { backend } from '../backend'
import type { PhotoRecord } from '../model/types'
import { StorageQuotaError, isStorageLimitError } from '../cloud/errors'
import { isActiveTransfer, serverReservationCheck, type PreparedShareAsset, type TransferRecord } from '../cloud/share'
import { useAuthStore } from './auth'
import { useStorageQuotaStore } from './storageQuota'
import { failureText } from '../shared/failureText'

const RANK: Record<string, number> = {
  queued: 0,
  preparing: 1,
  uploading: 2,
  processing: 3,
  failed: 4,
  cancelled: 4,
  completed: 5,
}
const TERMINAL = new Set(['completed', 'failed', 'cancelled'])

/** Whether `next` should replace `current` (events and answers may arrive in any order). */
export function isNewer(next: TransferRecord, current: TransferRecord): boolean {
  const a = Date.parse(next.updatedAt)
  const b = Date.parse(current.updatedAt)
  if (Number.isFinite(a) && Number.isFinite(b) && a !== b) return a > b
  const nextTerminal = TERMINAL.has(next.status)
  if (nextTerminal !== TERMINAL.has(current.status)) return nextTerminal
  if (next.bytesSent !== current.bytesSent) return next.bytesSent > current.bytesSent
  if (next.progress !== current.progress) return next.progress > current.progress
  return (RANK[next.status] ?? 0) >= (RANK[current.status] ?? 0)
}

export const STORAGE_BLOCKED_ANNOUNCEMENT = 'Upload blocked because your Lumivora storage limit was reached.'

/** The page's view of the native upload transfers. */
export const useTransfersStore = defineStore('transfers', () => {
  const transfers = ref<TransferRecord[]>([])
  const isLoading = ref(false)
  const error = ref<string | null>(null)
  const announcement = ref('')
  let subscribed: Promise<unknown> | null = null

  const activeCount = computed(() => transfers.value.filter(isActiveTransfer).length)

  function merge(record: TransferRecord): TransferRecord {
    const index = transfers.value.findIndex((t) => t.id === record.id)
    if (index < 0) transfers.value.unshift(record)
    else if (isNewer(record, transfers.value[index])) transfers.value.splice(index, 1, record)
    return record
  }

  function byId(id: string | undefined) {
    return id === undefined ? undefined : transfers.value.find((t) => t.id === id)
  }

  async function refresh() {
    isLoading.value = true
    try {
      const list = await backend.listTransfers()
      for (const record of [...list].reverse()) merge(record)
    } catch (reason) {
      error.value = failureText(reason, 'Transfers could not be loaded.')
    } finally {
      isLoading.value = false
    }
  }

  async function initialize() {
    subscribed ??= backend
      .subscribe('transfer:changed', (payload) => {
        const record = payload as TransferRecord
        merge(record)
        announcement.value = `${record.title}: ${record.status}.`
      })
      .catch((reason) => console.warn('[transfers] subscribe', { error: String(reason) }))
    await subscribed
    await refresh()
  }

  async function openStorageDialog(reason: unknown, photoId: string | undefined, transfer?: TransferRecord) {
    let required = transfer?.bytesTotal ?? 0
    if (required === 0 && photoId) {
      try {
        required = ((await backend.getPhoto(photoId)) as PhotoRecord).sizeBytes ?? 0
      } catch {
        required = 0
      }
    }
    const check =
      reason instanceof StorageQuotaError
        ? reason.quota
        : serverReservationCheck(useAuthStore().state.profile, transfers.value, required, transfer?.id)
    useStorageQuotaStore().show(check)
    announcement.value = STORAGE_BLOCKED_ANNOUNCEMENT
  }

  async function settle(
    reason: unknown,
    fallback: string,
    photoId?: string,
    transfer?: TransferRecord,
  ): Promise<never> {
    if (isStorageLimitError(reason)) await openStorageDialog(reason, photoId, transfer)
    else error.value = failureText(reason, fallback)
    throw reason
  }

  async function start(input: { photoId: string; title: string; preparedAsset?: PreparedShareAsset }) {
    error.value = null
    try {
      return merge(await backend.startPhotoShare(input))
    } catch (reason) {
      return settle(reason, 'The share could not start.', input.photoId)
    }
  }

  async function retry(transferId: string) {
    error.value = null
    const transfer = byId(transferId)
    try {
      return merge(await backend.retryTransfer(transferId))
    } catch (reason) {
      return settle(reason, 'The transfer could not be retried.', transfer?.photoId, transfer)
    }
  }

  async function cancel(transferId: string) {
    try {
      return merge(await backend.cancelTransfer(transferId))
    } catch (reason) {
      error.value = failureText(reason, 'The transfer could not be cancelled.')
      throw reason
    }
  }

  return {
    transfers,
    isLoading,
    error,
    announcement,
    activeCount,
    merge,
    byId,
    initialize,
    refresh,
    start,
    retry,
    cancel,
    openStorageDialog,
    prepare: (photoId: string) => backend.preparePhotoShare(photoId),
  }
})

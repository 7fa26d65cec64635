// Dovod Ezera: one full 360° photo becomes an unlisted link. The page decides
// and orders every step; the native side prepares the file, uploads its
// bytes and keeps the transfer records.
import type { Invoke, PhotoRecord, PreparedShareAsset, TransferRecord } from '../model/types'
import type { AuthState, CloudProfile } from './auth'
import type { CloudClient, PhotoShareAnswer } from './client'
import { StorageQuotaError, isStorageLimitError, isUploadVerificationError, type QuotaCheck } from './errors'
import { failureText } from '../shared/failureText'

export const LARGEST_FILE_BYTES = 524_288_000
export const FAILED_TRANSFER_LIFETIME_MS = 72 * 3600 * 1000
export const THUMBNAIL_WAIT_MS = 8000
export const REMOTE_CANCEL_WAIT_MS = 5000
export const INTERRUPTED_TEXT = 'Upload interrupted; retry to continue'
const ACTIVE = new Set(['queued', 'preparing', 'uploading', 'processing'])

export type TransferStatus = TransferRecord['status']

export type { PreparedShareAsset, TransferRecord }

export interface Shareability {
  shareable: boolean
  reason: string
}

export const isActiveTransfer = (t: Pick<TransferRecord, 'status'>) => ACTIVE.has(t.status)

const ratioFits = (ratio: number) => ratio >= 1.95 && ratio <= 2.05

export function hasFullWidthGPano(photo: PhotoRecord): boolean {
  const p = photo.projection
  if (photo.classificationSource !== 'metadata' || !p || p.type !== 'equirectangular') return false
  const { fullWidthPixels: fw, fullHeightPixels: fh, croppedWidthPixels: cw, croppedHeightPixels: ch } = p
  const { croppedLeftPixels: left, croppedTopPixels: top } = p
  if (fw == null || fh == null || top == null || fh <= 0) return false
  return (
    cw === photo.width &&
    cw === fw &&
    ch === photo.height &&
    ch != null &&
    left === 0 &&
    top >= 0 &&
    top + ch <= fh &&
    ratioFits(fw / fh) &&
    p.horizontalFov === 360
  )
}

export function photoShareability(photo: PhotoRecord): Shareability {
  const no = (reason: string) => ({ shareable: false, reason })
  if (photo.mediaKind === 'video') return no('Dovod Ezera supports 360° photos only.')
  if (photo.kind !== 'sphere360') return no('Dovod Ezera supports full 360° photos only.')
  if (photo.contentType !== 'image/jpeg' && photo.contentType !== 'image/png')
    return no('Dovod Ezera supports 360° JPEG and PNG photos only.')
  const { width = 0, height = 0 } = photo
  if ((height > 0 && ratioFits(width / height)) || hasFullWidthGPano(photo))
    return { shareable: true, reason: 'Share this 360° photo' }
  return no('This photo needs a 2:1 ratio or complete full-width GPano metadata before it can be shared.')
}

export function preparedShareability(asset: PreparedShareAsset): Shareability {
  const no = (reason: string) => ({ shareable: false, reason })
  if (asset.fileSizeBytes > LARGEST_FILE_BYTES) return no('Dovod Ezera supports photos up to 500 MiB.')
  if (asset.contentType !== 'image/jpeg' && asset.contentType !== 'image/png')
    return no('Dovod Ezera supports 360° JPEG and PNG photos only.')
  if (/^[0-9a-f]{64}$/.test(asset.sha256)) return { shareable: true, reason: 'Share this prepared 360° photo' }
  return no('The prepared photo checksum is unavailable. Prepare it again.')
}

export function storageCheck(
  profile: CloudProfile | undefined,
  transfers: TransferRecord[],
  requiredBytes: number,
  leaveOut?: string,
): QuotaCheck {
  const used = Math.max(0, profile?.usedStorageBytes ?? 0)
  const limit = Math.max(0, profile?.storageLimitBytes ?? 0)
  const reserved = transfers
    .filter((t) => isActiveTransfer(t) && t.id !== leaveOut)
    .reduce((sum, t) => sum + Math.max(0, t.bytesTotal), 0)
  const available = profile ? Math.max(0, limit - used - reserved) : Number.POSITIVE_INFINITY
  const required = Math.max(0, requiredBytes)
  const blocked = profile !== undefined && required > available
  const check: QuotaCheck = {
    blocked,
    usedBytes: used,
    limitBytes: limit,
    localReservedBytes: reserved,
    availableBytes: available,
    requiredBytes: required,
  }
  if (blocked) check.reason = available <= 0 ? 'limit-reached' : 'insufficient-storage'
  return check
}

export function serverReservationCheck(...args: Parameters<typeof storageCheck>): QuotaCheck {
  const check = storageCheck(...args)
  return { ...check, blocked: true, reason: check.reason ?? 'server-reservation' }
}

export function bytesStillToSend(t: Pick<TransferRecord, 'bytesSent' | 'bytesTotal'>): number {
  if (t.bytesTotal > 0 && t.bytesSent >= t.bytesTotal) return 0
  return Math.max(0, t.bytesTotal)
}

export function isExpired(t: Pick<TransferRecord, 'createdAt'>, now: number): boolean {
  const created = Date.parse(t.createdAt)
  return !Number.isFinite(created) || now - created >= FAILED_TRANSFER_LIFETIME_MS
}

export function shareRequest(photo: PhotoRecord, asset: PreparedShareAsset, title: string) {
  const request: Record<string, unknown> = {
    title: title.trim(),
    fileName: asset.fileName,
    fileSizeBytes: asset.fileSizeBytes,
    contentType: asset.contentType,
    width: asset.width,
    height: asset.height,
    sha256: asset.sha256,
  }
  const p = photo.projection
  if (p && hasFullWidthGPano(photo)) {
    request.projection = {
      type: 'equirectangular',
      fullWidthPixels: p.fullWidthPixels,
      fullHeightPixels: p.fullHeightPixels,
      croppedWidthPixels: p.croppedWidthPixels,
      croppedHeightPixels: p.croppedHeightPixels,
      croppedLeftPixels: p.croppedLeftPixels,
      croppedTopPixels: p.croppedTopPixels,
      horizontalFov: 360,
    }
  }
  return request
}

/** What the road needs of the native side, the service and sign-in. */
export interface ShareHost {
  invoke: Invoke
  client: CloudClient
  refreshAuthState(): Promise<AuthState>
  now(): number
  uuid(): string
}

/** Cuts a wait off after `ms`; the work itself goes on unobserved. */
function within<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms)
  })
  return Promise.race([work, limit]).finally(() => clearTimeout(timer))
}

interface QuotaOption {
  requiredBytes: number
  leaveOut?: string
}

export class PhotoShares {
  constructor(private readonly host: ShareHost) {}

  listTransfers() {
    return this.host.invoke('transfer_list')
  }

  preparePhotoShare(photoId: string) {
    return this.host.invoke('photo_prepare_share', { photoId })
  }

  private getPhoto(photoId: string) {
    return this.host.invoke('photo_get', { photoId })
  }

  private async refreshQuietly(): Promise<void> {
    try {
      await this.host.refreshAuthState()
    } catch (error) {
      console.warn('Lumivora storage usage could not be refreshed.', JSON.stringify({ message: failureText(error) }))
    }
  }

  private async assertQuota(size: number, leaveOut?: string): Promise<void> {
    if (size > LARGEST_FILE_BYTES) throw new Error('Dovod Ezera supports photos up to 500 MiB.')
    const state = await this.host.refreshAuthState()
    if (state.status !== 'signed-in' || !state.profile) throw new Error('Sign in to Lumivora to continue.')
    const check = storageCheck(state.profile, await this.listTransfers(), size, leaveOut)
    if (check.blocked) throw new StorageQuotaError(check)
  }

  private async withQuotaRefresh<T>(work: () => Promise<T>, option?: QuotaOption): Promise<T> {
    try {
      return await work()
    } catch (error) {
      if (!isStorageLimitError(error)) throw error
      if (!option) {
        await this.refreshQuietly()
        throw error
      }
      let check: QuotaCheck
      try {
        const [state, transfers] = await Promise.all([this.host.refreshAuthState(), this.listTransfers()])
        check = serverReservationCheck(state.profile, transfers, option.requiredBytes, option.leaveOut)
      } catch (refreshError) {
        console.warn(
          'Lumivora storage usage could not be refreshed.',
          JSON.stringify({ message: failureText(refreshError) }),
        )
        throw error
      }
      throw new StorageQuotaError(check)
    }
  }

  private async prepareChecked(photo: PhotoRecord, given?: PreparedShareAsset): Promise<PreparedShareAsset> {
    const asset = given ?? (await this.preparePhotoShare(photo.id))
    if (asset.photoId !== photo.id) throw new Error('The prepared photo does not match this share.')
    const prepared = preparedShareability(asset)
    if (!prepared.shareable) throw new Error(prepared.reason)
    return asset
  }

  private async shareablePhoto(photoId: string): Promise<PhotoRecord> {
    const photo = await this.getPhoto(photoId)
    const check = photoShareability(photo)
    if (!check.shareable) throw new Error(check.reason)
    return photo
  }

  private async cancelDraft(shareId: string | undefined): Promise<void> {
    if (shareId) {
      try {
        await this.host.client.cancelPhotoShare(shareId)
      } catch {
        // The service cleans abandoned drafts up itself.
      }
    }
    await this.refreshQuietly()
  }

  async startPhotoShare(input: {
    photoId: string
    title: string
    preparedAsset?: PreparedShareAsset
  }): Promise<TransferRecord> {
    const transferId = this.host.uuid()
    const photo = await this.shareablePhoto(input.photoId)
    const asset = await this.prepareChecked(photo, input.preparedAsset)
    const request = shareRequest(photo, asset, input.title)
    await this.assertQuota(asset.fileSizeBytes)
    const share = await this.withQuotaRefresh(() => this.host.client.createPhotoShare(request, transferId), {
      requiredBytes: asset.fileSizeBytes,
    })
    if (share.status === 'completed' && share.shareUrl)
      throw new Error('Lumivora unexpectedly replayed a completed share. Start the share again.')
    if (!share.uploadUrl || share.method !== 'PUT') {
      await this.cancelDraft(share.shareId)
      throw new Error('Lumivora did not provide a valid upload destination.')
    }
    let queued: TransferRecord
    try {
      queued = await this.host.invoke('transfer_queue', {
        input: {
          id: transferId,
          photoId: photo.id,
          title: input.title.trim(),
          uploadUrl: share.uploadUrl,
          method: 'PUT',
          headers: share.requiredHeaders ?? {},
          preparedAssetId: asset.assetId,
          shareId: share.shareId,
        },
      })
    } catch (error) {
      await this.cancelDraft(share.shareId)
      throw error
    }
    void this.uploadAndComplete(transferId, photo.id, share.shareId ?? '', () =>
      this.host.invoke('transfer_start', { transferId }),
    )
    return queued
  }

  private renderPicture(photoId: string): Promise<Blob | null> {
    return this.host
      .invoke('photo_share_thumbnail', { photoId })
      .then((bytes) => new Blob([bytes as BlobPart], { type: 'image/jpeg' }))
      .catch(() => null)
  }

  private async attachPicture(shareId: string, picture: Promise<Blob | null>): Promise<void> {
    const attach = async () => {
      const blob = await picture
      if (blob) await this.host.client.attachPhotoShareThumbnail(shareId, blob)
    }
    try {
      await within(attach(), THUMBNAIL_WAIT_MS, 'The share picture took too long.')
    } catch {
      // The link works without its picture.
    }
  }

  private async complete(transferId: string, shareId: string, picture: Promise<Blob | null>): Promise<TransferRecord> {
    const done: PhotoShareAnswer = await this.withQuotaRefresh(() => this.host.client.completePhotoShare(shareId))
    if (!done.shareUrl) throw new Error('Lumivora completed the upload without returning a share link.')
    if (!done.thumbnailUrl) await this.attachPicture(shareId, picture)
    const record = await this.host.invoke('transfer_complete', { transferId, shareUrl: done.shareUrl })
    await this.refreshQuietly()
    return record
  }

  private async uploadAndComplete(
    transferId: string,
    photoId: string,
    shareId: string,
    upload: () => Promise<TransferRecord>,
  ): Promise<void> {
    const picture = this.renderPicture(photoId)
    try {
      const uploaded = await upload()
      if (uploaded.status === 'cancelled') return
      await this.complete(transferId, shareId, picture)
    } catch (error) {
      await this.recordFailure(transferId, error)
    }
  }

  private async recordFailure(transferId: string, error: unknown): Promise<void> {
    if (isStorageLimitError(error)) await this.refreshQuietly()
    const errorMessage = failureText(error, 'Lumivora could not finish this share.')
    try {
      await this.host.invoke('transfer_fail', { transferId, errorMessage })
    } catch (persistError) {
      console.warn(
        'Dovod Ezera failure could not be persisted.',
        JSON.stringify({ transferId, errorMessage, persistError: failureText(persistError) }),
      )
    }
  }

  private async findTransfer(transferId: string): Promise<TransferRecord | undefined> {
    return (await this.listTransfers()).find((t) => t.id === transferId)
  }

  async retryTransfer(transferId: string): Promise<TransferRecord> {
    const transfer = await this.findTransfer(transferId)
    if (!transfer) throw new Error('Transfer not found.')
    if (isExpired(transfer, this.host.now())) throw new Error('Expired—start a new share.')
    const photo = await this.shareablePhoto(transfer.photoId)
    const asset = await this.prepareChecked(photo)
    const request = shareRequest(photo, asset, transfer.title)
    const nothingLeft = bytesStillToSend(transfer) === 0
    if (nothingLeft) await this.refreshQuietly()
    else await this.assertQuota(asset.fileSizeBytes, transferId)
    const option = { requiredBytes: asset.fileSizeBytes, leaveOut: transferId }
    const share = await this.withQuotaRefresh(() => this.host.client.createPhotoShare(request, transferId), option)
    const shareId = share.shareId ?? transfer.shareId ?? ''
    if (share.status === 'completed' && share.shareUrl) {
      if (!share.thumbnailUrl) await this.attachPicture(shareId, this.renderPicture(photo.id))
      const record = await this.host.invoke('transfer_complete', {
        transferId,
        shareUrl: share.shareUrl,
      })
      await this.refreshQuietly()
      return record
    }
    if (nothingLeft || share.readyToComplete) {
      try {
        return await this.complete(transferId, shareId, this.renderPicture(photo.id))
      } catch (error) {
        if (!(nothingLeft && isUploadVerificationError(error))) throw error
        await this.assertQuota(asset.fileSizeBytes, transferId)
      }
    }
    if (!share.uploadUrl || share.method !== 'PUT') throw new Error('Lumivora could not renew the upload destination.')
    const uploadUrl = share.uploadUrl
    void this.uploadAndComplete(transferId, photo.id, shareId, () =>
      this.host.invoke('transfer_retry', {
        transferId,
        preparedAssetId: asset.assetId,
        uploadUrl,
        method: 'PUT',
        headers: share.requiredHeaders ?? {},
      }),
    )
    return {
      ...transfer,
      status: 'preparing',
      progress: 0,
      bytesSent: 0,
      errorMessage: null,
      updatedAt: new Date(this.host.now()).toISOString(),
    }
  }

  async cancelTransfer(transferId: string): Promise<TransferRecord> {
    const transfer = await this.findTransfer(transferId)
    if (!transfer) throw new Error('The upload transfer no longer exists.')
    if (transfer.status === 'processing')
      throw new Error('The upload is complete and Lumivora is finishing the share link.')
    const cancelled = await this.host.invoke('transfer_cancel', { transferId })
    try {
      await within(this.cancelRemote(transfer), REMOTE_CANCEL_WAIT_MS, 'Remote cancellation timed out.')
    } catch (error) {
      console.warn(
        'Remote Dovod Ezera cancellation will rely on server cleanup.',
        JSON.stringify({ transferId, message: failureText(error) }),
      )
    }
    await this.refreshQuietly()
    return cancelled
  }

  private async cancelRemote(transfer: TransferRecord): Promise<void> {
    if (transfer.shareId) {
      await this.host.client.cancelPhotoShare(transfer.shareId)
      return
    }
    const photo = await this.getPhoto(transfer.photoId)
    const fresh = await this.preparePhotoShare(photo.id)
    const asset: PreparedShareAsset = {
      ...fresh,
      assetId: `transfer:${transfer.id}`,
      revision: photo.edit?.revision,
      fileName: transfer.fileName,
      fileSizeBytes: transfer.bytesTotal,
      contentType: photo.contentType ?? fresh.contentType,
      width: photo.width ?? fresh.width,
      height: photo.height ?? fresh.height,
    }
    const share = await this.host.client.createPhotoShare(shareRequest(photo, asset, transfer.title), transfer.id)
    if (share.shareId && share.status !== 'completed' && share.status !== 'cancelled')
      await this.host.client.cancelPhotoShare(share.shareId)
  }
}

// Publishes one tour: the publication is created (or found again by its
// idempotency key), every scene picture goes to its presigned address, each
// scene is confirmed and given its small picture, and the publication is
// completed into a link. Transient trouble (full storage, no network, an
// unreachable service, rate limits, expired addresses) pauses or waits and
// goes on; everything it does reaches one listener as a snapshot.
import { WEB_SITE } from './config'
import { isStorageLimitError, LumivoraApiError } from './errors'
import {
  isRateLimited,
  isUnreachable,
  TourShareApiError,
  type StorageFigures,
  type TourSceneUpload,
  type TourShareClient,
  type TourShareRecord,
} from './tourShares'
import { failureText } from '../shared/failureText'

export type PublishPhase =
  | 'starting'
  | 'publishing'
  | 'finishing'
  | 'storage-full'
  | 'offline'
  | 'cancelling'
  | 'published'
  | 'failed'
  | 'cancelled'

export type OfflineKind = 'offline' | 'unreachable'

export interface PublishNotice {
  kind: 'online' | 'plan' | 'no-change'
  after?: OfflineKind
  limitBytes?: number
  from?: number
}

export interface PublishSnapshot {
  phase: PublishPhase
  done: number
  total: number
  bytesSent: number
  bytesTotal: number
  url?: string
  projectId?: string
  notice?: PublishNotice
  storage?: StorageFigures
  offline?: OfflineKind
  error?: string
  expired?: boolean
}

export interface PublishScene {
  localId: string
  row: number
  fileSize: number
}

/** What the publisher hands its keeper after every scene. */
export interface PublisherSave {
  idempotencyKey: string
  request: unknown
  scenes: PublishScene[]
  shareId: string
  expiresAt?: string
  done: number
  bytesSent: number
  bytesTotal: number
}

export type UploadKind = 'offline' | 'rejected' | 'cancelled' | 'failed'

export class TourUploadError extends Error {
  readonly kind: UploadKind
  constructor(kind: UploadKind, message: string) {
    super(message)
    this.name = 'TourUploadError'
    this.kind = kind
  }
}

/** Any failure of an upload as a TourUploadError; the native side answers "<kind>: <text>". */
export function toUploadError(error: unknown): TourUploadError {
  if (error instanceof TourUploadError) return error
  const message = error instanceof Error ? error.message : String(error ?? '')
  const match = /^(offline|rejected|cancelled|failed): ([\s\S]*)$/.exec(message)
  return match ? new TourUploadError(match[1] as UploadKind, match[2]) : new TourUploadError('failed', message)
}

export type TourShareApi = Pick<
  TourShareClient,
  'create' | 'get' | 'completeScene' | 'attachThumbnail' | 'complete' | 'cancel'
>

export interface PublisherDependencies {
  api: TourShareApi
  upload(scene: PublishScene, address: TourSceneUpload, progress: (sent: number) => void): Promise<void>
  stopUpload(): void | Promise<unknown>
  thumbnail(scene: PublishScene): Promise<Blob | null>
  sleep(milliseconds: number, wake: (end: () => void) => void): Promise<void>
  now(): number
  isOnline(): boolean
  keep?(record: PublisherSave): unknown
  forget?(): unknown
}

export interface PublisherOptions {
  shareId?: string
  startAt?: { done: number; bytesSent: number }
}

export const RETRY_DELAYS_MS = [2000, 4000, 8000, 15000, 30000]
export const RATE_LIMIT_DEFAULT_S = 60
const RATE_LIMIT_RANGE_S = [1, 600] as const
const ADDRESS_MARGIN_MS = 5 * 60 * 1000
const CANCEL_TRIES = 3
const RESEND_CODES = new Set(['upload_expired', 'scene_upload_missing', 'uploaded_object_not_found'])
const ENDED_CODES = new Set(['share_expired', 'share_cancelled', 'share_not_found'])

export const NOT_STARTED_TEXT = 'Lumivora did not start the tour.'
export const NO_ADDRESS_TEXT = 'Lumivora did not give an address for this scene’s photo.'
export const NO_THUMBNAIL_TEXT = 'A scene’s small picture is missing. Find the scenes again.'
export const FAILED_TEXT = 'The tour could not be published.'

/** Ends a run that was cancelled; never shown. */
const STOP = Symbol('stop')

export function rateLimitMs(retryAfter: number | undefined): number {
  const seconds = retryAfter ?? RATE_LIMIT_DEFAULT_S
  return Math.min(RATE_LIMIT_RANGE_S[1], Math.max(RATE_LIMIT_RANGE_S[0], seconds)) * 1000
}

export function publishedLink(record: Pick<TourShareRecord, 'url' | 'projectId'> | null, projectId?: string) {
  if (record?.url) return record.url
  const id = record?.projectId ?? projectId
  return id ? `${WEB_SITE}/p/${id}` : undefined
}

const codeOf = (error: unknown) => (error instanceof LumivoraApiError ? error.code : undefined)

/** Cancels a publication at the service; the publication when the service had already completed it. */
export async function cancelTourShare(
  api: TourShareApi,
  shareId: string,
  sleep: (milliseconds: number) => Promise<void>,
): Promise<TourShareRecord | null> {
  for (let attempt = 1; ; attempt += 1) {
    try {
      await api.cancel(shareId)
      return null
    } catch (error) {
      if (codeOf(error) === 'share_already_completed') return api.get(shareId).catch(() => null)
      if (!isRateLimited(error) || attempt >= CANCEL_TRIES) return null
      await sleep(rateLimitMs(error.retryAfter))
    }
  }
}

const idList = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [])

export class TourPublisher {
  private snapshot: PublishSnapshot
  private share: TourShareRecord | null = null
  private readonly uploaded = new Set<string>()
  private readonly sent = new Set<string>()
  private readonly thumbnailed = new Set<string>()
  private stopped = false
  private wake: (() => void) | null = null
  private resumeStorage: ((notice: PublishNotice | null) => void) | null = null
  private pendingNotice: PublishNotice | null = null
  private inProgress = 0
  private running: Promise<void> | null = null
  private readonly bytesTotal: number

  constructor(
    private readonly deps: PublisherDependencies,
    private readonly request: unknown,
    private readonly scenes: PublishScene[],
    private readonly idempotencyKey: string,
    private readonly listener: (snapshot: PublishSnapshot) => void,
    private readonly options: PublisherOptions = {},
  ) {
    this.bytesTotal = scenes.reduce((sum, s) => sum + s.fileSize, 0)
    this.snapshot = {
      phase: 'starting',
      done: options.startAt?.done ?? 0,
      total: scenes.length,
      bytesSent: options.startAt?.bytesSent ?? 0,
      bytesTotal: this.bytesTotal,
    }
  }

  get state(): PublishSnapshot {
    return this.snapshot
  }

  get shareId(): string | undefined {
    return this.share?.shareId || this.options.shareId || undefined
  }

  start(): Promise<void> {
    this.running ??= this.run()
    return this.running
  }

  tryNow() {
    if (this.snapshot.phase === 'offline') this.wake?.()
  }

  resume(notice: PublishNotice | null = null) {
    if (this.snapshot.phase === 'storage-full') this.resumeStorage?.(notice)
  }

  async cancel(): Promise<void> {
    const phase = this.snapshot.phase
    if (this.stopped || phase === 'published' || phase === 'cancelled') return
    this.stopped = true
    this.set({ phase: 'cancelling', notice: undefined })
    try {
      await this.deps.stopUpload()
    } catch {
      // The upload ends by itself then.
    }
    this.wake?.()
    this.resumeStorage?.(null)
    await this.running?.catch(() => {})
    const id = this.shareId
    if (id) {
      const completed = await cancelTourShare(this.deps.api, id, (ms) => this.deps.sleep(ms, () => {}))
      if (completed) {
        await this.forget()
        this.set({
          phase: 'published',
          url: publishedLink(completed, this.share?.projectId),
          projectId: completed.projectId ?? this.share?.projectId,
        })
        return
      }
    }
    await this.forget()
    this.set({ phase: 'cancelled' })
  }

  private set(fields: Partial<PublishSnapshot>) {
    this.snapshot = { ...this.snapshot, ...fields }
    this.listener(this.snapshot)
  }

  private progress(): Pick<PublishSnapshot, 'done' | 'bytesSent'> {
    const confirmed = this.scenes.filter((s) => this.uploaded.has(s.localId))
    return {
      done: confirmed.length,
      bytesSent: confirmed.reduce((sum, s) => sum + s.fileSize, 0) + this.inProgress,
    }
  }

  private async run(): Promise<void> {
    try {
      const first = await this.ensure(false)
      let result: TourShareRecord | null = first.status === 'completed' ? first : null
      if (!result) {
        await this.save()
        for (let round = 0; !result; round += 1) {
          for (const scene of this.scenes) {
            if (this.uploaded.has(scene.localId) && this.thumbnailed.has(scene.localId)) continue
            await this.publishScene(scene)
            await this.save()
          }
          this.set({ phase: 'finishing', ...this.progress() })
          try {
            result = await this.attempt(() => this.deps.api.complete(this.known().shareId))
          } catch (error) {
            if (round > 0 || codeOf(error) !== 'tour_incomplete') throw error
            this.forgetMissing(error)
            await this.ensure(true)
          }
        }
        this.absorb(result)
      }
      await this.forget()
      this.set({
        phase: 'published',
        url: publishedLink(result, this.share?.projectId),
        projectId: result.projectId ?? this.share?.projectId,
        notice: undefined,
      })
    } catch (error) {
      if (this.stopped) return
      const code = codeOf(error)
      const expired = code !== undefined && ENDED_CODES.has(code)
      if (expired) {
        await this.forget()
        const id = this.shareId
        if (code === 'share_expired' && id) this.deps.api.cancel(id).catch(() => {})
      }
      const message = failureText(error, FAILED_TEXT)
      this.set({ phase: 'failed', error: message, expired })
    }
  }

  private forgetMissing(error: unknown) {
    const details = error instanceof TourShareApiError ? error.details : {}
    const missing = (details.missing ?? {}) as Record<string, unknown>
    const photos = idList(missing.photos)
    const thumbnails = idList(missing.thumbnails)
    for (const id of photos) {
      this.uploaded.delete(id)
      this.sent.delete(id)
    }
    for (const id of thumbnails) this.thumbnailed.delete(id)
    if (photos.length === 0 && thumbnails.length === 0)
      for (const scene of this.scenes) {
        this.uploaded.delete(scene.localId)
        this.thumbnailed.delete(scene.localId)
      }
  }

  private known(): TourShareRecord {
    if (!this.share) throw new Error(NOT_STARTED_TEXT)
    return this.share
  }

  /** Every service call and upload: pauses and waits on transient trouble, fails on the rest. */
  private async attempt<T>(operation: () => Promise<T>): Promise<T> {
    let connectionTries = 0
    for (;;) {
      if (this.stopped) throw STOP
      let result: T
      try {
        result = await operation()
      } catch (error) {
        if (this.stopped || error === STOP) throw STOP
        if (isStorageLimitError(error)) {
          connectionTries = 0
          await this.waitForStorage(error)
        } else if (isRateLimited(error)) {
          await this.sleepWakeable(rateLimitMs(error.retryAfter))
        } else if (error instanceof TourUploadError && error.kind === 'cancelled') {
          throw STOP
        } else if (isUnreachable(error) || (error instanceof TourUploadError && error.kind === 'offline')) {
          await this.waitForConnection(connectionTries)
          connectionTries += 1
        } else throw error
        continue
      }
      const notice = this.pendingNotice
      this.pendingNotice = null
      const phase = this.snapshot.phase
      if (notice || (phase !== 'publishing' && phase !== 'finishing')) {
        const fields: Partial<PublishSnapshot> = {
          phase: phase === 'finishing' ? 'finishing' : 'publishing',
          storage: undefined,
          offline: undefined,
          ...this.progress(),
        }
        if (notice) fields.notice = notice
        this.set(fields)
      }
      return result
    }
  }

  private async sleepWakeable(milliseconds: number) {
    await this.deps.sleep(milliseconds, (end) => {
      this.wake = end
    })
    this.wake = null
    if (this.stopped) throw STOP
  }

  private async waitForStorage(error: unknown) {
    this.inProgress = 0
    this.set({
      phase: 'storage-full',
      storage: error instanceof TourShareApiError ? error.storage : undefined,
      offline: undefined,
      notice: undefined,
      ...this.progress(),
    })
    const notice = await new Promise<PublishNotice | null>((resolve) => {
      this.resumeStorage = resolve
    })
    this.resumeStorage = null
    if (this.stopped) throw STOP
    if (notice && notice.kind !== 'no-change') this.pendingNotice = { ...notice, from: this.progress().done + 1 }
    this.set({ phase: 'publishing', storage: undefined, notice: undefined })
  }

  private async waitForConnection(tries: number) {
    this.inProgress = 0
    const offline: OfflineKind = this.deps.isOnline() ? 'unreachable' : 'offline'
    this.set({ phase: 'offline', offline, ...this.progress() })
    await this.sleepWakeable(RETRY_DELAYS_MS[Math.min(tries, RETRY_DELAYS_MS.length - 1)])
    this.pendingNotice = { kind: 'online', after: offline, from: this.progress().done + 1 }
  }

  /** The publication, created or renewed (which also renews the upload addresses) when asked or unknown. */
  private async ensure(forced: boolean): Promise<TourShareRecord> {
    if (!forced && this.share) return this.share
    const record = await this.attempt(() => this.deps.api.create(this.request, this.idempotencyKey))
    if (!record.shareId) throw new Error(NOT_STARTED_TEXT)
    this.share = record
    for (const scene of record.scenes) {
      if (scene.uploaded) this.uploaded.add(scene.localId)
      if (scene.hasThumbnail) this.thumbnailed.add(scene.localId)
    }
    this.set(this.progress())
    return record
  }

  private absorb(answer: TourShareRecord) {
    const share = this.known()
    const next: TourShareRecord = { ...share }
    if (answer.status) next.status = answer.status
    if (answer.projectId) next.projectId = answer.projectId
    if (answer.expiresAt) next.expiresAt = answer.expiresAt
    if (answer.url) next.url = answer.url
    if (answer.scenes.length > 0)
      next.scenes = answer.scenes.map((scene) => {
        if (scene.upload || scene.uploaded) return scene
        const before = share.scenes.find((s) => s.localId === scene.localId)?.upload
        return before ? { ...scene, upload: before } : scene
      })
    this.share = next
  }

  private remote(localId: string) {
    return this.share?.scenes.find((s) => s.localId === localId)
  }

  private isUploaded(localId: string) {
    return this.uploaded.has(localId) || this.remote(localId)?.uploaded === true
  }

  private expiresSoon(address: TourSceneUpload) {
    if (!address.expiresAt) return false
    const at = Date.parse(address.expiresAt)
    return !Number.isNaN(at) && at - this.deps.now() < ADDRESS_MARGIN_MS
  }

  private async sendPicture(scene: PublishScene, address: TourSceneUpload) {
    await this.attempt(async () => {
      try {
        await this.deps.upload(scene, address, (sent) => {
          this.inProgress = Math.min(Math.max(0, sent), scene.fileSize)
          this.set(this.progress())
        })
      } catch (error) {
        this.inProgress = 0
        throw toUploadError(error)
      }
    })
  }

  private async publishScene(scene: PublishScene, retrying = false): Promise<void> {
    const id = scene.localId
    const waiting = () => !this.isUploaded(id) && !this.sent.has(id)
    if (waiting()) {
      const address = this.remote(id)?.upload
      if (!address || this.expiresSoon(address)) await this.ensure(true)
    }
    if (waiting()) {
      const address = this.remote(id)?.upload
      if (!address) throw new Error(NO_ADDRESS_TEXT)
      this.set({ phase: 'publishing' })
      try {
        await this.sendPicture(scene, address)
      } catch (error) {
        if (!(error instanceof TourUploadError) || error.kind !== 'rejected') throw error
        await this.ensure(true)
        if (!this.isUploaded(id)) {
          const renewed = this.remote(id)?.upload
          if (!renewed) throw error
          await this.sendPicture(scene, renewed)
        }
      }
      this.sent.add(id)
    }
    if (!this.uploaded.has(id)) {
      let answer: TourShareRecord
      try {
        answer = await this.attempt(() => this.deps.api.completeScene(this.known().shareId, id))
      } catch (error) {
        const code = codeOf(error)
        if (retrying || code === undefined || !RESEND_CODES.has(code)) throw error
        this.sent.delete(id)
        await this.ensure(true)
        return this.publishScene(scene, true)
      }
      this.absorb(answer)
      this.uploaded.add(id)
      this.inProgress = 0
    }
    if (!this.thumbnailed.has(id)) {
      const picture = await this.deps.thumbnail(scene)
      if (!picture) throw new Error(NO_THUMBNAIL_TEXT)
      const answer = await this.attempt(() => this.deps.api.attachThumbnail(this.known().shareId, id, picture))
      this.absorb(answer)
      this.thumbnailed.add(id)
    }
    this.set({ phase: 'publishing', ...this.progress() })
  }

  private async save() {
    if (!this.deps.keep || !this.share?.shareId || this.stopped) return
    const confirmed = this.scenes.filter((s) => this.uploaded.has(s.localId))
    try {
      await this.deps.keep({
        idempotencyKey: this.idempotencyKey,
        request: this.request,
        scenes: this.scenes,
        shareId: this.share.shareId,
        expiresAt: this.share.expiresAt,
        done: confirmed.length,
        bytesSent: confirmed.reduce((sum, s) => sum + s.fileSize, 0),
        bytesTotal: this.bytesTotal,
      })
    } catch {
      // A record that could not be saved never stops the publish.
    }
  }

  private async forget() {
    try {
      await this.deps.forget?.()
    } catch {
      // Nothing to do: a stale record is cleared at the next start.
    }
  }
}

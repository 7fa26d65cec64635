// The REST client of tour publications. Its errors carry what the publisher
// needs to decide between pausing, waiting and failing: the storage figures,
// whether the service was out of reach, the error body and Retry-After.
import { LumivoraApiError } from './errors'

export interface StorageFigures {
  limitBytes: number
  usedBytes: number
  availableBytes: number
  requiredBytes: number
}

export interface TourSceneUpload {
  url: string
  headers: Record<string, string>
  expiresAt?: string
}

export interface TourShareScene {
  localId: string
  sceneId?: string
  uploaded: boolean
  hasThumbnail: boolean
  upload?: TourSceneUpload
}

export interface TourShareRecord {
  shareId: string
  projectId?: string
  status: string
  expiresAt?: string
  url?: string
  scenes: TourShareScene[]
}

export class TourShareApiError extends LumivoraApiError {
  readonly storage?: StorageFigures
  readonly unreachable: boolean
  readonly details: Record<string, unknown>
  readonly retryAfter?: number

  constructor(
    message: string,
    status: number,
    extra: {
      code?: string
      requestId?: string
      storage?: StorageFigures
      unreachable?: boolean
      details?: Record<string, unknown>
      retryAfter?: number
    } = {},
  ) {
    super(message, status, extra.code, extra.requestId)
    this.name = 'TourShareApiError'
    this.storage = extra.storage
    this.unreachable = extra.unreachable ?? false
    this.details = extra.details ?? {}
    this.retryAfter = extra.retryAfter
  }
}

export const UNREACHABLE_TEXT = 'Lumivora can’t be reached.'
const SESSION_EXPIRED = 'Your Lumivora session has expired. Sign in again.'

type Json = Record<string, unknown>
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value)
const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined)

function figure(value: unknown): number {
  if (typeof value === 'number' && Number.isFinite(value)) return value
  const converted = Number(value)
  return Number.isFinite(converted) ? converted : 0
}

export function storageFigures(value: unknown): StorageFigures | undefined {
  if (!isObject(value)) return undefined
  return {
    limitBytes: figure(value.limitBytes),
    usedBytes: figure(value.usedBytes),
    availableBytes: figure(value.availableBytes),
    requiredBytes: figure(value.requiredBytes),
  }
}

/** Seconds to wait from a Retry-After header, or none when it says nothing usable. */
export function readRetryAfter(header: string | null, now: number): number | undefined {
  const value = (header ?? '').trim()
  if (value === '') return undefined
  if (/^\d+$/.test(value)) return Number(value)
  const date = Date.parse(value)
  if (Number.isNaN(date)) return undefined
  return Math.max(0, Math.ceil((date - now) / 1000))
}

function stringHeaders(value: unknown): Record<string, string> {
  const headers: Record<string, string> = {}
  if (isObject(value)) for (const [name, v] of Object.entries(value)) if (typeof v === 'string') headers[name] = v
  return headers
}

function uploadOf(holder: Json): TourSceneUpload | undefined {
  const inner = isObject(holder.upload) ? holder.upload : {}
  const url = text(inner.url) ?? text(holder.uploadUrl)
  if (!url) return undefined
  const upload: TourSceneUpload = {
    url,
    headers: stringHeaders(isObject(inner.headers) ? inner.headers : holder.requiredHeaders),
  }
  const expiresAt = text(inner.expiresAt) ?? text(holder.uploadExpiresAt)
  if (expiresAt) upload.expiresAt = expiresAt
  return upload
}

/** A tour publication as the service answered it, whatever names its fields had. */
export function tourShareRecord(answer: unknown): TourShareRecord {
  const root = isObject(answer) ? answer : {}
  const share = isObject(root.share) ? root.share : root
  const uploads = isObject(root.uploads) ? root.uploads : {}
  const scenes = (Array.isArray(share.scenes) ? share.scenes : []).map((element): TourShareScene => {
    const s = isObject(element) ? element : {}
    const localId = text(s.localId) ?? text(s.local_id) ?? ''
    const scene: TourShareScene = {
      localId,
      uploaded:
        s.uploaded === true || text(s.uploadedAt) !== undefined || s.status === 'uploaded' || s.status === 'completed',
      hasThumbnail: s.hasThumbnail === true || text(s.thumbnailUrl) !== undefined,
    }
    const sceneId = text(s.sceneId) ?? text(s.scene_id)
    if (sceneId) scene.sceneId = sceneId
    const listed = isObject(uploads[localId]) ? (uploads[localId] as Json) : null
    const upload = uploadOf(s) ?? (listed ? uploadOf(listed) : undefined)
    if (upload) scene.upload = upload
    return scene
  })
  const record: TourShareRecord = {
    shareId: text(share.shareId) ?? text(share.id) ?? text(share.uuid) ?? '',
    status: text(share.status) ?? 'pending',
    scenes,
  }
  const projectId = text(share.projectId) ?? text(share.projectUuid) ?? text(share.project_id)
  if (projectId) record.projectId = projectId
  const expiresAt = text(share.expiresAt)
  if (expiresAt) record.expiresAt = expiresAt
  const url = text(share.url) ?? text(share.shareUrl) ?? text(share.projectUrl)
  if (url) record.url = url
  return record
}

export interface TourShareClientOptions {
  baseUrl: string
  getAccessToken(): Promise<string | null>
  fetch?: typeof fetch
  now?: () => number
}

interface RequestOptions {
  method?: string
  body?: BodyInit
  headers?: Record<string, string>
}

const path = (...parts: string[]) => parts.map((p) => encodeURIComponent(p)).join('/')

export class TourShareClient {
  private readonly base: string
  private readonly send: typeof fetch
  private readonly now: () => number

  constructor(private readonly options: TourShareClientOptions) {
    this.base = options.baseUrl.replace(/\/+$/, '') + '/'
    this.send = options.fetch ?? ((input, init) => globalThis.fetch(input, init))
    this.now = options.now ?? (() => Date.now())
  }

  private async request(relative: string, init: RequestOptions = {}): Promise<unknown> {
    const method = (init.method ?? 'GET').toUpperCase()
    const url = new URL(relative.replace(/^\/+/, ''), this.base).toString()
    const token = await this.options.getAccessToken()
    if (!token) throw new TourShareApiError(SESSION_EXPIRED, 401, { code: 'unauthenticated' })
    const headers: Record<string, string> = { Accept: 'application/json' }
    if (!(init.body instanceof FormData)) headers['Content-Type'] = 'application/json'
    headers.Authorization = `Bearer ${token}`
    Object.assign(headers, init.headers ?? {})
    let response: Response
    try {
      response = await this.send(url, { method, headers, body: init.body })
    } catch {
      throw new TourShareApiError(UNREACHABLE_TEXT, 0, { code: 'unreachable', unreachable: true })
    }
    if (!response.ok) throw await this.errorOf(response)
    if (response.status === 204) return null
    const document = await objectBody(response)
    return 'data' in document ? document.data : document
  }

  private async errorOf(response: Response): Promise<TourShareApiError> {
    const body = await objectBody(response)
    const code = text(body.code)
    const status = response.status
    return new TourShareApiError(text(body.message) ?? `Lumivora request failed (${status})`, status, {
      code,
      requestId: response.headers.get('x-request-id') ?? undefined,
      storage: storageFigures(body.storage),
      unreachable: [502, 503, 504].includes(status) && code !== 'street_view_unavailable',
      details: body,
      retryAfter: status === 429 ? readRetryAfter(response.headers.get('retry-after'), this.now()) : undefined,
    })
  }

  async create(request: unknown, idempotencyKey: string): Promise<TourShareRecord> {
    const answer = await this.request('desktop/tour-shares', {
      method: 'POST',
      body: JSON.stringify(request),
      headers: { 'Idempotency-Key': idempotencyKey },
    })
    return tourShareRecord(answer)
  }

  async get(shareId: string): Promise<TourShareRecord> {
    return tourShareRecord(await this.request(`desktop/tour-shares/${path(shareId)}`))
  }

  async completeScene(shareId: string, localId: string): Promise<TourShareRecord> {
    const answer = await this.request(`desktop/tour-shares/${path(shareId)}/scenes/${path(localId)}/complete`, {
      method: 'POST',
    })
    return tourShareRecord(answer)
  }

  async attachThumbnail(shareId: string, localId: string, jpeg: Blob): Promise<TourShareRecord> {
    const body = new FormData()
    body.append('thumbnail', jpeg, 'thumbnail.jpg')
    const answer = await this.request(`desktop/tour-shares/${path(shareId)}/scenes/${path(localId)}/thumbnail`, {
      method: 'POST',
      body,
    })
    return tourShareRecord(answer)
  }

  async complete(shareId: string): Promise<TourShareRecord> {
    return tourShareRecord(await this.request(`desktop/tour-shares/${path(shareId)}/complete`, { method: 'POST' }))
  }

  async cancel(shareId: string): Promise<void> {
    await this.request(`desktop/tour-shares/${path(shareId)}`, { method: 'DELETE' })
  }
}

async function objectBody(response: Response): Promise<Json> {
  try {
    const value: unknown = JSON.parse(await response.text())
    return isObject(value) ? value : {}
  } catch {
    return {}
  }
}

export const isRateLimited = (error: unknown): error is TourShareApiError =>
  error instanceof TourShareApiError && error.status === 429
export const isUnreachable = (error: unknown) =>
  (error instanceof TourShareApiError && error.unreachable) || error instanceof TypeError

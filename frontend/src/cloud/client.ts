// The REST client of the cloud service for the signed-in user: projects,
// project viewing sessions, photo shares and account deletion.
import { apiErrorFrom } from './errors'

export interface CloudClientOptions {
  baseUrl: string
  getAccessToken(): Promise<string | null>
  fetch?: typeof fetch
}

export type ProjectScope = 'mine' | 'shared'

export interface CloudProject {
  id: string
  title: string
  thumbnailUrl: string
  sceneCount: number
  updatedAt: string
  shareUrl?: string
  scope: ProjectScope
  role: 'owner' | 'editor' | 'viewer'
  publication: 'draft' | 'public' | 'unlisted'
}

export interface ProjectPage {
  items: CloudProject[]
  nextCursor?: string
}

export interface PhotoShareAnswer {
  shareId?: string
  status?: string
  uploadUrl?: string
  method?: string
  requiredHeaders?: Record<string, string>
  shareUrl?: string
  thumbnailUrl?: string
  readyToComplete?: boolean
}

export const SESSION_EXPIRED = 'Your Lumivora session has expired. Sign in again.'
const PLACEHOLDER_PICTURE = '/mock/north-coast.svg'

type Json = Record<string, unknown>
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value)
const nonBlank = (value: unknown) => (typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined)

export function projectFrom(element: unknown, scope: ProjectScope): CloudProject {
  const p = isObject(element) ? element : {}
  const scenes = Array.isArray(p.scenes) ? p.scenes.filter(isObject) : []
  const firstScene = scenes.map((s) => nonBlank(s.thumbnailUrl) ?? nonBlank(s.url)).find(Boolean)
  const project: CloudProject = {
    id: String(p.id ?? ''),
    title: String(p.name ?? ''),
    updatedAt: String(p.updated_at ?? ''),
    scope,
    role: p.role === 'edit' ? 'editor' : p.role === 'view' ? 'viewer' : 'owner',
    publication: p.publicationState === 'draft' ? 'draft' : p.listing === true ? 'public' : 'unlisted',
    sceneCount: typeof p.scenesCount === 'number' ? p.scenesCount : scenes.length,
    thumbnailUrl: nonBlank(p.thumbnail) ?? nonBlank(p.thumbnailUrl) ?? firstScene ?? PLACEHOLDER_PICTURE,
  }
  if (typeof p.shareUrl === 'string') project.shareUrl = p.shareUrl
  return project
}

export class CloudClient {
  private readonly base: string
  private readonly send: typeof fetch

  constructor(private readonly options: CloudClientOptions) {
    this.base = options.baseUrl.replace(/\/+$/, '') + '/'
    this.send = options.fetch ?? ((input, init) => globalThis.fetch(input, init))
  }

  async requestDocument(path: string, init: RequestInit & { headers?: Record<string, string> } = {}): Promise<unknown> {
    const method = (init.method ?? 'GET').toUpperCase()
    const url = new URL(path.replace(/^\/+/, ''), this.base).toString()
    const token = await this.options.getAccessToken()
    if (!token) throw new Error(SESSION_EXPIRED)
    const headers: Record<string, string> = { Accept: 'application/json' }
    if (!(init.body instanceof FormData)) headers['Content-Type'] = 'application/json'
    headers.Authorization = `Bearer ${token}`
    Object.assign(headers, init.headers ?? {})
    const response = await this.send(url, { ...init, method, headers })
    if (!response.ok) throw await apiErrorFrom(response)
    const text = await response.text()
    return text === '' ? null : JSON.parse(text)
  }

  requestEnvelope(path: string, init?: RequestInit & { headers?: Record<string, string> }) {
    return this.requestDocument(path, init)
  }

  async request<T>(path: string, init?: RequestInit & { headers?: Record<string, string> }): Promise<T> {
    const document = await this.requestDocument(path, init)
    return (isObject(document) ? document.data : undefined) as T
  }

  async listProjects(scope: ProjectScope, cursor?: string, search?: string): Promise<ProjectPage> {
    const query = new URLSearchParams({
      scope: scope === 'mine' ? 'owned' : 'shared',
      page: cursor ?? '1',
      per_page: '50',
      sort: 'updated_at',
      order: 'desc',
    })
    const trimmed = search?.trim()
    if (trimmed) query.set('search', trimmed)
    const envelope = await this.requestEnvelope(`projects?${query}`)
    const doc = isObject(envelope) ? envelope : {}
    const pagination = isObject(doc.pagination) ? doc.pagination : {}
    const current = typeof pagination.current_page === 'number' ? pagination.current_page : 1
    const last = typeof pagination.last_page === 'number' ? pagination.last_page : current
    const items = (Array.isArray(doc.data) ? doc.data : []).map((element) => projectFrom(element, scope))
    return current < last ? { items, nextCursor: String(current + 1) } : { items }
  }

  createProjectViewSession(projectId: string) {
    return this.request<{ launchUrl: string; expiresAt?: string }>('desktop/project-view-sessions', {
      method: 'POST',
      body: JSON.stringify({ projectId }),
    })
  }

  createPhotoShare(request: unknown, idempotencyKey: string) {
    return this.request<PhotoShareAnswer>('desktop/photo-shares', {
      method: 'POST',
      body: JSON.stringify(request),
      headers: { 'Idempotency-Key': idempotencyKey },
    })
  }

  completePhotoShare(shareId: string) {
    return this.request<PhotoShareAnswer>(`desktop/photo-shares/${encodeURIComponent(shareId)}/complete`, {
      method: 'POST',
    })
  }

  attachPhotoShareThumbnail(shareId: string, jpeg: Blob) {
    const body = new FormData()
    body.append('thumbnail', jpeg, 'thumbnail.jpg')
    return this.request<unknown>(`desktop/photo-shares/${encodeURIComponent(shareId)}/thumbnail`, {
      method: 'POST',
      body,
    })
  }

  cancelPhotoShare(shareId: string) {
    return this.request<unknown>(`desktop/photo-shares/${encodeURIComponent(shareId)}`, { method: 'DELETE' })
  }

  requestAccountDeletionChallenge() {
    return this.requestDocument('account-deletion/challenge', { method: 'POST' }) as Promise<{
      expiresInSeconds?: number
    }>
  }

  confirmAccountDeletion(code: string) {
    return this.requestDocument('account-deletion/request', {
      method: 'POST',
      body: JSON.stringify({ code }),
    }) as Promise<{ scheduledFor?: string; message?: string }>
  }
}

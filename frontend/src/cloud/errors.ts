// The error model of the cloud clients: every failure of the service carries
// its HTTP status, the service's code and the request id.
import { failureText } from '../shared/failureText'

export interface QuotaCheck {
  blocked: boolean
  reason?: 'limit-reached' | 'insufficient-storage' | 'server-reservation'
  usedBytes: number
  limitBytes: number
  localReservedBytes: number
  availableBytes: number
  requiredBytes: number
}

export class LumivoraApiError extends Error {
  readonly status: number
  readonly code?: string
  readonly requestId?: string

  constructor(message: string, status: number, code?: string, requestId?: string) {
    super(message)
    this.name = 'LumivoraApiError'
    this.status = status
    this.code = code
    this.requestId = requestId
  }
}

export class StorageQuotaError extends LumivoraApiError {
  readonly quota: QuotaCheck

  constructor(quota: QuotaCheck) {
    super(
      quota.reason === 'limit-reached'
        ? 'Your Lumivora storage is full.'
        : 'This photo needs more storage than your account currently has available.',
      413,
      'storage_limit_exceeded',
    )
    this.name = 'StorageQuotaError'
    this.quota = quota
  }
}

const VERIFICATION_CODES = new Set([
  'uploaded_object_not_found',
  'uploaded_object_mismatch',
  'uploaded_image_invalid',
  'uploaded_image_dimensions_mismatch',
])

export function isStorageLimitError(error: unknown): boolean {
  return error instanceof LumivoraApiError && error.code === 'storage_limit_exceeded'
}

export function isUploadVerificationError(error: unknown): boolean {
  return error instanceof LumivoraApiError && error.code !== undefined && VERIFICATION_CODES.has(error.code)
}

async function jsonBody(response: Response): Promise<Record<string, unknown> | null> {
  try {
    const value: unknown = JSON.parse(await response.text())
    return typeof value === 'object' && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null
  } catch {
    return null
  }
}

const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : undefined)

/** The error of a failed answer of the cloud client. */
export async function apiErrorFrom(response: Response): Promise<LumivoraApiError> {
  const body = await jsonBody(response)
  const requestId = response.headers.get('x-request-id') ?? undefined
  const message =
    text(body?.message) ?? `Lumivora request failed (${response.status})` + (requestId ? ` · ${requestId}` : '')
  return new LumivoraApiError(message, response.status, text(body?.code), requestId)
}

/** The error of a failed answer of the sign-in endpoints. */
export async function authErrorFrom(response: Response): Promise<LumivoraApiError> {
  const body = await jsonBody(response)
  const requestId = response.headers.get('x-request-id') ?? undefined
  const message = text(body?.message) ?? `Lumivora request failed (${response.status}).`
  return new LumivoraApiError(message, response.status, text(body?.code) ?? text(body?.error), requestId)
}

/** Whether a failure means the service was never reached: what the page's fetch throws, or a message saying so. */
export function isNetworkFailure(error: unknown): boolean {
  if (error instanceof TypeError) return true
  return error instanceof Error && !(error instanceof LumivoraApiError) && /network|fetch|reach/i.test(error.message)
}

export const UNREACHABLE_MESSAGE = 'Lumivora is temporarily unreachable. Your local library is still available.'

/** The message for the user: plain words when the service could not be reached, else the failure's own. */
export function cloudFailureText(error: unknown, fallback: string): string {
  return isNetworkFailure(error) ? UNREACHABLE_MESSAGE : failureText(error, fallback)
}

export function isAbort(error: unknown): boolean {
  return error instanceof Error && error.name === 'AbortError'
}

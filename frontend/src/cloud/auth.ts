// Sign-in to the cloud service with authorization code and PKCE in the system
// browser. The native side only opens the authorization page, hands back the
// callback link and keeps the tokens; the whole flow runs here.
import type { Invoke } from '../model/types'
import {
  AUTH_ORIGIN,
  CLOUD_API_BASE,
  OAUTH_CLIENT_ID,
  OAUTH_REDIRECT_URI,
  OAUTH_SCOPE,
  PKCE_KEYS,
  REFRESH_MARGIN_MS,
  SIGN_IN_EXPIRES_MS,
  TOKENS_SECRET_KEY,
} from './config'
import { LumivoraApiError, UNREACHABLE_MESSAGE, authErrorFrom, cloudFailureText, isNetworkFailure } from './errors'
import { failureText } from '../shared/failureText'

export interface CloudProfile {
  id: string
  name: string
  email: string
  avatarUrl?: string
  usedStorageBytes: number
  storageLimitBytes: number
  remainingStorageBytes: number
}

export type AuthStatus = 'signed-out' | 'authorizing' | 'signed-in' | 'offline'

export interface AuthState {
  status: AuthStatus
  profile?: CloudProfile
  errorMessage?: string
}

type Unlisten = () => void

/** What sign-in needs of the page and the native side. */
export interface AuthHost {
  /** A native command, its answer unchanged. */
  invoke: Invoke
  deepLink: {
    getCurrent(): Promise<unknown>
    onOpenUrl(callback: (urls: unknown) => void): Unlisten | Promise<Unlisten>
  } | null
  fetch: typeof fetch
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>
  now(): number
  randomBytes(count: number): Uint8Array
  sha256(bytes: Uint8Array): Promise<ArrayBuffer>
  /** Each new state, already copied for the listeners. */
  changed(state: AuthState): void
}

interface Tokens {
  accessToken: string
  refreshToken: string
  expiry: number
}

export const SIGN_IN_TO_CONTINUE = 'Sign in to Lumivora to continue.'
const STATE_MISMATCH = 'OAuth state verification failed.'
const MISSING_CODE = 'OAuth callback is missing its authorization code.'

export function base64Url(bytes: Uint8Array): string {
  let binary = ''
  for (const byte of bytes) binary += String.fromCharCode(byte)
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

const copy = (state: AuthState): AuthState => structuredClone(state)

function numberField(value: unknown): number {
  const number = Number(value)
  return Number.isFinite(number) && number > 0 ? number : 0
}

export function profileFrom(data: unknown): CloudProfile {
  const d = (typeof data === 'object' && data !== null ? data : {}) as Record<string, unknown>
  const used = numberField(d.used_storage) * 1024
  const limit = numberField(d.limit_storage) * 1024 ** 3
  const profile: CloudProfile = {
    id: String(d.uuid ?? ''),
    name: String(d.name ?? ''),
    email: String(d.email ?? ''),
    usedStorageBytes: used,
    storageLimitBytes: limit,
    remainingStorageBytes: Math.max(0, limit - used),
  }
  if (typeof d.avatar === 'string' && d.avatar !== '') profile.avatarUrl = d.avatar
  return profile
}

function form(fields: Record<string, string>): string {
  return new URLSearchParams(fields).toString()
}

export class CloudAuth {
  private state: AuthState = { status: 'signed-out' }
  private refreshing: Promise<string | null> | null = null
  private deepLinks: Promise<void> | null = null
  private readonly handled = new Set<string>()
  // The verifier never leaves this page: a sign-in begun before a restart
  // cannot be completed by whoever reads local storage.
  private verifier: string | null = null

  constructor(private readonly host: AuthHost) {}

  current(): AuthState {
    return copy(this.state)
  }

  private set(state: AuthState): AuthState {
    this.state = copy(state)
    this.host.changed(copy(state))
    return copy(state)
  }

  // Deep links --------------------------------------------------------------

  private ensureDeepLinks(): Promise<void> {
    if (!this.deepLinks) this.deepLinks = this.setUpDeepLinks()
    return this.deepLinks
  }

  private async setUpDeepLinks(): Promise<void> {
    const service = this.host.deepLink
    if (!service) return
    try {
      await service.onOpenUrl((urls) => void this.handleLinks(urls))
      await this.handleLinks(await service.getCurrent())
    } catch (error) {
      console.warn('[auth] deep links', { message: failureText(error) })
    }
  }

  private async handleLinks(urls: unknown): Promise<void> {
    const list = Array.isArray(urls) ? urls : []
    const url = list.find((u): u is string => typeof u === 'string' && u.startsWith(OAUTH_REDIRECT_URI))
    if (!url || this.handled.has(url)) return
    this.handled.add(url)
    try {
      await this.completeCallback(url)
      await this.loadProfile()
    } catch (error) {
      this.handled.delete(url)
      this.set({ status: 'signed-out', errorMessage: cloudFailureText(error, 'Sign in could not be completed.') })
      console.warn('Lumivora OAuth callback failed', JSON.stringify({ message: failureText(error) }))
    }
  }

  private clearPkce(): void {
    this.verifier = null
    for (const key of Object.values(PKCE_KEYS)) this.host.storage.removeItem(key)
  }

  async completeCallback(url: string): Promise<void> {
    const query = new URL(url.replace(/^[^:]+:/, 'https://callback.invalid')).searchParams
    const stored = this.host.storage.getItem(PKCE_KEYS.state)
    // The state is checked before anything else the link says is believed, so a
    // forged link cannot end a sign-in in progress.
    if (!stored || query.get('state') !== stored) throw new Error(STATE_MISMATCH)
    const problem = query.get('error_description') ?? query.get('error')
    if (problem !== null) {
      this.clearPkce()
      throw new Error(problem)
    }
    const code = query.get('code')
    const verifier = this.verifier
    if (!verifier || !code) throw new Error(MISSING_CODE)
    let response: Response
    try {
      response = await this.tokenRequest({
        grant_type: 'authorization_code',
        client_id: OAUTH_CLIENT_ID,
        redirect_uri: OAUTH_REDIRECT_URI,
        code,
        code_verifier: verifier,
      })
    } finally {
      this.clearPkce()
    }
    if (!response.ok) throw await authErrorFrom(response)
    await this.storeTokens(await response.json())
  }

  // Tokens ------------------------------------------------------------------

  private tokenRequest(fields: Record<string, string>): Promise<Response> {
    return this.host.fetch(`${AUTH_ORIGIN}/oauth/token`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json' },
      body: form(fields),
    })
  }

  // One secret in one call, so a reader never sees a new access token with an old refresh token.
  private async storeTokens(answer: Record<string, unknown>): Promise<Tokens> {
    const tokens: Tokens = {
      accessToken: String(answer.access_token ?? ''),
      refreshToken: String(answer.refresh_token ?? ''),
      expiry: this.host.now() + Number(answer.expires_in ?? 0) * 1000,
    }
    await this.host.invoke('store_secret', {
      key: TOKENS_SECRET_KEY,
      value: JSON.stringify({ ...tokens, expiry: String(tokens.expiry) }),
    })
    return tokens
  }

  private async readTokens(): Promise<Tokens | null> {
    try {
      const text = await this.host.invoke('read_secret', { key: TOKENS_SECRET_KEY })
      if (typeof text !== 'string') return null
      const value = JSON.parse(text) as Record<string, unknown>
      if (typeof value.accessToken !== 'string' || typeof value.refreshToken !== 'string') return null
      return { accessToken: value.accessToken, refreshToken: value.refreshToken, expiry: Number(value.expiry) }
    } catch {
      return null
    }
  }

  async clearTokens(): Promise<void> {
    await this.host.invoke('delete_secret', { key: TOKENS_SECRET_KEY })
  }

  async getValidAccessToken(): Promise<string | null> {
    const tokens = await this.readTokens()
    if (
      tokens &&
      tokens.accessToken &&
      Number.isFinite(tokens.expiry) &&
      tokens.expiry - this.host.now() > REFRESH_MARGIN_MS
    )
      return tokens.accessToken
    return this.refresh()
  }

  private refresh(): Promise<string | null> {
    if (!this.refreshing) {
      this.refreshing = this.runRefresh().finally(() => {
        this.refreshing = null
      })
    }
    return this.refreshing
  }

  private async runRefresh(): Promise<string | null> {
    const tokens = await this.readTokens()
    if (!tokens?.refreshToken) return null
    const response = await this.tokenRequest({
      grant_type: 'refresh_token',
      refresh_token: tokens.refreshToken,
      client_id: OAUTH_CLIENT_ID,
      scope: OAUTH_SCOPE,
    })
    if (response.status === 400 || response.status === 401) {
      await this.clearTokens()
      return null
    }
    if (!response.ok) throw await authErrorFrom(response)
    return (await this.storeTokens(await response.json())).accessToken
  }

  async authorizedFetch(path: string, init: RequestInit = {}): Promise<unknown> {
    const token = await this.getValidAccessToken()
    if (!token) throw new Error(SIGN_IN_TO_CONTINUE)
    const url = `${CLOUD_API_BASE}/${path.replace(/^\/+/, '')}`
    const send = (bearer: string) => {
      const headers = new Headers(init.headers)
      headers.set('Accept', 'application/json')
      headers.set('Authorization', `Bearer ${bearer}`)
      if (init.body !== undefined && init.body !== null && !headers.has('Content-Type'))
        headers.set('Content-Type', 'application/json')
      return this.host.fetch(url, { ...init, headers })
    }
    let response = await send(token)
    if (response.status === 401) {
      const renewed = await this.refresh()
      if (renewed) response = await send(renewed)
    }
    if (!response.ok) throw await authErrorFrom(response)
    if (response.status === 204) return undefined
    return response.json()
  }

  // The flow ------------------------------------------------------------------

  async loadProfile(): Promise<AuthState> {
    const answer = (await this.authorizedFetch('profile')) as { data?: unknown } | undefined
    return this.set({ status: 'signed-in', profile: profileFrom(answer?.data) })
  }

  async refreshAuthState(): Promise<AuthState> {
    await this.ensureDeepLinks()
    return this.loadProfile()
  }

  async login(): Promise<AuthState> {
    await this.ensureDeepLinks()
    const verifier = base64Url(this.host.randomBytes(64))
    const state = base64Url(this.host.randomBytes(32))
    const challenge = base64Url(new Uint8Array(await this.host.sha256(new TextEncoder().encode(verifier))))
    this.verifier = verifier
    this.host.storage.setItem(PKCE_KEYS.state, state)
    this.host.storage.setItem(PKCE_KEYS.startedAt, String(this.host.now()))
    const query = form({
      client_id: OAUTH_CLIENT_ID,
      redirect_uri: OAUTH_REDIRECT_URI,
      response_type: 'code',
      scope: OAUTH_SCOPE,
      state,
      code_challenge: challenge,
      code_challenge_method: 'S256',
    })
    await this.host.invoke('open_oauth_url', { url: `${AUTH_ORIGIN}/oauth/authorize?${query}` })
    return this.set({ status: 'authorizing' })
  }

  async cancelLogin(): Promise<AuthState> {
    this.clearPkce()
    return this.set({ status: 'signed-out' })
  }

  private signInExpired(): boolean {
    const started = Number(this.host.storage.getItem(PKCE_KEYS.startedAt) ?? Number.NaN)
    return !Number.isFinite(started) || this.host.now() - started > SIGN_IN_EXPIRES_MS
  }

  async getAuthState(): Promise<AuthState> {
    await this.ensureDeepLinks()
    if (this.state.status === 'authorizing') {
      if (this.signInExpired()) return this.cancelLogin()
      return this.current()
    }
    if (this.state.status === 'signed-in') return this.current()
    // A sign-in left by an earlier page cannot finish without its verifier.
    if (!this.verifier) this.clearPkce()
    const tokens = await this.readTokens()
    if (!tokens?.refreshToken) return this.set({ status: 'signed-out' })
    try {
      return await this.loadProfile()
    } catch (error) {
      if (isNetworkFailure(error) || (error instanceof LumivoraApiError && error.status >= 500))
        return this.set({ status: 'offline', profile: this.state.profile, errorMessage: UNREACHABLE_MESSAGE })
      if (error instanceof LumivoraApiError && (error.status === 400 || error.status === 401)) await this.clearTokens()
      return this.set({ status: 'signed-out', errorMessage: failureText(error, 'Your account could not be loaded.') })
    }
  }

  async logout(): Promise<AuthState> {
    if (await this.readTokens()) {
      try {
        await this.authorizedFetch('oauth/current-session', { method: 'DELETE' })
      } catch (error) {
        console.warn(
          'The remote OAuth session could not be revoked; local credentials will still be cleared.',
          JSON.stringify({ message: failureText(error) }),
        )
      }
    }
    await this.clearTokens()
    return this.set({ status: 'signed-out' })
  }

  /** After the service accepted an account deletion. */
  async signedOutAfterDeletion(): Promise<AuthState> {
    await this.clearTokens()
    return this.set({ status: 'signed-out' })
  }
}

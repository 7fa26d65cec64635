// Where the cloud service lives and how this program is registered with it.
// The API host is the same one the native side approves sign-in pages for.

export const CLOUD_API_HOST = 'api.lumivora.app'
export const CLOUD_API_BASE = `https://${CLOUD_API_HOST}/api/v1`.replace(/\/+$/, '')
export const AUTH_ORIGIN = new URL(CLOUD_API_BASE).origin
/** The public client id the service registered this program under. */
export const OAUTH_CLIENT_ID = (import.meta.env?.VITE_LUMIVORA_OAUTH_CLIENT_ID as string | undefined) ?? '7'
export const OAUTH_REDIRECT_URI = 'app.lumivora.desktop:/oauth/callback'
export const OAUTH_SCOPE = 'projects:read photos:share'

/** The access token, refresh token and expiry, kept together as one secret. */
export const TOKENS_SECRET_KEY = 'oauth.tokens'

/** A sign-in in progress; its verifier stays in the page's memory. */
export const PKCE_KEYS = {
  state: 'oauth.pkce.state',
  startedAt: 'oauth.pkce.started-at',
} as const

export const SIGN_IN_EXPIRES_MS = 600_000
export const REFRESH_MARGIN_MS = 30_000

/** The maker's web site: published links without an address of their own point here. */
export const WEB_SITE = 'https://lumivora.app'

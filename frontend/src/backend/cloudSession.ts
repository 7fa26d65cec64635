// The cloud pieces of one page, made once from the command bridge: sign-in,
// the REST client and the Dovod Ezera road.
import { newUuid } from '../shared/uuid'
import type { ShellBridge } from './bridge'
import type { Invoke } from '../model/types'
import { authEvents } from './pageEvents'
import { CloudAuth } from '../cloud/auth'
import { CloudClient } from '../cloud/client'
import { CLOUD_API_BASE } from '../cloud/config'
import { PhotoShares } from '../cloud/share'
import { TourShareClient } from '../cloud/tourShares'

export interface CloudSession {
  auth: CloudAuth
  client: CloudClient
  shares: PhotoShares
  tourShares: TourShareClient
}

export function createCloudSession(bridge: ShellBridge, invoke: Invoke, invokeRaw: Invoke): CloudSession {
  const pageFetch: typeof fetch = (input, init) => globalThis.fetch(input, init)
  const auth = new CloudAuth({
    invoke: invokeRaw,
    deepLink: bridge.deepLink ?? null,
    fetch: pageFetch,
    storage: globalThis.localStorage,
    now: () => Date.now(),
    randomBytes: (count) => crypto.getRandomValues(new Uint8Array(count)),
    sha256: (bytes) => crypto.subtle.digest('SHA-256', bytes as BufferSource),
    changed: (state) => authEvents.emit('auth:changed', state),
  })
  const client = new CloudClient({
    baseUrl: CLOUD_API_BASE,
    getAccessToken: () => auth.getValidAccessToken(),
    fetch: pageFetch,
  })
  const shares = new PhotoShares({
    invoke,
    client,
    refreshAuthState: () => auth.refreshAuthState(),
    now: () => Date.now(),
    uuid: newUuid,
  })
  const tourShares = new TourShareClient({
    baseUrl: CLOUD_API_BASE,
    getAccessToken: () => auth.getValidAccessToken(),
    fetch: pageFetch,
  })
  return { auth, client, shares, tourShares }
}

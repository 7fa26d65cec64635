// @vitest-environment node
import { createHash } from 'node:crypto'
import { afterEach, describe, expect, it } from 'vitest'
import { CloudAuth, type AuthState } from './auth'
import { PKCE_KEYS, TOKENS_SECRET_KEY } from './config'
import { answer, startTestServer, type Handler } from '../testing/testServer'
import { fakeInvoke } from '../backend/testing/records'

// The sign-in flow against a real token endpoint; secure storage, local
// storage and the deep-link service are kept in memory here.
let close: (() => Promise<void>) | null = null
afterEach(async () => {
  await close?.()
  close = null
})

const NOW = 1_800_000_000_000

async function flow(handler: Handler) {
  const server = await startTestServer(handler)
  close = server.close
  const secrets = new Map<string, string>()
  const local = new Map<string, string>()
  const commands: { command: string; args: Record<string, unknown> }[] = []
  const states: AuthState[] = []
  let linkListener: ((urls: unknown) => void) | null = null
  const launchLinks: string[] = []
  const clock = { now: NOW }
  const auth = new CloudAuth({
    invoke: fakeInvoke(async (command, args) => {
      commands.push({ command, args })
      if (command === 'store_secret') secrets.set(String(args.key), String(args.value))
      if (command === 'delete_secret') secrets.delete(String(args.key))
      if (command === 'read_secret') return secrets.get(String(args.key)) ?? null
      return null
    }),
    deepLink: {
      getCurrent: async () => launchLinks,
      onOpenUrl: (callback) => {
        linkListener = callback
        return () => {}
      },
    },
    fetch: server.fetch,
    storage: {
      getItem: (key) => local.get(key) ?? null,
      setItem: (key, value) => void local.set(key, value),
      removeItem: (key) => void local.delete(key),
    },
    now: () => clock.now,
    randomBytes: (count) => new Uint8Array(count).map((_, i) => i),
    sha256: async (bytes) => {
      const digest = createHash('sha256').update(bytes).digest()
      return digest.buffer.slice(digest.byteOffset, digest.byteOffset + digest.length) as ArrayBuffer
    },
    changed: (state) => states.push(state),
  })
  const tokens = (access: string, refresh: string, expiry: number) =>
    secrets.set(
      TOKENS_SECRET_KEY,
      JSON.stringify({ accessToken: access, refreshToken: refresh, expiry: String(expiry) }),
    )
  const link = (urls: string[]) => linkListener?.(urls)
  return { auth, server, secrets, local, commands, states, clock, tokens, link, launchLinks }
}

const profile = { data: { uuid: 'u1', name: 'Ada', email: 'a@x', used_storage: 1024, limit_storage: 1 } }
const settled = async (states: AuthState[], count: number) => {
  while (states.length < count) await new Promise((resolve) => setTimeout(resolve, 5))
}

describe('the sign-in callback', () => {
  it('exchanges a matching link once, with the verifier of the challenge that was opened', async () => {
    const f = await flow((seen, response) => {
      if (seen.path === '/oauth/token')
        return answer(response, 200, { access_token: 'a1', refresh_token: 'r1', expires_in: 3600 })
      answer(response, 200, profile)
    })
    await f.auth.login()
    const opened = new URL(String(f.commands.find((c) => c.command === 'open_oauth_url')?.args.url))
    expect([...opened.searchParams.keys()]).toEqual([
      'client_id',
      'redirect_uri',
      'response_type',
      'scope',
      'state',
      'code_challenge',
      'code_challenge_method',
    ])
    const state = opened.searchParams.get('state')!
    const url = `app.lumivora.desktop:/oauth/callback?code=c1&state=${state}`
    f.link([url])
    f.link([url])
    await settled(f.states, 2)
    expect(f.states.at(-1)).toMatchObject({
      status: 'signed-in',
      profile: { name: 'Ada', usedStorageBytes: 1024 * 1024, storageLimitBytes: 1024 ** 3 },
    })
    const exchanges = f.server.seen.filter((s) => s.path === '/oauth/token')
    expect(exchanges).toHaveLength(1)
    const verifier = new URLSearchParams(exchanges[0].body).get('code_verifier')!
    expect(verifier).toHaveLength(86)
    const challenge = createHash('sha256').update(verifier).digest('base64url')
    expect(challenge).toBe(opened.searchParams.get('code_challenge'))
    // One secret holds all three values, and the verifier never reached local storage.
    expect(f.commands.filter((c) => c.command === 'store_secret').map((c) => c.args.key)).toEqual([TOKENS_SECRET_KEY])
    expect(JSON.parse(f.secrets.get(TOKENS_SECRET_KEY)!)).toEqual({
      accessToken: 'a1',
      refreshToken: 'r1',
      expiry: String(NOW + 3_600_000),
    })
    expect([...f.local.values()]).not.toContain(verifier)
    expect(f.local.size).toBe(0)
  })

  it.each([
    ['a wrong state, even with an error', 'state=forged&error=access_denied', 'OAuth state verification failed.', true],
    ['an error description', 'state=S&error=access_denied&error_description=You%20said%20no', 'You said no', false],
    ['an error code only', 'state=S&error=access_denied', 'access_denied', false],
    ['no code', 'state=S', 'OAuth callback is missing its authorization code.', true],
  ])('refuses %s', async (_name, query, message, keepsSignIn) => {
    const f = await flow((_seen, response) => answer(response, 500, {}))
    await f.auth.login()
    f.local.set(PKCE_KEYS.state, 'S')
    f.link([`app.lumivora.desktop:/oauth/callback?${query}`])
    await settled(f.states, 2)
    expect(f.states.at(-1)).toEqual({ status: 'signed-out', errorMessage: message })
    expect(f.local.has(PKCE_KEYS.state)).toBe(keepsSignIn)
    expect(f.server.seen).toHaveLength(0)
  })

  it('says in plain words that the service cannot be reached, and forgets it when sign-in starts again', async () => {
    const f = await flow((_seen, response) => {
      response.destroy()
    })
    await f.auth.login()
    const state = new URL(String(f.commands.find((c) => c.command === 'open_oauth_url')?.args.url)).searchParams.get(
      'state',
    )
    f.link([`app.lumivora.desktop:/oauth/callback?code=c1&state=${state}`])
    await settled(f.states, 2)
    expect(f.states.at(-1)).toEqual({
      status: 'signed-out',
      errorMessage: 'Lumivora is temporarily unreachable. Your local library is still available.',
    })
    expect(await f.auth.login()).toEqual({ status: 'authorizing' })
  })
})

describe('tokens', () => {
  it('uses a token with 31 s left and refreshes one with 29 s left', async () => {
    const f = await flow((_seen, response) =>
      answer(response, 200, { access_token: 'a2', refresh_token: 'r2', expires_in: 60 }),
    )
    f.tokens('a1', 'r1', NOW + 31_000)
    expect(await f.auth.getValidAccessToken()).toBe('a1')
    f.tokens('a1', 'r1', NOW + 29_000)
    expect(await f.auth.getValidAccessToken()).toBe('a2')
    expect(new URLSearchParams(f.server.seen[0].body).get('grant_type')).toBe('refresh_token')
  })

  it('makes one refresh for ten callers, and repeats a refused request once', async () => {
    let profileCalls = 0
    const f = await flow((seen, response) => {
      if (seen.path === '/oauth/token')
        return answer(response, 200, { access_token: 'fresh', refresh_token: 'r2', expires_in: 3600 })
      profileCalls += 1
      answer(response, 401, { message: 'Unauthenticated.' })
    })
    f.tokens('old', 'r1', NOW - 1)
    const tokens = await Promise.all(Array.from({ length: 10 }, () => f.auth.getValidAccessToken()))
    expect(new Set(tokens)).toEqual(new Set(['fresh']))
    await expect(f.auth.authorizedFetch('profile')).rejects.toThrow('Unauthenticated.')
    expect(profileCalls).toBe(2)
    expect(f.server.seen.filter((s) => s.path === '/oauth/token')).toHaveLength(2)
  })

  it.each([
    [400, 'signed-out', false],
    [401, 'signed-out', false],
    [503, 'offline', true],
  ])('a refresh answered %i at restore leaves the state %s', async (status, expected, kept) => {
    const f = await flow((seen, response) => {
      if (seen.path === '/oauth/token') return answer(response, status, { error: 'x' })
      answer(response, 200, profile)
    })
    f.tokens('old', 'r1', NOW - 1)
    const state = await f.auth.getAuthState()
    expect(state.status).toBe(expected)
    expect(f.secrets.has(TOKENS_SECRET_KEY)).toBe(kept)
    if (expected === 'offline')
      expect(state.errorMessage).toBe('Lumivora is temporarily unreachable. Your local library is still available.')
  })

  it('signs out without a network and still clears the tokens', async () => {
    const f = await flow((_seen, response) => {
      response.destroy()
    })
    f.tokens('a1', 'r1', NOW + 600_000)
    expect((await f.auth.logout()).status).toBe('signed-out')
    expect(f.secrets.size).toBe(0)
  })

  it('forgets a sign-in begun more than ten minutes ago', async () => {
    const f = await flow((_seen, response) => answer(response, 500, {}))
    await f.auth.login()
    f.clock.now += 11 * 60_000
    expect((await f.auth.getAuthState()).status).toBe('signed-out')
    expect(f.local.size).toBe(0)
  })
})

// Records name their pictures and videos by the schemes' bare addresses
// ("http://lumivora-photo.localhost/thumbnail/..."). The program serves those
// hosts on its own port and only with the launch token, so every answer's
// addresses are rewritten here, once, before any element or the engine sees them.

export const SCHEME_HOSTS = ['lumivora-photo', 'lumivora-video'] as const
export type SchemeHost = (typeof SCHEME_HOSTS)[number]

/** Turns a path on a scheme host into the served address. */
export type SchemeUrlMaker = (scheme: SchemeHost, path: string) => string

const RECORD_PREFIXES = SCHEME_HOSTS.map((scheme) => ({ scheme, prefix: `http://${scheme}.localhost/` }))

// Video sessions name their streams with the port already in (only the token is missing).
const PORTED = new RegExp(`^http://(${SCHEME_HOSTS.join('|')})\\.localhost:\\d+(/.*)$`)

/** The served address of one record address; any other text is returned as it is. */
export function mapSchemeUrl(text: string, make: SchemeUrlMaker): string {
  for (const { scheme, prefix } of RECORD_PREFIXES) {
    if (text.startsWith(prefix)) return make(scheme, text.slice(prefix.length - 1))
  }
  const ported = PORTED.exec(text)
  if (ported && !/[?&]t=/.test(ported[2])) return make(ported[1] as SchemeHost, ported[2])
  return text
}

/** A copy of an answer with every record address in it mapped; other values are shared. */
export function mapSchemeUrls<T>(value: T, make: SchemeUrlMaker): T {
  if (typeof value === 'string') return mapSchemeUrl(value, make) as T
  if (Array.isArray(value)) {
    let changed = false
    const mapped = value.map((entry) => {
      const next = mapSchemeUrls(entry, make)
      if (next !== entry) changed = true
      return next
    })
    return (changed ? mapped : value) as T
  }
  if (value && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    let copy: Record<string, unknown> | null = null
    for (const [key, entry] of Object.entries(value as Record<string, unknown>)) {
      const next = mapSchemeUrls(entry, make)
      if (next !== entry) {
        copy ??= { ...(value as Record<string, unknown>) }
        copy[key] = next
      }
    }
    return (copy ?? value) as T
  }
  return value
}

/** Whether a served address points at a path under the given scheme host. */
export function isSchemePath(url: string, scheme: SchemeHost, pathPrefix: string): boolean {
  try {
    const parsed = new URL(url)
    return parsed.hostname === `${scheme}.localhost` && parsed.pathname.startsWith(pathPrefix)
  } catch {
    return false
  }
}

/** The record address of a served one (port and launch token taken out), for text kept across launches. */
export function recordSchemeUrl(url: string): string {
  let parsed: URL
  try {
    parsed = new URL(url)
  } catch {
    return url
  }
  const scheme = SCHEME_HOSTS.find((s) => parsed.hostname === `${s}.localhost`)
  if (!scheme) return url
  parsed.searchParams.delete('t')
  const query = parsed.searchParams.toString()
  return `http://${scheme}.localhost${parsed.pathname}${query ? `?${query}` : ''}`
}

import { describe, expect, it } from 'vitest'
import { isSchemePath, mapSchemeUrls, type SchemeUrlMaker } from './schemeUrls'

const served: SchemeUrlMaker = (scheme, path) =>
  `http://${scheme}.localhost:4711${path}${path.includes('?') ? '&' : '?'}t=secret`

describe('scheme addresses', () => {
  it('maps every record address in an answer and leaves the rest shared', () => {
    const metadata = { cameraMake: 'Ricoh' }
    const answer = {
      items: [
        {
          id: 'a',
          thumbnailUrl: 'http://lumivora-photo.localhost/thumbnail/a?v=1',
          displayUrl: null,
          sourceUrl: 'http://lumivora-video.localhost/library/a',
          metadata,
        },
      ],
      total: 1,
    }
    const mapped = mapSchemeUrls(answer, served)
    expect(mapped.items[0].thumbnailUrl).toBe('http://lumivora-photo.localhost:4711/thumbnail/a?v=1&t=secret')
    expect(mapped.items[0].sourceUrl).toBe('http://lumivora-video.localhost:4711/library/a?t=secret')
    expect(mapped.items[0].metadata).toBe(metadata)
    expect(answer.items[0].thumbnailUrl).toBe('http://lumivora-photo.localhost/thumbnail/a?v=1')
  })

  it("gives a video session's stream addresses, which carry the port, the token", () => {
    const session = { streams: [{ url: 'http://lumivora-video.localhost:4711/0f8f/0' }] }
    expect(mapSchemeUrls(session, served).streams[0].url).toBe('http://lumivora-video.localhost:4711/0f8f/0?t=secret')
    const once = served('lumivora-video', '/0f8f/0')
    expect(mapSchemeUrls(once, served)).toBe(once)
  })

  it.each([
    ['https://lumivora-photo.localhost/x'],
    ['http://lumivora-photo.localhost:12x/x'],
    ['http://lumivora-photo.localhost.evil.example/x'],
    ['http://lumivora-photo.localhostx/x'],
    ['http://example.com/?u=http://lumivora-photo.localhost/x'],
  ])('keeps %s as it is', (text) => {
    expect(mapSchemeUrls(text, served)).toBe(text)
  })

  it('recognises a served edit-asset address', () => {
    const url = served('lumivora-photo', '/edit-asset/abc')
    expect(isSchemePath(url, 'lumivora-photo', '/edit-asset/')).toBe(true)
    expect(isSchemePath(url, 'lumivora-photo', '/display/')).toBe(false)
    expect(isSchemePath('not a url', 'lumivora-photo', '/')).toBe(false)
  })
})

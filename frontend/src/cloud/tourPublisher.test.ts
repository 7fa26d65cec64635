// @vitest-environment node
// The publisher against a small tour-share service over real HTTP on
// 127.0.0.1; the scene uploads land in that service's own record of what
// arrived, the way the object store would report them.
import { afterEach, describe, expect, it } from 'vitest'
import type { ServerResponse } from 'node:http'
import { answer, startTestServer, type Seen } from '../testing/testServer'
import {
  toUploadError,
  TourPublisher,
  TourUploadError,
  type PublisherDependencies,
  type PublisherSave,
  type PublishScene,
  type PublishSnapshot,
} from './tourPublisher'
import { TourShareClient, type TourSceneUpload } from './tourShares'

const NOW = Date.parse('2026-12-01T10:00:00Z')
const SCENES: PublishScene[] = [
  { localId: 'a', row: 0, fileSize: 100 },
  { localId: 'b', row: 10, fileSize: 200 },
  { localId: 'c', row: 20, fileSize: 300 },
]

interface ServiceScene {
  localId: string
  uploaded: boolean
  hasThumbnail: boolean
}

interface Failure {
  match: RegExp
  status: number
  body?: unknown
  headers?: Record<string, string>
  effect?: () => void
}

let close: (() => Promise<void>) | null = null
afterEach(async () => {
  await close?.()
  close = null
})

async function startService({ completed = false, addressLifeMs = 3600_000 } = {}) {
  const state = {
    shareId: 's1',
    status: completed ? 'completed' : 'pending',
    scenes: SCENES.map((s) => ({ localId: s.localId, uploaded: completed, hasThumbnail: completed })) as ServiceScene[],
    version: 0,
    received: new Map<string, string>(), // local id -> address the bytes went to
    failures: [] as Failure[],
    addressLifeMs,
    creates: 0,
  }
  const addressOf = (scene: ServiceScene) =>
    scene.uploaded
      ? undefined
      : {
          url: `https://store.test/up/${scene.localId}/${state.version}`,
          headers: { 'x-amz-checksum-sha256': `sum-${scene.localId}` },
          expiresAt: new Date(NOW + state.addressLifeMs).toISOString(),
        }
  const record = () => ({
    data: {
      shareId: state.shareId,
      status: state.status,
      projectId: state.status === 'completed' ? 'p7' : undefined,
      scenes: state.scenes.map((s) => ({
        localId: s.localId,
        uploaded: s.uploaded,
        hasThumbnail: s.hasThumbnail,
        upload: addressOf(s),
      })),
    },
  })
  function handle(seen: Seen, response: ServerResponse) {
    const key = `${seen.method} ${seen.path}`
    const failure = state.failures.findIndex((f) => f.match.test(key))
    if (failure >= 0) {
      const [f] = state.failures.splice(failure, 1)
      f.effect?.()
      return answer(response, f.status, f.body ?? {}, f.headers)
    }
    const scene = (id: string) => state.scenes.find((s) => s.localId === decodeURIComponent(id))!
    let m: RegExpMatchArray | null
    if (key === 'POST /api/v1/desktop/tour-shares') {
      state.creates += 1
      state.version += 1
      return answer(response, 200, record())
    }
    if ((m = key.match(/^POST \/api\/v1\/desktop\/tour-shares\/s1\/scenes\/([^/]+)\/complete$/))) {
      const s = scene(m[1])
      if (state.received.get(s.localId) !== `https://store.test/up/${s.localId}/${state.version}`)
        return answer(response, 409, { code: 'scene_upload_missing', message: 'No picture arrived.' })
      s.uploaded = true
      return answer(response, 200, record())
    }
    if ((m = key.match(/^POST \/api\/v1\/desktop\/tour-shares\/s1\/scenes\/([^/]+)\/thumbnail$/))) {
      scene(m[1]).hasThumbnail = seen.body.includes('filename="thumbnail.jpg"')
      return answer(response, 200, record())
    }
    if (key === 'POST /api/v1/desktop/tour-shares/s1/complete') {
      const photos = state.scenes.filter((s) => !s.uploaded).map((s) => s.localId)
      const thumbnails = state.scenes.filter((s) => !s.hasThumbnail).map((s) => s.localId)
      if (photos.length || thumbnails.length)
        return answer(response, 422, { code: 'tour_incomplete', message: 'Not yet.', missing: { photos, thumbnails } })
      state.status = 'completed'
      return answer(response, 200, { data: { ...record().data, url: 'https://lumivora.app/t/p7' } })
    }
    if (key === 'DELETE /api/v1/desktop/tour-shares/s1') {
      if (state.status === 'completed') return answer(response, 409, { code: 'share_already_completed' })
      state.status = 'cancelled'
      return answer(response, 204)
    }
    if (key === 'GET /api/v1/desktop/tour-shares/s1')
      return answer(response, 200, { data: { ...record().data, url: 'https://lumivora.app/t/p7' } })
    answer(response, 404, { message: 'Not found.' })
  }
  const server = await startTestServer(handle)
  close = server.close
  const api = new TourShareClient({
    baseUrl: 'https://api.example.test/api/v1',
    getAccessToken: async () => 't1',
    fetch: server.fetch,
    now: () => NOW,
  })
  return { state, server, api, failNext: (f: Failure) => state.failures.push(f) }
}

type Service = Awaited<ReturnType<typeof startService>>

function publisherFor(service: Service, extra: Partial<PublisherDependencies> = {}, key = 'key-1') {
  const snapshots: PublishSnapshot[] = []
  const sleeps: number[] = []
  const saves: PublisherSave[] = []
  const uploads: string[] = []
  const uploadFailures: string[] = []
  let online = true
  let holdSleep = false
  let forgotten = 0
  let stopped = 0
  const deps: PublisherDependencies = {
    api: service.api,
    async upload(scene: PublishScene, address: TourSceneUpload, progress) {
      uploads.push(address.url)
      const failure = uploadFailures.shift()
      if (failure) throw new Error(failure)
      progress(scene.fileSize / 2)
      progress(scene.fileSize * 2)
      service.state.received.set(scene.localId, address.url)
    },
    stopUpload: () => {
      stopped += 1
    },
    thumbnail: async () => new Blob([new Uint8Array([0xff, 0xd8, 0xff])], { type: 'image/jpeg' }),
    sleep: (ms, wake) => {
      sleeps.push(ms)
      return new Promise<void>((resolve) => {
        wake(resolve)
        if (!holdSleep) resolve()
      })
    },
    now: () => NOW,
    isOnline: () => online,
    keep: (record) => {
      saves.push(record)
    },
    forget: () => {
      forgotten += 1
    },
    ...extra,
  }
  const publisher = new TourPublisher(deps, { title: 'Hall' }, SCENES, key, (s) => snapshots.push(s))
  return {
    publisher,
    snapshots,
    sleeps,
    saves,
    uploads,
    uploadFailures,
    phases: () => [...new Set(snapshots.map((s) => s.phase))],
    setOnline: (value: boolean) => (online = value),
    holdSleeps: (value: boolean) => (holdSleep = value),
    forgotten: () => forgotten,
    stopped: () => stopped,
  }
}

/** Resolves once the publisher reached a snapshot that satisfies `test`. */
function reached(run: ReturnType<typeof publisherFor>, test: (s: PublishSnapshot) => boolean) {
  return new Promise<PublishSnapshot>((resolve) => {
    const look = () => {
      const found = run.snapshots.find(test)
      if (found) resolve(found)
      else setTimeout(look, 5)
    }
    look()
  })
}

describe('publishing a tour', () => {
  it('uploads, confirms and illustrates every scene in order, then completes with the link', async () => {
    const service = await startService()
    const run = publisherFor(service)
    expect(run.publisher.state).toMatchObject({ phase: 'starting', done: 0, total: 3, bytesTotal: 600 })
    await run.publisher.start()
    expect(run.publisher.state).toMatchObject({
      phase: 'published',
      url: 'https://lumivora.app/t/p7',
      projectId: 'p7',
      done: 3,
      bytesSent: 600,
      bytesTotal: 600,
    })
    expect(run.phases()).toEqual(['publishing', 'finishing', 'published'])
    expect(run.uploads).toEqual(['a', 'b', 'c'].map((id) => `https://store.test/up/${id}/1`))
    // Bytes in progress never pass the scene's size, nor go back.
    const sent = run.snapshots.map((s) => s.bytesSent)
    expect(sent).toEqual([...sent].sort((x, y) => x - y))
    expect(Math.max(...sent)).toBe(600)
    expect(run.saves.map((s) => [s.done, s.bytesSent])).toEqual([
      [0, 0],
      [1, 100],
      [2, 300],
      [3, 600],
    ])
    expect(run.saves[0]).toMatchObject({
      idempotencyKey: 'key-1',
      shareId: 's1',
      bytesTotal: 600,
      request: { title: 'Hall' },
    })
    expect(run.forgotten()).toBe(1)
    expect(service.state.scenes.every((s) => s.hasThumbnail)).toBe(true)
  })

  it('a publication already completed at the first answer is published without uploading', async () => {
    const service = await startService({ completed: true })
    const run = publisherFor(service)
    await run.publisher.start()
    expect(run.publisher.state).toMatchObject({ phase: 'published', url: 'https://lumivora.app/p/p7' })
    expect(run.uploads).toEqual([])
    expect(run.saves).toEqual([])
  })

  it('a rejected upload renews the addresses and goes to the new one', async () => {
    const service = await startService()
    const run = publisherFor(service)
    run.uploadFailures.push('', 'rejected: Upload failed with HTTP 500')
    await run.publisher.start()
    expect(run.publisher.state.phase).toBe('published')
    expect(run.uploads).toEqual([
      'https://store.test/up/a/1',
      'https://store.test/up/b/1',
      'https://store.test/up/b/2',
      'https://store.test/up/c/2',
    ])
    expect(service.state.creates).toBe(2)
  })

  it('a confirmation that finds no picture sends the scene once more, then fails', async () => {
    const service = await startService()
    const run = publisherFor(service)
    service.failNext({
      match: /scenes\/a\/complete$/,
      status: 409,
      body: { code: 'upload_expired', message: 'Expired.' },
    })
    await run.publisher.start()
    expect(run.publisher.state.phase).toBe('published')
    expect(run.uploads.slice(0, 2)).toEqual(['https://store.test/up/a/1', 'https://store.test/up/a/2'])

    const again = await startService()
    const second = publisherFor(again)
    for (let i = 0; i < 2; i += 1)
      again.failNext({
        match: /scenes\/a\/complete$/,
        status: 409,
        body: { code: 'upload_expired', message: 'Expired.' },
      })
    await second.publisher.start()
    expect(second.publisher.state).toMatchObject({ phase: 'failed', error: 'Expired.', expired: false })
  })

  it('an incomplete answer sends only what is missing, once', async () => {
    const service = await startService()
    const run = publisherFor(service)
    // The service loses one small picture after it was attached.
    service.failNext({
      match: /\/s1\/complete$/,
      status: 422,
      body: { code: 'tour_incomplete', message: 'Not yet.', missing: { photos: [], thumbnails: ['b'] } },
      effect: () => (service.state.scenes[1].hasThumbnail = false),
    })
    await run.publisher.start()
    expect(run.publisher.state.phase).toBe('published')
    const thumbs = service.server.seen.filter((s) => s.path.endsWith('/thumbnail')).map((s) => s.path.split('/')[7])
    expect(thumbs).toEqual(['a', 'b', 'c', 'b'])
    expect(run.uploads).toHaveLength(3)

    const twice = await startService()
    const failing = publisherFor(twice)
    for (let i = 0; i < 2; i += 1)
      twice.failNext({
        match: /\/s1\/complete$/,
        status: 422,
        body: { code: 'tour_incomplete', message: 'Still not.', missing: {} },
      })
    await failing.publisher.start()
    expect(failing.publisher.state).toMatchObject({ phase: 'failed', error: 'Still not.' })
  })

  it.each([
    // Each renewal again gives four minutes: one renewal per scene, no more.
    ['expiring in 4 minutes renews first', 4 * 60_000, 4],
    ['expiring in 6 minutes does not', 6 * 60_000, 1],
  ])('an address %s', async (_name, life, creates) => {
    const service = await startService({ addressLifeMs: life })
    const run = publisherFor(service)
    await run.publisher.start()
    expect(run.publisher.state.phase).toBe('published')
    expect(service.state.creates).toBe(creates)
  })
})

describe('waiting on trouble', () => {
  it('a lost connection waits 2, 4, 8, 15, 30, 30 s and says from which scene it goes on', async () => {
    const service = await startService()
    const run = publisherFor(service)
    run.setOnline(false)
    run.uploadFailures.push('', '', ...Array(6).fill("offline: Lumivora's storage can't be reached."))
    await run.publisher.start()
    expect(run.sleeps).toEqual([2000, 4000, 8000, 15000, 30000, 30000])
    const waiting = run.snapshots.find((s) => s.phase === 'offline')!
    expect(waiting).toMatchObject({ offline: 'offline', done: 2, bytesSent: 300 })
    const back = run.snapshots.find((s) => s.notice)!
    expect(back).toMatchObject({ phase: 'publishing', notice: { kind: 'online', after: 'offline', from: 3 } })
    expect(run.publisher.state.phase).toBe('published')
  })

  it('an unreachable service waits; tryNow ends the wait at once', async () => {
    const service = await startService()
    const run = publisherFor(service)
    run.holdSleeps(true)
    service.failNext({ match: /^POST \/api\/v1\/desktop\/tour-shares$/, status: 503, body: { code: 'maintenance' } })
    const done = run.publisher.start()
    await reached(run, (s) => s.phase === 'offline')
    expect(run.publisher.state.offline).toBe('unreachable')
    run.publisher.tryNow()
    await done
    expect(run.publisher.state.phase).toBe('published')
    expect(run.sleeps).toEqual([2000])
  })

  it.each([
    ['0', 1000],
    ['3600', 600_000],
    [undefined, 60_000],
  ])('a rate limit with Retry-After %j waits %d ms', async (retryAfter, ms) => {
    const service = await startService()
    const run = publisherFor(service)
    service.failNext({
      match: /scenes\/b\/thumbnail$/,
      status: 429,
      body: {},
      headers: retryAfter ? { 'retry-after': retryAfter } : {},
    })
    await run.publisher.start()
    expect(run.sleeps).toEqual([ms])
    expect(run.publisher.state.phase).toBe('published')
  })

  it('a full storage pauses with its figures until resumed, then tells the new plan', async () => {
    const service = await startService()
    const run = publisherFor(service)
    const storage = { limitBytes: 1000, usedBytes: 990, availableBytes: 10, requiredBytes: 300 }
    service.failNext({
      match: /scenes\/c\/complete$/,
      status: 413,
      body: { code: 'storage_limit_exceeded', message: 'Full.', storage },
    })
    const done = run.publisher.start()
    const paused = await reached(run, (s) => s.phase === 'storage-full')
    expect(paused).toMatchObject({ storage, done: 2, bytesSent: 300 })
    run.publisher.resume({ kind: 'plan', limitBytes: 5000 })
    await done
    expect(run.snapshots.find((s) => s.notice)?.notice).toEqual({ kind: 'plan', limitBytes: 5000, from: 3 })
    expect(run.publisher.state.phase).toBe('published')
  })
})

describe('ending a publish', () => {
  it('cancelling during an upload stops it natively, removes the publication and forgets the record', async () => {
    const service = await startService()
    let release: () => void = () => {}
    const run = publisherFor(service, {
      upload: (_scene, _address, progress) =>
        new Promise<void>((_resolve, reject) => {
          progress(40)
          release = () => reject(new Error('cancelled: The upload was stopped.'))
        }),
      stopUpload: () => release(),
    })
    const done = run.publisher.start()
    await reached(run, (s) => s.bytesSent === 40)
    await run.publisher.cancel()
    await done
    expect(run.phases()).toContain('cancelling')
    expect(run.publisher.state.phase).toBe('cancelled')
    expect(service.state.status).toBe('cancelled')
    expect(run.forgotten()).toBe(1)
    const afterCancel = service.server.seen.slice(service.server.seen.findIndex((s) => s.method === 'DELETE') + 1)
    expect(afterCancel).toEqual([])
  })

  it('cancelling a publication the service already completed shows it as published', async () => {
    const service = await startService()
    const run = publisherFor(service)
    run.holdSleeps(true)
    service.failNext({ match: /\/s1\/complete$/, status: 504, body: {} })
    const done = run.publisher.start()
    await reached(run, (s) => s.phase === 'offline')
    service.state.status = 'completed'
    await run.publisher.cancel()
    await done
    expect(run.publisher.state).toMatchObject({ phase: 'published', url: 'https://lumivora.app/t/p7' })
  })

  it('an expired publication fails as expired, forgets its record and is cancelled', async () => {
    const service = await startService()
    const run = publisherFor(service)
    service.failNext({
      match: /scenes\/a\/complete$/,
      status: 410,
      body: { code: 'share_expired', message: 'This publish expired.' },
    })
    await run.publisher.start()
    expect(run.publisher.state).toMatchObject({ phase: 'failed', expired: true, error: 'This publish expired.' })
    expect(run.forgotten()).toBe(1)
    await reached(run, () => service.server.seen.some((s) => s.method === 'DELETE'))
  })

  it('a scene without its small picture fails with a way forward', async () => {
    const service = await startService()
    const run = publisherFor(service, { thumbnail: async () => null })
    await run.publisher.start()
    expect(run.publisher.state).toMatchObject({
      phase: 'failed',
      error: 'A scene’s small picture is missing. Find the scenes again.',
    })
  })
})

describe('upload failures', () => {
  it.each([
    ['offline: No route.\nsecond line', 'offline', 'No route.\nsecond line'],
    ['rejected: Upload failed with HTTP 403', 'rejected', 'Upload failed with HTTP 403'],
    ['cancelled: The upload was stopped.', 'cancelled', 'The upload was stopped.'],
    ["That scene's picture isn't ready.", 'failed', "That scene's picture isn't ready."],
    ['lost: something', 'failed', 'lost: something'],
  ])('%j reads as %s', (message, kind, text) => {
    const error = toUploadError(new Error(message))
    expect(error).toBeInstanceOf(TourUploadError)
    expect([error.name, error.kind, error.message]).toEqual(['TourUploadError', kind, text])
  })
})

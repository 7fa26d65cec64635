// @vitest-environment node
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { bytesToBase64 } from '../backend/base64'
import { BLOCK_SIZE, parseSampleTable, RangeBlockReader, sampleAt } from './sampleTable'

interface Sample {
  offset: number
  time: number
  size: number
  duration: number
  key: boolean
}

function packTable(samples: Sample[], extraBytes = 0): string {
  const n = samples.length
  const bytes = new Uint8Array(25 * n + extraBytes)
  const view = new DataView(bytes.buffer)
  samples.forEach((s, i) => {
    view.setFloat64(8 * i, s.offset, true)
    view.setFloat64(8 * n + 8 * i, s.time, true)
    view.setUint32(16 * n + 4 * i, s.size, true)
    view.setUint32(20 * n + 4 * i, s.duration, true)
    bytes[24 * n + i] = s.key ? 1 : 0
  })
  return bytesToBase64(bytes)
}

// Presentation order differs from storage order, as with B-frames: I P B B.
const gop: Sample[] = [
  { offset: 100, time: 0, size: 10, duration: 40000, key: true },
  { offset: 110, time: 120000, size: 11, duration: 40000, key: false },
  { offset: 121, time: 40000, size: 12, duration: 40000, key: false },
  { offset: 133, time: 80000, size: 13, duration: 40000, key: false },
  { offset: 146, time: 160000, size: 14, duration: 40000, key: true },
  { offset: 160, time: 200000, size: 15, duration: 40000, key: false },
]

describe('the packed sample table', () => {
  it('reads the five arrays, the key before each sample and the time order', () => {
    const table = parseSampleTable(packTable(gop), gop.length)!
    expect(table.count).toBe(6)
    expect([...table.offsets]).toEqual(gop.map((s) => s.offset))
    expect([...table.sizes]).toEqual(gop.map((s) => s.size))
    expect([...table.keyBefore]).toEqual([0, 0, 0, 0, 4, 4])
    expect([...table.order]).toEqual([0, 2, 3, 1, 4, 5])
    expect(table.frameUs).toBe(40000)
  })

  it.each([
    ['a sample short', packTable(gop.slice(0, 5)), gop.length],
    ['a byte too many', packTable(gop, 6), gop.length],
    ['a delta frame first', packTable([{ ...gop[0], key: false }, ...gop.slice(1)]), gop.length],
    ['text that is not base64', '@@not base64@@', gop.length],
    ['no samples', '', 0],
    ['a count that is not whole', packTable(gop), 5.5],
  ])('refuses %s', (_, text, count) => expect(parseSampleTable(text, count)).toBeNull())

  it('refuses 24 and 26 bytes a sample', () => {
    const n = 4
    const key = new Uint8Array(24 * n)
    expect(parseSampleTable(bytesToBase64(key), n)).toBeNull()
    const long = new Uint8Array(26 * n)
    long[24 * n] = 1
    expect(parseSampleTable(bytesToBase64(long), n)).toBeNull()
  })

  it('takes a mean of 1/30 s when the durations are all zero', () => {
    const table = parseSampleTable(packTable(gop.map((s) => ({ ...s, duration: 0 }))), gop.length)!
    expect(table.frameUs).toBeCloseTo(1e6 / 30, 6)
  })

  it.each([
    [-5, 0],
    [0, 0],
    [39997, 0],
    [39998.5, 2], // within the 2 µs tolerance of the next frame
    [40000, 2],
    [100000, 3],
    [130000, 1],
    [1e9, 5],
  ])('the sample shown at %s µs is %s', (t, index) => {
    expect(sampleAt(parseSampleTable(packTable(gop), gop.length)!, t)).toBe(index)
  })
})

describe('reading a file in blocks over HTTP', () => {
  // Megabytes over loopback: generous limits for a busy machine.
  const WAIT = { timeout: 100000, interval: 20 }
  const LONG = 120000
  const size = BLOCK_SIZE * 2 + 1000
  const file = Uint8Array.from({ length: size }, (_, i) => (i * 7 + (i >> 12)) & 0xff)
  const ranges: string[] = []
  let server: Server
  let url = ''

  beforeAll(async () => {
    server = createServer((request, response) => {
      const range = /^bytes=(\d+)-(\d+)$/.exec(request.headers.range ?? '')
      ranges.push(request.headers.range ?? '')
      if (request.url === '/gone') return response.writeHead(404).end()
      if (!range) return response.writeHead(416).end()
      const [first, last] = [Number(range[1]), Number(range[2])]
      const body = request.url === '/short' ? file.subarray(first, last) : file.subarray(first, last + 1)
      response.writeHead(206, { 'Content-Length': body.length }).end(body)
    })
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
    url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  })
  afterAll(() => new Promise<void>((done) => server.close(() => done())))

  function reader(path: string) {
    let landed = 0
    let failure: unknown = null
    const r = new RangeBlockReader(
      url + path,
      size,
      (u, init) => fetch(u, init),
      () => (landed += 1),
      (error) => (failure = error),
    )
    return { r, landed: () => landed, failure: () => failure }
  }

  it(
    'joins a read across a block boundary once both blocks are in, and starts both loads before',
    async () => {
      ranges.length = 0
      const { r, landed } = reader('/file')
      const at = BLOCK_SIZE - 4
      expect(r.read(at, 10)).toBeNull()
      expect(r.loading.size).toBe(2)
      expect(ranges.length).toBeLessThanOrEqual(2)
      await vi.waitFor(() => expect(landed()).toBe(2), WAIT)
      expect(ranges.sort()).toEqual([`bytes=0-${BLOCK_SIZE - 1}`, `bytes=${BLOCK_SIZE}-${2 * BLOCK_SIZE - 1}`])
      expect([...r.read(at, 10)!]).toEqual([...file.subarray(at, at + 10)])
      r.forget(BLOCK_SIZE)
      expect(r.blockCount).toBe(1)
      r.dispose()
    },
    LONG,
  )

  it(
    'loads the short last block and at most three blocks at once',
    async () => {
      const { r, landed } = reader('/file')
      r.want(0, size)
      expect(r.loading.size).toBe(3)
      await vi.waitFor(() => expect(landed()).toBe(3), WAIT)
      expect([...r.read(size - 3, 3)!]).toEqual([...file.subarray(size - 3)])
      r.dispose()
    },
    LONG,
  )

  it.each([
    ['/gone', 'The video’s data could not be read (404).'],
    ['/short', 'The video’s data could not be read (short read).'],
  ])(
    'a failed load of %s is reported',
    async (path, message) => {
      const { r, failure } = reader(path)
      r.want(0, 10)
      await vi.waitFor(() => expect(failure()).not.toBeNull(), WAIT)
      expect((failure() as Error).message).toBe(message)
      r.dispose()
    },
    LONG,
  )
})

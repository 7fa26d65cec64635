import { describe, expect, it } from 'vitest'
import type { ExportFrame, VideoSession } from '../model/types'
import { exportFileName, exportSizes, progressPercent, timeLeftText } from './videoExport'
import { exportFragment } from './exportRenderer'
import { SampleBatcher, type EncodedSample } from './exportTransport'
import { partial } from '../backend/testing/records'

const recording = (width: number, frameRate?: number): VideoSession =>
  partial<VideoSession>({
    id: 's',
    fileName: 'Orbit.insv',
    projection: 'dualFisheye',
    camera: 'Orbit Two',
    frameRate,
    streams: [
      { url: 'u0', width, height: width, hasAudio: true, codec: 'avc1' },
      { url: 'u1', width, height: width, hasAudio: false, codec: 'avc1' },
    ],
    calibration: { offset: '2_1_2_3_4_5_6_7_8_9_10_11_12_13_14_15', layout: 'tracks' },
    decoding: {
      tracks: [
        { width, height: width },
        { width, height: width },
      ],
    },
  })

describe('the sizes an export offers', () => {
  const everything = async () => true
  const h264Only = async (config: VideoEncoderConfig) => config.codec.startsWith('avc1')

  it.each([
    [2880, everything, ['5.7k', '4k']], // 5760 ≤ 5875.2, 7680 is not
    [3840, everything, ['8k', '5.7k', '4k']],
    [1800, everything, []], // 3840 > 3672
    [2880, h264Only, ['4k']],
  ])('lens tracks %s wide offer %j', async (width, supported, ids) => {
    expect((await exportSizes(recording(width, 30), supported, false)).map((s) => s.id)).toEqual(ids)
  })

  it.each([
    [60, 100_000_000],
    [30, 50_000_000],
    [24, 40_000_000],
    [10, 25_000_000],
    [undefined, 50_000_000],
  ])('at %s fps 4K is encoded at %s bit/s', async (rate, bitrate) => {
    const [size] = await exportSizes(recording(1920, rate), async () => true, false)
    expect(size.bitrate).toBe(bitrate)
  })

  it('tries H.264 in software first on Windows and offers the first that works', async () => {
    const tried: string[] = []
    const sizes = await exportSizes(
      recording(1920),
      async (config) => {
        tried.push(`${config.codec}:${config.hardwareAcceleration ?? '-'}`)
        return !config.hardwareAcceleration
      },
      true,
    )
    expect(tried).toEqual(['avc1.640033:prefer-software', 'avc1.640033:-'])
    expect(sizes[0]).toMatchObject({ container: 'avc1', codecName: 'H.264' })
    expect(sizes[0].hardwareAcceleration).toBeUndefined()
  })

  it('offers nothing for a plain video or when every check fails', async () => {
    const plain = { ...recording(3840), projection: 'equirectangular' } as VideoSession
    expect(await exportSizes(plain, async () => true, false)).toEqual([])
    expect(await exportSizes(recording(3840), async () => false, false)).toEqual([])
  })
})

/** An encoder's chunk of `size` bytes, each holding `fill`. */
function chunk(size: number, timestamp: number, fill = 0, key = false): EncodedSample {
  const bytes = new Uint8Array(size).fill(fill)
  return {
    byteLength: size,
    timestamp,
    duration: 1000,
    type: key ? 'key' : 'delta',
    copyTo: (to) => (to as Uint8Array).set(bytes),
  }
}

describe('sending encoded samples', () => {
  it('sends batches of at most 256 frames or 8 MiB, in order, with bodies that match their lists', async () => {
    const sent: { frames: ExportFrame[]; bytes: Uint8Array; at: number }[] = []
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    const batcher = new SampleBatcher('e', async (_, frames, bytes, at) => {
      sent.push({ frames, bytes: bytes.slice(), at })
      if (sent.length === 1) await gate
    })
    for (let i = 0; i < 600; i++) batcher.add(chunk(100, i * 1000, i & 0xff, i % 30 === 0), 1000)
    for (let i = 0; i < 3; i++) batcher.add(chunk(3 * 1024 * 1024, (600 + i) * 1000), 1000)
    expect(batcher.inFlight).toBeGreaterThan(0)
    release()
    await batcher.settled()
    expect(sent.map((b) => b.frames.length)).toEqual([256, 256, 90, 1])
    for (const batch of sent) expect(batch.bytes.length).toBe(batch.frames.reduce((n, f) => n + f[0], 0))
    expect(sent.map((b) => b.at)).toEqual([0, 25600, 51200, 51200 + 8800 + 6 * 1024 * 1024])
    expect(sent.flatMap((b) => b.frames.map((f) => f[1]))).toEqual(Array.from({ length: 603 }, (_, i) => i * 1000))
    expect(sent[0].frames[30]).toEqual([100, 30000, 1000, 1])
    expect(sent[0].bytes[100]).toBe(1)
    expect(sent[2].bytes[0]).toBe(512 & 0xff)
    expect(batcher.inFlight).toBe(0)
  })

  it('keeps four batches in flight and holds the encoder back at 48 MiB unanswered', async () => {
    const answers: (() => void)[] = []
    const batcher = new SampleBatcher('e', () => new Promise<void>((resolve) => answers.push(resolve)))
    for (let i = 0; i < 6; i++) batcher.add(chunk(8 * 1024 * 1024, i * 1000), 1000)
    expect(answers.length).toBe(4)
    expect(batcher.full).toBe(true)
    answers[1]()
    await Promise.resolve()
    expect(answers.length).toBe(5)
    expect(batcher.full).toBe(false)
    const settled = batcher.settled()
    for (let i = 0; i < 6; i++) {
      while (answers.length <= i) await Promise.resolve()
      answers[i]()
    }
    await settled
    expect(batcher.inFlight).toBe(0)
  })

  it('fills a batch buffer again only once its answer came', async () => {
    // The sender reads the bytes until it answers, as the window's own route does. Two chunks
    // make a batch; each chunk is filled with its number.
    const part = 3 * 1024 * 1024
    const fills = (bytes: Uint8Array) => [bytes[0], bytes[part]]
    const unanswered: { bytes: Uint8Array; fills: number[]; answer: () => void }[] = []
    const answered: number[][] = []
    const batcher = new SampleBatcher(
      'e',
      (_, __, bytes) => new Promise<void>((answer) => unanswered.push({ bytes, fills: fills(bytes), answer })),
    )
    const answerOne = () => {
      const oldest = unanswered.shift()!
      answered.push(fills(oldest.bytes))
      oldest.answer()
    }
    for (let i = 0; i < 40; i++) {
      batcher.add(chunk(part, i * 1000, i), 1000)
      for (const u of unanswered) expect(fills(u.bytes)).toEqual(u.fills)
      if (unanswered.length === 4) answerOne()
      await Promise.resolve()
    }
    let settled = false
    const settling = batcher.settled().then(() => (settled = true))
    while (!settled) {
      if (unanswered.length) answerOne()
      await new Promise((resolve) => setTimeout(resolve))
    }
    await settling
    expect(answered.flat()).toEqual(Array.from({ length: 40 }, (_, i) => i))
  })

  it('keeps the first failure and raises it when settling', async () => {
    const batcher = new SampleBatcher('e', async () => {
      throw new Error('This export has ended.')
    })
    batcher.add(chunk(4, 0, 0, true), 1)
    await expect(batcher.settled()).rejects.toThrow('This export has ended.')
  })

  it('sends no batch after a failure', async () => {
    const calls: { at: number; settle: (error?: Error) => void }[] = []
    const batcher = new SampleBatcher(
      'e',
      (_, __, ___, at) =>
        new Promise<void>((resolve, reject) =>
          calls.push({ at, settle: (error) => (error ? reject(error) : resolve()) }),
        ),
    )
    for (let i = 0; i < 6; i++) batcher.add(chunk(8 * 1024 * 1024, i * 1000), 1000)
    expect(calls.map((c) => c.at / (8 * 1024 * 1024))).toEqual([0, 1, 2, 3])
    calls[0].settle(new Error('The video could not be written: No space left on device'))
    for (const call of calls.slice(1)) call.settle()
    await expect(batcher.settled()).rejects.toThrow('No space left on device')
    expect(calls.length).toBe(4)
    expect(batcher.inFlight).toBe(0)
  })
})

describe('export texts', () => {
  it.each([
    ['Orbit.insv', 'Orbit 360.mp4'],
    ['  Walk one .mp4', 'Walk one 360.mp4'],
    ['.mp4', 'Lumivora video 360.mp4'],
  ])('%s is proposed as %s', (name, wanted) => expect(exportFileName(name)).toBe(wanted))

  it.each([
    [3, 'a few seconds left'],
    [33, 'about 35 s left'],
    [89, 'about 90 s left'],
    [150, 'about 3 min left'],
  ])('%s s reads %s', (s, text) => expect(timeLeftText(s)).toBe(text))

  it('counts whole percent and nothing without a total', () => {
    expect(progressPercent(199, 200)).toBe(99)
    expect(progressPercent(5, 0)).toBe(0)
    expect(progressPercent(300, 200)).toBe(100)
  })

  it('turns the sphere program into one that draws every direction of the picture', () => {
    const text = exportFragment()
    expect(text).toContain('varying vec2 vUv;')
    expect(text).not.toContain('vDirection')
    expect(text).toContain('void cull() {}')
  })
})

// The video export's transport in the program's page, bundled (export_transport.mjs) from the
// front end's own modules: the encoded samples of a clip, read once through the program's video
// host, are handed to the transport chunk by chunk as the encoder's output hands them, paced and
// finished as the exporter does, and sent to the program through the page's bridge.
import { findShellBridge } from '@frontend/backend/bridge'
import { DesktopBackend } from '@frontend/backend/desktop'
import { SampleBatcher } from '@frontend/video/videoExport'

const IN_FLIGHT_BYTES = 48 * 1024 * 1024
const WAIT_MS = 50

const bridge = findShellBridge()
const desktop = new DesktopBackend(bridge, null)
let loaded = null

// A web view without WebCodecs gets chunks that copy out their bytes the same way.
function encodedChunk(sample, data) {
  const init = { type: sample.key ? 'key' : 'delta', timestamp: sample.time, duration: sample.duration, data }
  if (typeof EncodedVideoChunk === 'function') return new EncodedVideoChunk(init)
  const bytes = data.slice()
  return { ...init, byteLength: bytes.length, copyTo: (to) => to.set(bytes) }
}

/** Opens the recording and the clip, reads the clip's samples into chunks; answers their count. */
export async function load({ recording, clip, table, description }) {
  await desktop.chooseVideo()
  const session = await desktop.openVideo(recording)
  await desktop.chooseVideo()
  const source = await desktop.openVideo(clip)
  const response = await fetch(source.streams[0].url)
  if (!response.ok) throw new Error(`the clip was not served (${response.status})`)
  const file = new Uint8Array(await response.arrayBuffer())
  const chunks = table.map((s) => encodedChunk(s, file.subarray(s.offset, s.offset + s.size)))
  await desktop.closeVideo(source.id)
  loaded = { session, chunks, description }
  return chunks.length
}

/** One export of the loaded chunks to the next path the dialogs answer; answers its milliseconds. */
export async function turn() {
  const { session, chunks, description } = loaded
  const start = performance.now()
  const path = await desktop.chooseVideoExport('Bench.insv')
  const id = String(
    await desktop.startVideoExport({ sessionId: session.id, path, codec: 'avc1', width: 1920, height: 960 }),
  )
  let wake = () => undefined
  const batcher = new SampleBatcher(id, (i, frames, bytes) => desktop.appendVideoExport(i, frames, bytes), () => wake())
  try {
    for (const chunk of chunks) {
      while (batcher.inFlight >= IN_FLIGHT_BYTES && !batcher.failure)
        await new Promise((resolve) => {
          wake = resolve
          setTimeout(resolve, WAIT_MS)
        })
      if (batcher.failure) throw batcher.failure
      const data = new Uint8Array(chunk.byteLength)
      chunk.copyTo(data)
      batcher.add(data, chunk.timestamp, chunk.duration, chunk.type === 'key')
    }
    await batcher.settled()
  } catch (error) {
    await desktop.cancelVideoExport(id).catch(() => undefined)
    throw error
  }
  await desktop.finishVideoExport(id, description)
  return performance.now() - start
}

/** In the desktop window: a turn each time the bench says "go", each answered with its result. */
export async function serve(options) {
  const say = (result) => bridge.emit('bench:export', result)
  try {
    const count = await load(options)
    const saying = setInterval(() => say({ ready: count }), 1000)
    await bridge.listen('bench:go', () => {
      clearInterval(saying)
      turn().then(
        (ms) => say({ ms }),
        (error) => say({ error: String(error?.message ?? error) }),
      )
    })
    say({ ready: count })
  } catch (error) {
    say({ error: String(error?.message ?? error) })
  }
}

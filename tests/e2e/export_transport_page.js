// The video export's transport in the program's page, bundled (export_transport.mjs) from the
// front end's own modules: the encoded samples of a clip, read once through the program's video
// host, are handed to the transport chunk by chunk as the encoder's output hands them, paced and
// finished as the exporter does, and sent to the program as the exporter sends them (the
// desktop window's own route, else the export's socket).
import { findShellBridge } from '@frontend/backend/bridge'
import { DesktopBackend } from '@frontend/backend/desktop'
import { SampleBatcher } from '@frontend/video/exportTransport'
import { ExportSocket, exportSocketUrl } from '@frontend/video/videoExportSocket'
import { openExportSender } from '@frontend/video/videoExportWindow'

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

async function started() {
  const path = await desktop.chooseVideoExport('Bench.insv')
  const { session } = loaded
  return String(await desktop.startVideoExport({ sessionId: session.id, path, codec: 'avc1', width: 1920, height: 960 }))
}

// Cancels the export when sending failed, as the exporter does.
async function finished(id, send) {
  try {
    await send()
  } catch (error) {
    await desktop.cancelVideoExport(id).catch(() => undefined)
    throw error
  }
  return desktop.finishVideoExport(id, loaded.description)
}

// The exporter's own choice, or the socket even where the window has its own route.
const openSender = (viaSocket) =>
  viaSocket ? ExportSocket.open(exportSocketUrl(location, bridge.token)) : openExportSender(location, bridge.token)

/** One export of the loaded chunks to the next path the dialogs answer; answers its milliseconds. */
export async function turn(viaSocket = false) {
  const start = performance.now()
  const id = await started()
  let wake = () => undefined
  const socket = await openSender(viaSocket)
  const batcher = new SampleBatcher(id, (i, frames, bytes, at) => socket.append(i, frames, bytes, at), () => wake())
  await finished(id, async () => {
    for (const chunk of loaded.chunks) {
      while (batcher.full && !batcher.failure)
        await new Promise((resolve) => {
          wake = resolve
          setTimeout(resolve, WAIT_MS)
        })
      if (batcher.failure) throw batcher.failure
      batcher.add(chunk, chunk.duration)
    }
    await batcher.settled()
  }).finally(() => socket.close())
  return performance.now() - start
}

/** Starts an export and sends it one batch whose list does not match its bytes; answers the refusal. */
export async function refusedBatch(viaSocket = false) {
  const id = await started()
  const sender = await openSender(viaSocket)
  try {
    await sender.append(id, [[5, 0, 1000, 1]], new Uint8Array(4), 0)
    return null
  } catch (error) {
    return { message: error.message, kind: error.kind ?? null }
  } finally {
    sender.close()
    await desktop.cancelVideoExport(id)
  }
}

/** The same export sent as one request after another of `frames` frames each, none naming its place. */
export async function oneAfterAnother(frames) {
  const id = await started()
  await finished(id, async () => {
    const { chunks } = loaded
    for (let from = 0; from < chunks.length; from += frames) {
      const part = chunks.slice(from, from + frames)
      const bytes = new Uint8Array(part.reduce((n, c) => n + c.byteLength, 0))
      let at = 0
      for (const c of part) {
        c.copyTo(bytes.subarray(at, at + c.byteLength))
        at += c.byteLength
      }
      const list = part.map((c) => [c.byteLength, c.timestamp, c.duration, c.type === 'key' ? 1 : 0])
      await desktop.appendVideoExport(id, list, bytes)
    }
  })
}

/** In the desktop window: a turn each time the bench says "go", each answered with its result. */
export async function serve(options) {
  const say = (result) => bridge.emit('bench:export', result)
  try {
    const count = await load(options)
    const saying = setInterval(() => say({ ready: count }), 1000)
    // {socket: true} sends over the socket even where the window has its own route.
    await bridge.listen('bench:go', (how) => {
      clearInterval(saying)
      turn(how?.socket === true).then(
        (ms) => say({ ms }),
        (error) => say({ error: String(error?.message ?? error) }),
      )
    })
    say({ ready: count })
  } catch (error) {
    say({ error: String(error?.message ?? error) })
  }
}

// An export's batches over a WebSocket to the append command's route: the browsers' own upload
// of a request body runs at a fraction of what a socket's frames do on loopback. Each batch goes
// as the call's head (the command's headers and the body's length, as text) and then its bytes;
// the program answers the calls in turn.
import type { ExportFrame } from '../model/types'

const COMMAND = 'video_export_append'
export const CONNECTION_LOST = 'The connection to the program was lost.'

interface Waiting {
  resolve: () => void
  reject: (error: unknown) => void
}

interface Answer {
  ok?: unknown
  error?: unknown
  kind?: string
}

/** The address of the command's socket, with the page's launch token. */
export function exportSocketUrl(location: Location, token: string): string {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:'
  return `${scheme}//${location.host}/ipc/${COMMAND}?t=${encodeURIComponent(token)}`
}

// A refusal as the bridge gives one: its message, and its kind when the program named one.
function refusal(answer: Answer): Error {
  const error = new Error(typeof answer.error === 'string' ? answer.error : CONNECTION_LOST)
  return answer.kind ? Object.assign(error, { kind: answer.kind }) : error
}

export class ExportSocket {
  private readonly waiting: Waiting[] = []
  private lost: Error | null = null

  private constructor(private readonly socket: WebSocket) {
    socket.binaryType = 'arraybuffer'
    socket.onmessage = (event) => this.answered(event.data)
    socket.onclose = () => this.end(new Error(CONNECTION_LOST))
  }

  /** Opens the socket; rejects when the program does not take it. */
  static open(url: string): Promise<ExportSocket> {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(url)
      socket.onopen = () => resolve(new ExportSocket(socket))
      socket.onerror = () => reject(new Error(CONNECTION_LOST))
    })
  }

  /** Sends one batch: its frames' list, their bytes end to end, and where those start in the export. */
  append(id: string, frames: ExportFrame[], bytes: Uint8Array, at: number): Promise<void> {
    if (this.lost) return Promise.reject(this.lost)
    const head = [
      `x-export-id: ${id}`,
      `x-export-frames: ${JSON.stringify(frames)}`,
      `x-export-at: ${at}`,
      `content-length: ${bytes.length}`,
    ]
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject })
      this.socket.send(head.join('\r\n'))
      this.socket.send(bytes)
    })
  }

  /** Ends the socket; batches still unanswered fail. */
  close(): void {
    this.end(new Error(CONNECTION_LOST))
    this.socket.close()
  }

  private answered(data: unknown): void {
    const waiting = this.waiting.shift()
    if (!waiting) return
    let answer: Answer = {}
    try {
      answer = JSON.parse(String(data)) as Answer
    } catch {
      answer = { error: CONNECTION_LOST }
    }
    if ('ok' in answer) waiting.resolve()
    else waiting.reject(refusal(answer))
  }

  private end(error: Error): void {
    this.lost ??= error
    for (const waiting of this.waiting.splice(0)) waiting.reject(error)
  }
}

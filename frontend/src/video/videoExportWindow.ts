// An export's batches through the desktop window's own web process: the program gives its page a
// function there that writes each batch straight to the append command on a connection of its
// own, which spares the copy the web view's network path makes of every body. Where the function
// is missing (another browser, an older program) the export uses the socket.
import type { ExportFrame } from '../model/types'
import { CONNECTION_LOST, ExportSocket, exportSocketUrl } from './videoExportSocket'

const WINDOW_APPEND = '__LUMIVORA_EXPORT_APPEND__'

/** Answers on the page's thread: the status (0 when none came), the body as sent, the failure's kind. */
type Answered = (status: number, body: string, kind: string) => void

/** The window's function; the bytes must stay as they are until `answered` runs. */
type WindowAppend = (id: string, frames: string, at: number, bytes: Uint8Array, answered: Answered) => void

/** Sends one batch: its frames' list, their bytes end to end, and where those start in the export. */
export interface ExportSender {
  append(id: string, frames: ExportFrame[], bytes: Uint8Array, at: number): Promise<void>
  close(): void
}

/** The refusal an answer stands for, as the socket gives it; null for an accepted batch. */
export function windowRefusal(status: number, body: string, kind: string): Error | null {
  if (status === 200) return null
  let message = status >= 400 && body ? body : CONNECTION_LOST
  try {
    const value: unknown = JSON.parse(body)
    if (typeof value === 'string') message = value
  } catch {
    // A refusal in plain text (the front door's own) keeps its text.
  }
  const error = new Error(message)
  return kind ? Object.assign(error, { kind }) : error
}

class WindowSender implements ExportSender {
  private closed = false

  constructor(private readonly send: WindowAppend) {}

  append(id: string, frames: ExportFrame[], bytes: Uint8Array, at: number): Promise<void> {
    if (this.closed) return Promise.reject(new Error(CONNECTION_LOST))
    return new Promise((resolve, reject) => {
      this.send(id, JSON.stringify(frames), at, bytes, (status, body, kind) => {
        const refused = windowRefusal(status, body, kind)
        if (refused) reject(refused)
        else resolve()
      })
    })
  }

  close(): void {
    this.closed = true
  }
}

/** The window's own route when the page has it, else the command's socket. */
export async function openExportSender(location: Location, token: string): Promise<ExportSender> {
  const send = (globalThis as Record<string, unknown>)[WINDOW_APPEND]
  if (typeof send === 'function') return new WindowSender(send as WindowAppend)
  return ExportSocket.open(exportSocketUrl(location, token))
}

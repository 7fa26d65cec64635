// One prioritised fetch queue per viewer: lower priority numbers load first, a bounded number at once.
import { abortError, fetchPicture } from './pictures'
import type { Picture } from './gl'

export interface LoadRequest {
  url: string
  priority?: number
  resize?: { width: number; height: number } | null
}

export interface LoadHandle {
  promise: Promise<Picture>
  cancel(): void
  reprioritise(priority: number): void
}

interface Entry {
  request: LoadRequest
  priority: number
  order: number
  controller: AbortController
  resolve: (picture: Picture) => void
  reject: (error: unknown) => void
  started: boolean
}

export type PictureFetcher = typeof fetchPicture

export class LoadQueue {
  private waiting: Entry[] = []
  private running = new Set<Entry>()
  private counter = 0

  constructor(
    readonly concurrency = 8,
    private readonly fetcher: PictureFetcher = fetchPicture,
  ) {}

  load(request: LoadRequest): LoadHandle {
    let entry!: Entry
    const promise = new Promise<Picture>((resolve, reject) => {
      entry = {
        request,
        priority: request.priority ?? 0,
        order: this.counter++,
        controller: new AbortController(),
        resolve,
        reject,
        started: false,
      }
    })
    this.waiting.push(entry)
    this.pump()
    return {
      promise,
      cancel: () => {
        if (entry.started) entry.controller.abort()
        else if (this.remove(entry)) entry.reject(abortError())
      },
      reprioritise: (priority: number) => {
        if (!entry.started) entry.priority = priority
      },
    }
  }

  /** Waiting plus running loads. */
  get pending(): number {
    return this.waiting.length + this.running.size
  }

  clear(): void {
    const waiting = this.waiting
    this.waiting = []
    for (const e of waiting) e.reject(abortError())
    for (const e of this.running) e.controller.abort()
  }

  private remove(entry: Entry): boolean {
    const i = this.waiting.indexOf(entry)
    if (i < 0) return false
    this.waiting.splice(i, 1)
    return true
  }

  private next(): Entry | undefined {
    let best: Entry | undefined
    for (const e of this.waiting)
      if (!best || e.priority < best.priority || (e.priority === best.priority && e.order < best.order)) best = e
    if (best) this.remove(best)
    return best
  }

  private pump(): void {
    while (this.running.size < this.concurrency) {
      const entry = this.next()
      if (!entry) return
      entry.started = true
      this.running.add(entry)
      this.fetcher(entry.request.url, { signal: entry.controller.signal, resize: entry.request.resize })
        .then(entry.resolve, entry.reject)
        .finally(() => {
          this.running.delete(entry)
          this.pump()
        })
    }
  }
}

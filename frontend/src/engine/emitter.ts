// Named events; a failing listener is logged and does not stop the others.

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Listener = (payload?: any) => void

export class Emitter {
  private listeners = new Map<string, Set<Listener>>()

  on(name: string, fn: Listener): () => void {
    let set = this.listeners.get(name)
    if (!set) this.listeners.set(name, (set = new Set()))
    set.add(fn)
    return () => this.off(name, fn)
  }

  once(name: string, fn: Listener): () => void {
    const wrapper: Listener = (payload) => {
      this.off(name, wrapper)
      fn(payload)
    }
    return this.on(name, wrapper)
  }

  off(name: string, fn: Listener): void {
    this.listeners.get(name)?.delete(fn)
  }

  emit(name: string, payload?: unknown): void {
    const set = this.listeners.get(name)
    if (!set) return
    for (const fn of [...set]) {
      try {
        fn(payload)
      } catch (error) {
        console.error('[lumivora-engine] listener failed', JSON.stringify(name), error)
      }
    }
  }

  has(name: string): boolean {
    return (this.listeners.get(name)?.size ?? 0) > 0
  }

  clear(): void {
    this.listeners.clear()
  }
}

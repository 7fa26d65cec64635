// Events made inside the page (not by the native side) keep their listeners
// here, so every subscriber goes through the same backend.subscribe call.

export type Listener = (payload: unknown) => void

export class PageEventHub {
  private readonly listeners = new Map<string, Set<Listener>>()

  on(event: string, listener: Listener): () => void {
    let set = this.listeners.get(event)
    if (!set) {
      set = new Set()
      this.listeners.set(event, set)
    }
    set.add(listener)
    return () => set.delete(listener)
  }

  emit(event: string, payload: unknown): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) {
      try {
        listener(payload)
      } catch (error) {
        console.warn('[backend] page event listener', { event, error: String(error) })
      }
    }
  }
}

/** The sign-in module announces "auth:changed" here. */
export const authEvents = new PageEventHub()

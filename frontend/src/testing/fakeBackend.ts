// The page adapter as the store tests see it: each test sets the answers it needs, by method
// name; a method without an answer rejects. Event callbacks are kept so tests can emit.
export const fake = {
  answers: {} as Record<string, (...args: unknown[]) => unknown>,
  calls: [] as { method: string; args: unknown[] }[],
  listeners: new Map<string, (payload: unknown) => void>(),
  reset() {
    this.answers = {}
    this.calls = []
    this.listeners.clear()
  },
  emit(event: string, payload: unknown) {
    this.listeners.get(event)?.(payload)
  },
  callsOf(method: string) {
    return this.calls.filter((call) => call.method === method).map((call) => call.args)
  },
}

export function fakeBackendModule() {
  const call =
    (name: string) =>
    (...args: unknown[]) => {
      fake.calls.push({ method: name, args })
      const answer = fake.answers[name]
      return answer ? Promise.resolve().then(() => answer(...args)) : Promise.reject(new Error(`${name} not answered`))
    }
  const backend = new Proxy(
    {
      subscribe: async (event: string, callback: (payload: unknown) => void) => {
        fake.listeners.set(event, callback)
        return () => fake.listeners.delete(event)
      },
    } as Record<string, unknown>,
    { get: (target, name: string) => target[name] ?? call(name) },
  )
  return { backend }
}

/** A promise with its resolve and reject at hand. */
export function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((yes, no) => {
    resolve = yes
    reject = no
  })
  return { promise, resolve, reject }
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

import type { Invoke } from '../../model/types'

export type DeepPartial<T> = T extends (infer U)[]
  ? DeepPartial<U>[]
  : T extends object
    ? { [K in keyof T]?: DeepPartial<T[K]> }
    : T

/** One of the program's records for a test, with only the members the case reads. */
export const partial = <T>(record: DeepPartial<NoInfer<T>>): T => record as T

/** A stand-in for the command bridge that answers by command name alone. */
export const fakeInvoke = (answer: (command: string, args: Record<string, unknown>) => Promise<unknown>): Invoke =>
  ((command: string, args?: Record<string, unknown>) => answer(command, args ?? {})) as Invoke

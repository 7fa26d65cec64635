// The editor session's states and the one table of which state may follow which and what
// entering it cancels. Work that waits for an answer holds a ticket; an answer whose ticket is
// no longer live (cancelled, superseded, or the session ended) is dropped here, not by its caller.
import { computed, shallowRef } from 'vue'

export type EditorPhase =
  | 'closed'
  | 'opening'
  | 'ready'
  | 'previewing'
  | 'auto'
  | 'removing'
  | 'composing'
  | 'saving'
  | 'exporting'
  | 'closing'
  | 'failed'

/** The work that holds tickets; "previewing" runs beside composing and exporting too. */
export type EditorWork = Exclude<EditorPhase, 'closed' | 'ready' | 'failed'>
/** What a transition may cancel: running work, or the filmstrips still being rendered. */
export type Cancellable = EditorWork | 'filmstrips'

const WORK_AFTER_READY = ['previewing', 'auto', 'removing', 'composing', 'saving', 'exporting', 'closing'] as const

/** Which state may follow which; every state may end in "closed" (the viewer went away). */
export const TRANSITIONS: Record<EditorPhase, readonly EditorPhase[]> = {
  closed: ['opening'],
  failed: ['opening', 'closed'],
  opening: ['ready', 'failed', 'closed'],
  ready: [...WORK_AFTER_READY, 'closed'],
  previewing: [...WORK_AFTER_READY.filter((p) => p !== 'previewing'), 'ready', 'closed'],
  auto: ['ready', 'closed'],
  removing: ['ready', 'closed'],
  composing: ['ready', 'previewing', 'closed'],
  saving: ['ready', 'closed'],
  exporting: ['ready', 'previewing', 'closed'],
  closing: ['ready', 'closed'],
}

/**
 * What entering a state cancels. A preview of a session about to end would name files the end
 * removes, and so would its filmstrips; Auto and Quick Remove replace the picture a preview
 * would bring. "closed" drops everything without asking the native side (the session is gone).
 */
export const CANCELS: Partial<Record<EditorPhase, readonly Cancellable[]>> = {
  auto: ['previewing'],
  removing: ['previewing'],
  saving: ['previewing', 'filmstrips'],
  closing: ['previewing', 'filmstrips'],
}

/** States in which a preview may start: beside the user's own edits, markup drawing and export. */
const PREVIEW_BESIDE: ReadonlySet<EditorPhase> = new Set(['ready', 'composing', 'exporting'])

export interface Ticket<T = unknown> {
  readonly work: EditorWork
  readonly number: number
  readonly data: T
}

type Base = Exclude<EditorPhase, 'previewing'>

export function createEditorMachine() {
  const base = shallowRef<Base>('closed')
  const work = shallowRef<Ticket | null>(null)
  const preview = shallowRef<Ticket | null>(null)
  const cancellers = new Map<Cancellable, (ticket: Ticket | null) => void>()
  let issued = 0
  let disposed = false

  const phase = computed<EditorPhase>(() => (base.value === 'ready' && preview.value ? 'previewing' : base.value))

  const can = (to: EditorPhase) =>
    to === 'previewing'
      ? !disposed && PREVIEW_BESIDE.has(base.value) && !preview.value
      : !(disposed && to !== 'closed') && to !== phase.value && TRANSITIONS[phase.value].includes(to)

  // Each canceller hears of its work's end, also when none of it was running (a preview may
  // still be waiting to be asked for).
  function cancelFor(to: EditorPhase) {
    for (const what of CANCELS[to] ?? []) {
      const dropped = what === 'filmstrips' ? null : current(what)
      if (dropped === preview.value) preview.value = null
      cancellers.get(what)?.(dropped)
    }
  }

  /** Starts `to` with a ticket, or answers null when the table does not allow it now. */
  function begin<T>(to: EditorWork, data?: T): Ticket<T> | null {
    if (!can(to)) return null
    const ticket: Ticket<T> = { work: to, number: ++issued, data: data as T }
    if (to === 'previewing') preview.value = ticket
    else {
      cancelFor(to)
      work.value = ticket
      base.value = to as Base
    }
    return ticket
  }

  const live = (ticket: Ticket | null | undefined) => !!ticket && (ticket === work.value || ticket === preview.value)

  const current = <T>(what: EditorWork) =>
    (what === 'previewing' ? preview.value : work.value?.work === what ? work.value : null) as Ticket<T> | null

  /** Ends the ticket's work in `to`; false (and nothing changes) when the ticket is no longer live. */
  function finish(ticket: Ticket | null | undefined, to: 'ready' | 'failed' = 'ready'): boolean {
    if (!ticket || !live(ticket)) return false
    if (ticket === preview.value) preview.value = null
    else if (!TRANSITIONS[base.value].includes(to))
      throw new Error(`The editor does not go from ${base.value} to ${to}.`)
    else {
      work.value = null
      base.value = to
    }
    return true
  }

  /** Cancels the live work of that kind, asking its canceller; true when there was one. */
  function cancel(what: EditorWork): boolean {
    const ticket = current(what)
    if (!ticket) return false
    if (what === 'opening') close()
    else finish(ticket)
    cancellers.get(what)?.(ticket)
    return true
  }

  /** The session ended (or never began): every ticket dies with it. */
  function close() {
    work.value = null
    preview.value = null
    base.value = 'closed'
  }

  /** The viewer went away: closed for good. */
  function dispose() {
    disposed = true
    close()
  }

  return {
    phase,
    can,
    begin,
    live,
    current,
    finish,
    cancel,
    close,
    dispose,
    /** Who asks the native side to stop `what` when a transition cancels it. */
    onCancel: (what: Cancellable, canceller: (ticket: Ticket | null) => void) => cancellers.set(what, canceller),
    isBusy: computed(() => !['closed', 'opening', 'ready', 'failed'].includes(base.value)),
  }
}

export type EditorMachine = ReturnType<typeof createEditorMachine>

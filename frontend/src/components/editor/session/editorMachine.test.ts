import { describe, expect, it } from 'vitest'
import {
  CANCELS,
  createEditorMachine,
  TRANSITIONS,
  type Cancellable,
  type EditorMachine,
  type EditorPhase,
  type Ticket,
} from './editorMachine'

const PHASES = Object.keys(TRANSITIONS) as EditorPhase[]

/** A machine brought to `phase` the way the editor gets there, with what its cancellers heard. */
function machineIn(phase: EditorPhase) {
  const machine = createEditorMachine()
  const heard: { what: Cancellable; ticket: Ticket | null }[] = []
  for (const what of ['previewing', 'filmstrips', 'opening'] as const)
    machine.onCancel(what, (ticket) => heard.push({ what, ticket }))
  const tickets: Partial<Record<EditorPhase, Ticket | null>> = {}
  if (phase === 'closed') return { machine, heard, tickets }
  tickets.opening = machine.begin('opening')
  if (phase === 'failed') machine.finish(tickets.opening, 'failed')
  else if (phase !== 'opening') machine.finish(tickets.opening)
  if (phase !== 'opening' && phase !== 'failed' && phase !== 'ready') tickets[phase] = machine.begin(phase)
  expect(machine.phase.value).toBe(phase)
  return { machine, heard, tickets }
}

/** Whether the machine leaves `from` for `to`, by the way the editor would ask for it. */
function reaches(machine: EditorMachine, from: EditorPhase, to: EditorPhase, ticket: Ticket | null | undefined) {
  if (to === 'closed') {
    machine.close()
    return machine.phase.value === 'closed'
  }
  if (to === 'ready' || to === 'failed') {
    try {
      return machine.finish(ticket, to) && machine.phase.value === to
    } catch {
      return false
    }
  }
  return machine.begin(to) !== null
}

describe('the editor session machine', () => {
  it.each(PHASES.flatMap((from) => PHASES.map((to) => [from, to] as const)))(
    '%s -> %s only where the table says',
    (from, to) => {
      const { machine, tickets } = machineIn(from)
      const allowed = TRANSITIONS[from].includes(to)
      expect(machine.can(to)).toBe(allowed && to !== from)
      // Only the running work's own ticket ends it in "ready" or "failed"; "closed" is always reachable.
      if (to === 'closed' || to === 'ready' || to === 'failed' || allowed)
        expect(reaches(machine, from, to, tickets[from])).toBe(allowed || to === 'closed')
    },
  )

  it.each([
    ['auto', true, false],
    ['removing', true, false],
    ['saving', true, true],
    ['closing', true, true],
    ['composing', false, false],
    ['exporting', false, false],
  ] as const)('entering %s from previewing: preview cancelled %s, filmstrips dropped %s', (to, preview, strips) => {
    const { machine, heard } = machineIn('previewing')
    const running = machine.current('previewing')
    expect(machine.begin(to)).not.toBeNull()
    expect(machine.live(running)).toBe(!preview)
    expect(heard.some((h) => h.what === 'previewing' && h.ticket === running)).toBe(preview)
    expect(heard.some((h) => h.what === 'filmstrips')).toBe(strips)
    expect((CANCELS[to] ?? []).includes('filmstrips')).toBe(strips)
    expect(machine.phase.value).toBe(to)
  })

  it('keeps a preview running beside export and returns to previewing until its answer', () => {
    const { machine } = machineIn('previewing')
    const preview = machine.current('previewing')
    const exporting = machine.begin('exporting')
    expect(machine.begin('previewing')).toBeNull()
    machine.finish(exporting)
    expect(machine.phase.value).toBe('previewing')
    expect(machine.finish(preview)).toBe(true)
    expect(machine.phase.value).toBe('ready')
  })

  it('drops every answer of a session that ended, and keeps a new session’s tickets apart', () => {
    const { machine, tickets } = machineIn('auto')
    machine.close()
    expect(machine.live(tickets.auto)).toBe(false)
    expect(machine.finish(tickets.auto)).toBe(false)
    expect(machine.phase.value).toBe('closed')
    const reopened = machine.begin('opening')
    expect(machine.live(tickets.opening)).toBe(false)
    expect(machine.finish(tickets.opening)).toBe(false)
    expect(machine.phase.value).toBe('opening')
    expect(machine.finish(reopened)).toBe(true)
  })

  it('cancels an opening into closed, its canceller told, its late answer dropped', () => {
    const { machine, heard, tickets } = machineIn('opening')
    expect(machine.cancel('opening')).toBe(true)
    expect(machine.phase.value).toBe('closed')
    expect(heard).toEqual([{ what: 'opening', ticket: tickets.opening }])
    expect(machine.finish(tickets.opening)).toBe(false)
    expect(machine.cancel('opening')).toBe(false)
  })

  it('refuses everything but closed once the viewer went away', () => {
    const { machine } = machineIn('ready')
    machine.dispose()
    expect(PHASES.filter((p) => machine.can(p))).toEqual([])
    expect(machine.begin('opening')).toBeNull()
  })
})

describe('the races the editor has met', () => {
  it('late filmstrips: saving and closing drop them before the session’s end is asked for', () => {
    for (const end of ['saving', 'closing'] as const) {
      const { machine, heard } = machineIn('ready')
      machine.begin(end)
      expect(heard.map((h) => h.what)).toEqual(['previewing', 'filmstrips'])
    }
  })

  it('save during Auto: refused while Auto runs, allowed once its answer is in', () => {
    const { machine, tickets } = machineIn('auto')
    expect(machine.begin('saving')).toBeNull()
    expect(machine.begin('closing')).toBeNull()
    expect(machine.isBusy.value).toBe(true)
    machine.finish(tickets.auto)
    expect(machine.begin('saving')).not.toBeNull()
  })

  it('leave during export: no close while exporting; the export’s answer after the viewer left is dropped', () => {
    const { machine, tickets } = machineIn('exporting')
    expect(machine.can('closing')).toBe(false)
    expect(machine.begin('closing')).toBeNull()
    machine.dispose()
    expect(machine.live(tickets.exporting)).toBe(false)
    expect(machine.finish(tickets.exporting)).toBe(false)
    expect(machine.phase.value).toBe('closed')
  })

  it('Auto taken during a preview: the preview’s late answer or failure leaves Auto running', () => {
    for (const late of ['answer', 'failure'] as const) {
      const { machine } = machineIn('previewing')
      const preview = machine.current('previewing')
      const auto = machine.begin('auto')
      expect(auto).not.toBeNull()
      expect(machine.finish(preview, late === 'answer' ? 'ready' : 'failed')).toBe(false)
      expect(machine.live(auto)).toBe(true)
      expect(machine.phase.value).toBe('auto')
      expect(machine.finish(auto)).toBe(true)
      expect(machine.phase.value).toBe('ready')
    }
  })

  it('a superseded preview’s answer is dropped, the newer one taken', () => {
    const { machine, heard } = machineIn('ready')
    const first = machine.begin('previewing', { generation: 'g1' })
    expect(machine.cancel('previewing')).toBe(true)
    const second = machine.begin('previewing', { generation: 'g2' })
    expect(heard.map((h) => h.ticket)).toEqual([first])
    expect(machine.finish(first)).toBe(false)
    expect(machine.current('previewing')).toBe(second)
    expect(machine.finish(second)).toBe(true)
  })
})

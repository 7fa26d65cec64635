// How many scenes the tour has: a new density is picked natively, the user's edits carried over
// where the scene survives, and the pictures the new scenes lack are made.
import { watch } from 'vue'
import { buildTourDraft, droppedEdits, type TourPick } from './tourDraft'
import { failureText } from '../../shared/failureText'
import { isCurrent, type TourSession } from './tourSession'
import type { TourScenes } from './useTourScenes'

/** What a re-pick says about edits it could not keep. */
function droppedText(dropped: { name: string }[]): string {
  const names = dropped.map((s) => s.name.trim()).filter(Boolean)
  if (dropped.length === 1)
    return names.length
      ? `Your changes to “${names[0]}” were dropped: it is not among these scenes.`
      : 'Your changes to 1 scene were dropped: it is not among these scenes.'
  return `Your changes to ${dropped.length} scenes were dropped: they are not among these scenes.`
}

export function useTourDensity(session: TourSession, { scenes, selected, render, missingRows }: TourScenes) {
  const { api, state } = session

  async function setDensity(value: number) {
    const n = Math.min(5, Math.max(1, Math.round(value)))
    const id = session.tourId
    if (!id) return
    if (state.busy) {
      // Each step of the slider counts: the last one asked is picked once this work ends.
      state.nextDensity = n === state.density ? null : n
      return
    }
    state.nextDensity = null
    if (n === state.density) return
    const old = state.density
    const oldSelected = selected.value
    state.density = n
    state.busy = n > old ? 'Adding scenes…' : 'Choosing scenes…'
    const busyText = state.busy
    try {
      const pick = (await api.pickTourScenes(id, n)) as TourPick
      if (!isCurrent(session, id)) return
      const before = state.draft
      const made = before.scenes.flatMap((s) => (s.image ? [s.image] : []))
      state.draft = buildTourDraft(pick, [...made, ...(state.found?.scenes ?? [])], before)
      const dropped = droppedEdits(before, state.draft)
      if (dropped.length) state.status = { message: droppedText(dropped), tone: 'caution' }
      else if (state.status?.tone === 'caution') state.status = null
      if (!scenes.value.some((s) => s.id === state.selectedId) && oldSelected) {
        let nearest = scenes.value[0] ?? null
        for (const s of scenes.value)
          if (Math.abs(s.time - oldSelected.time) < Math.abs((nearest?.time ?? Infinity) - oldSelected.time))
            nearest = s
        state.selectedId = nearest?.id ?? null
      }
      if (state.busy === busyText) state.busy = null
      const rows = missingRows()
      if (rows.length) await render(rows, rows.length === 1 ? 'Making 1 scene…' : `Making ${rows.length} scenes…`)
    } catch (error) {
      if (!isCurrent(session, id)) return
      state.density = old
      state.status = { message: failureText(error, 'The scenes could not be chosen again.'), tone: 'error' }
    } finally {
      if (state.busy === busyText) state.busy = null
    }
  }

  watch(
    () => state.busy,
    (busy) => {
      const next = state.nextDensity
      if (!busy && next !== null) void setDensity(next)
    },
  )

  return { setDensity }
}

// The tone panel's draft: slider gestures run on a local ToneHistory, every step is reported as
// a change, and a gesture that moved something settles once when it ends.
import { ref, type Ref } from 'vue'
import {
  clampAdjustment,
  cloneDraft,
  draftsEqual,
  type AdjustmentControl,
  type AdjustmentKey,
  type MasterSection,
  type PhotoEditDraft,
} from '../document/editDocument'
import { ToneHistory } from '../document/editHistory'

export interface ToneDraftEvents {
  change: (draft: PhotoEditDraft) => void
  settled: (draft: PhotoEditDraft) => void
  gestureStart: () => void
}

export function useToneDraft(initial: PhotoEditDraft, locked: Readonly<Ref<boolean>>, events: ToneDraftEvents) {
  let tone = new ToneHistory(initial)
  const shown = ref<PhotoEditDraft>(tone.state())
  let changeCount = 0
  let settledAt = 0

  function show(next: PhotoEditDraft) {
    if (!draftsEqual(next, shown.value)) changeCount += 1
    shown.value = next
    events.change(cloneDraft(next))
  }

  function settle() {
    if (changeCount === settledAt) return
    settledAt = changeCount
    events.settled(cloneDraft(shown.value))
  }

  /** Shows a draft that came from outside the panel, as already settled. */
  function replaceSettled(draft: PhotoEditDraft) {
    shown.value = tone.replaceDraft(draft)
    changeCount += 1
    settledAt = changeCount
  }

  function startGesture() {
    if (locked.value) return
    events.gestureStart()
    tone.beginGesture()
  }

  function setValue(key: AdjustmentKey, value: number) {
    if (locked.value) return
    const draft = cloneDraft(shown.value)
    draft.adjustments[key] = clampAdjustment(key, value)
    show(tone.updateDraft(draft))
  }

  function setMaster(section: MasterSection, value: number) {
    if (locked.value) return
    show(tone.updateSectionIntensity(section, value))
  }

  function changeEnded() {
    tone.commitGesture()
    settle()
  }

  function gestureCancelled() {
    if (tone.commitGesture()) settle()
  }

  /** Whether the control had a value to reset. */
  function resetControl(control: AdjustmentControl): boolean {
    if (locked.value || shown.value.adjustments[control.key] === 0) return false
    const draft = cloneDraft(shown.value)
    draft.adjustments[control.key] = 0
    show(tone.replaceDraft(draft))
    settle()
    return true
  }

  function rebuild(draft: PhotoEditDraft) {
    tone = new ToneHistory(draft)
    shown.value = tone.state()
  }

  /** A new session: its draft, with nothing changed yet. */
  function restart(draft: PhotoEditDraft) {
    rebuild(draft)
    changeCount = 0
    settledAt = 0
  }

  return {
    shown,
    startGesture,
    setValue,
    setMaster,
    endGesture: () => void tone.commitGesture(),
    changeEnded,
    gestureCancelled,
    resetControl,
    replaceSettled,
    rebuild,
    restart,
    commitGesture: () => void tone.commitGesture(),
  }
}

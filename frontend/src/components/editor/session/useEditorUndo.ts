// The editor's edits and its undo list: tone changes as gestures, documents entering the
// history, and undo and redo across the document, painted strokes and what the user touched.
import {
  ADJUSTMENT_KEYS,
  cloneDraft,
  documentsEqual,
  draftsEqual,
  SECTION_KEYS,
  type AdjustmentKey,
  type MasterSection,
  type PhotoEditDocument,
  type PhotoEditDraft,
} from '../document/editDocument'
import type { EditPreviews } from './useEditPreviews'
import { copy, operationsJson, pushBounded, updateSession, type EditorState } from './editorState'
import {
  interactionsEqual,
  type EditorUndoEntry,
  type PhotoEditAsset,
  type PhotoEditInteractionState,
  type SphericalBrushStroke,
} from './editorTypes'

export interface ApplyOptions {
  gesture?: boolean
  /** The interaction before a change made outside a gesture (Auto). */
  interactionBefore?: PhotoEditInteractionState
  /** Put the document in the history without an undo entry of the editor (a gesture's own step). */
  silent?: boolean
}

const UNDO_TEXTS = {
  undo: { document: 'Edit undone.', removal: 'Mask stroke undone.', interaction: 'Adjustment intent undone.' },
  redo: { document: 'Edit restored.', removal: 'Mask stroke restored.', interaction: 'Adjustment intent restored.' },
} as const

function mergeAssets(state: EditorState, assets: PhotoEditAsset[] | undefined) {
  const session = state.session.value
  if (!assets?.length || !session) return
  const byId = new Map<string, PhotoEditAsset>()
  for (const asset of [...(session.assets ?? []), ...assets]) byId.set(asset.id, asset)
  updateSession(state, { assets: [...byId.values()] })
}

/** An undo entry of the strokes and interaction before a change and as they are now. */
function undoEntry(
  state: EditorState,
  kind: EditorUndoEntry['kind'],
  strokesBefore: SphericalBrushStroke[],
  interactionBefore: PhotoEditInteractionState,
): EditorUndoEntry {
  return {
    kind,
    strokesBefore,
    strokesAfter: copy(state.strokes.value),
    interactionBefore,
    interactionAfter: copy(state.interaction.value),
  }
}

/** Marks adjustments and sections as touched by the user. */
function touch(state: EditorState, keys: readonly AdjustmentKey[], sections: readonly MasterSection[]) {
  const current = state.interaction.value
  const touchedAdjustments = ADJUSTMENT_KEYS.filter(
    (key) => current.touchedAdjustments.includes(key) || keys.includes(key),
  )
  const touchedSections = (['light', 'color'] as const).filter(
    (s) => current.touchedSections.includes(s) || sections.includes(s),
  )
  state.interaction.value = { ...current, touchedAdjustments, touchedSections }
}

function announceStep(state: EditorState, direction: 'undo' | 'redo', taken: EditorUndoEntry) {
  if (taken.kind !== 'quick-remove') {
    state.host.announce(UNDO_TEXTS[direction][taken.kind])
    return
  }
  const undone = direction === 'undo'
  state.host.announce(
    undone
      ? 'Object removal undone. The painted mask was restored.'
      : 'Object removal restored without processing it again.',
  )
  state.removalStatus.value = undone
    ? { message: 'Object removal undone. The mask is ready to adjust or remove again.', tone: 'neutral' }
    : { message: 'Object removal restored.', tone: 'success' }
}

export function useEditorUndo(state: EditorState, previews: EditPreviews) {
  const { document, interaction, strokes, undoList, redoList, historyRevision } = state

  function setDocument(next: PhotoEditDocument) {
    document.value = next
    historyRevision.value += 1
    updateSession(state, {
      document: next,
      draft: next.tone,
      adjustments: { ...next.tone.adjustments },
      autoApplied: next.tone.autoApplied,
    })
  }

  function pushUndo(entry: EditorUndoEntry) {
    undoList.value = pushBounded(undoList.value, entry)
    redoList.value = []
  }

  function beginGesture() {
    if (state.gesture) return
    state.gesture = { strokes: copy(strokes.value), interaction: copy(interaction.value) }
    state.history.beginGesture()
    historyRevision.value += 1
  }

  function commitGesture() {
    const start = state.gesture
    if (!start) return
    state.gesture = null
    const documentChanged = state.history.commitGesture()
    historyRevision.value += 1
    const kind = documentChanged
      ? 'document'
      : JSON.stringify(start.strokes) !== JSON.stringify(strokes.value)
        ? 'removal'
        : !interactionsEqual(start.interaction, interaction.value)
          ? 'interaction'
          : null
    if (kind) pushUndo(undoEntry(state, kind, start.strokes, start.interaction))
  }

  function applyDocument(next: PhotoEditDocument, options: ApplyOptions = {}) {
    const inGesture = options.gesture ?? true
    if (inGesture) beginGesture()
    else commitGesture()
    const before = document.value
    const interactionBefore = options.interactionBefore ?? interaction.value
    setDocument(state.history.update(next))
    if (!inGesture && !options.silent) {
      const documentChanged = !documentsEqual(before, document.value)
      if (documentChanged || !interactionsEqual(interactionBefore, interaction.value))
        pushUndo(
          undoEntry(state, documentChanged ? 'document' : 'interaction', copy(strokes.value), copy(interactionBefore)),
        )
    }
    state.comparing.value = false
    state.showingOriginal.value = false
    if (!state.machine.isBusy.value) state.status.value = null
  }

  function trackTouched(next: PhotoEditDraft) {
    if (!state.session.value?.autoReanalysisRequired) return
    const current = document.value.tone
    const keys: AdjustmentKey[] = ADJUSTMENT_KEYS.filter((key) => current.adjustments[key] !== next.adjustments[key])
    const sections = (['light', 'color'] as const).filter(
      (s) => current.sectionIntensities[s] !== next.sectionIntensities[s],
    )
    touch(state, [...keys, ...sections.flatMap((s) => SECTION_KEYS[s])], sections)
  }

  /** The tone panel moved a control. */
  function onToneChange(next: PhotoEditDraft) {
    if (!state.session.value || draftsEqual(next, document.value.tone)) return
    beginGesture()
    trackTouched(next)
    previews.newFilmstripGeneration()
    const running = previews.inFlight.value
    if (running && !draftsEqual(running.draft, next)) previews.cancel()
    applyDocument({ ...document.value, tone: cloneDraft(next) })
  }

  /** The tone panel let go of a control. */
  function onToneSettled(next: PhotoEditDraft) {
    if (!state.session.value) return
    if (!draftsEqual(next, document.value.tone)) onToneChange(next)
    commitGesture()
    previews.schedule()
  }

  /** Takes the last step of one list back and puts it on the other. */
  function step(direction: 'undo' | 'redo') {
    if (state.machine.phase.value === 'removing' || !state.session.value) return
    commitGesture()
    const from = direction === 'undo' ? undoList : redoList
    const to = direction === 'undo' ? redoList : undoList
    const taken = from.value[from.value.length - 1]
    if (!taken) return
    const draftBefore = document.value.tone
    const interactionBefore = interaction.value
    if (taken.kind === 'document' || taken.kind === 'quick-remove') {
      const operationsBefore = operationsJson(document.value)
      const next = direction === 'undo' ? state.history.undo() : state.history.redo()
      if (!next) return
      setDocument(next)
      if (taken.kind === 'quick-remove') {
        const preview = direction === 'undo' ? taken.previewBefore : taken.previewAfter
        if (preview) previews.restoreState(preview)
      } else if (operationsJson(next) !== operationsBefore) {
        previews.dropPreview()
        previews.schedule()
      }
    }
    from.value = from.value.slice(0, -1)
    to.value = pushBounded(to.value, taken)
    interaction.value = copy(direction === 'undo' ? taken.interactionBefore : taken.interactionAfter)
    if (!draftsEqual(draftBefore, document.value.tone) || !interactionsEqual(interactionBefore, interaction.value))
      previews.newFilmstripGeneration()
    strokes.value = copy(direction === 'undo' ? taken.strokesBefore : taken.strokesAfter)
    state.removalPhase.value = strokes.value.length > 0 ? 'ready' : 'idle'
    state.removalTool.value = 'brush'
    state.comparing.value = false
    state.showingOriginal.value = false
    // What the step's own work reported ("Auto applied…") no longer holds; a failure stays.
    if (!state.machine.isBusy.value && state.status.value?.tone !== 'error') state.status.value = null
    if (taken.kind === 'document' || taken.kind === 'interaction') previews.schedule()
    announceStep(state, direction, taken)
  }

  return {
    setDocument,
    mergeAssets: (assets: PhotoEditAsset[] | undefined) => mergeAssets(state, assets),
    pushUndo,
    beginGesture,
    commitGesture,
    applyDocument,
    touch: (keys: readonly AdjustmentKey[], sections: readonly MasterSection[]) => touch(state, keys, sections),
    onToneChange,
    onToneSettled,
    undo: () => step('undo'),
    redo: () => step('redo'),
  }
}

export type EditorUndo = ReturnType<typeof useEditorUndo>

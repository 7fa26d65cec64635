// Ending the session: save (commit) or close (cancel), the Save/Discard/Keep Editing dialog, and
// the guards of the route and of the window that ask before unsaved changes are left.
import { nextTick, watch, type ComputedRef } from 'vue'
import type { RouteLocationNormalized } from 'vue-router'
import { failureText } from '../../../stores/editor'
import { cloneDraft, cloneEditDocument, draftsEqual, type PhotoEditDraft } from '../document/editDocument'
import type { useEditorOpening } from './useEditorOpening'
import { copy, setStatus, type EditorState } from './editorState'
import { isEditorTool } from './editorTypes'
import type { EditorUndo } from './useEditorUndo'

type Origin = 'panel' | 'route'

/** Gets the document ready to leave: the panel's tone in, markup pictures current, no mask left. */
async function prepareToLeave(
  state: EditorState,
  undo: EditorUndo,
  markupRasterizer: (() => Promise<boolean>) | null,
  toneDraft: PhotoEditDraft | null,
  what: 'saving' | 'exporting',
): Promise<boolean> {
  const document = state.document.value
  if (toneDraft && !draftsEqual(toneDraft, document.tone))
    undo.applyDocument({ ...document, tone: cloneDraft(toneDraft) }, { gesture: false })
  if (!(await (markupRasterizer?.() ?? true))) {
    if (state.status.value?.tone !== 'error')
      setStatus(state, `Markup assets could not be updated. Fix the error before ${what}.`, 'error')
    return false
  }
  undo.commitGesture()
  if (state.strokes.value.length > 0) {
    setStatus(state, `Run Remove Object or clear the painted mask before ${what}.`, 'error')
    return false
  }
  return true
}

/** The document as the commit takes it: the tone also copied to the top level. */
function commitDocument(state: EditorState) {
  const doc = cloneEditDocument(state.document.value)
  return {
    ...doc,
    adjustments: { ...doc.tone.adjustments },
    sectionIntensities: { ...doc.tone.sectionIntensities },
    autoApplied: doc.tone.autoApplied,
  }
}

/** Resolves once the machine runs nothing. */
const whenIdle = (machine: EditorState['machine']): Promise<void> =>
  machine.isBusy.value
    ? new Promise((resolve) => {
        const stop = watch(machine.isBusy, (now) => {
          if (now) return
          stop()
          resolve()
        })
      })
    : Promise.resolve()

export function useEditorLeaving(
  state: EditorState,
  undo: EditorUndo,
  opening: ReturnType<typeof useEditorOpening>,
  unsaved: ComputedRef<boolean>,
  resetEditor: () => void,
) {
  const { host, machine, session, closeDialog } = state
  let markupRasterizer: (() => Promise<boolean>) | null = null
  let pendingDecision: ((allowed: boolean) => void) | null = null

  async function save(toneDraft: PhotoEditDraft | null, origin: Origin = 'panel'): Promise<boolean> {
    const current = session.value
    if (!current || !machine.can('saving')) return false
    if (!(await prepareToLeave(state, undo, markupRasterizer, toneDraft, 'saving'))) return false
    if (!unsaved.value) return close(origin)
    setStatus(state, 'Saving your edits…', 'neutral')
    const wasTransient = host.photo.value?.isTransient === true
    return endSession('saving', origin, 'The edit could not be saved.', async () => {
      const record = await state.store.commit(current.id, commitDocument(state), copy(state.interaction.value))
      host.replacePhoto(record)
      if (wasTransient && !record.isTransient) host.refreshLibrary()
    })
  }

  async function close(origin: Origin = 'panel'): Promise<boolean> {
    const current = session.value
    if (!current) return false
    return endSession('closing', origin, 'The editing session could not be closed.', () =>
      state.store.cancel(current.id),
    )
  }

  /** Runs the work that ends the session (commit or cancel); on success the editor starts over. */
  async function endSession(
    kind: 'saving' | 'closing',
    origin: Origin,
    fallback: string,
    work: () => Promise<unknown>,
  ): Promise<boolean> {
    const ticket = machine.begin(kind)
    if (!ticket) return false
    try {
      await work()
      resetEditor()
      if (origin === 'panel') {
        await opening.replaceQuery(null)
        void nextTick(host.focusEditButton)
      }
      return true
    } catch (reason) {
      setStatus(state, failureText(reason) || fallback, 'error')
      return false
    } finally {
      machine.finish(ticket)
    }
  }

  /** Cancel, Escape: leave at once when nothing is unsaved, else ask. */
  function requestCancel(origin: Origin = 'panel') {
    if (!session.value || machine.isBusy.value) return
    if (!unsaved.value) {
      void close(origin)
      return
    }
    closeDialog.value = { origin }
  }

  function decide(allowed: boolean) {
    const resolve = pendingDecision
    pendingDecision = null
    resolve?.(allowed)
  }

  async function dialogEnd(end: (origin: Origin) => Promise<boolean>) {
    if (!(await end(closeDialog.value?.origin ?? 'panel'))) return
    closeDialog.value = null
    decide(true)
  }

  function dialogKeepEditing() {
    closeDialog.value = null
    decide(false)
    void nextTick(host.focusPanel)
  }

  /** The viewer's route guard; true lets the navigation go on. */
  async function guard(to: RouteLocationNormalized): Promise<boolean> {
    if (opening.replacingQuery()) return true
    const samePhoto = to.name === host.route.name && to.params.photoId === host.route.params.photoId
    await opening.settleOpening(!samePhoto)
    if (!session.value) return true
    if (samePhoto && isEditorTool(to.query.edit)) return true
    if (machine.isBusy.value || closeDialog.value || pendingDecision) return false
    return await leaveSession()
  }

  /** Ends the session for good when nothing is unsaved; else asks and waits for the answer. */
  async function leaveSession(): Promise<boolean> {
    if (!session.value) return true
    if (!unsaved.value) return await close('route')
    closeDialog.value = { origin: 'route' }
    return await new Promise<boolean>((resolve) => (pendingDecision = resolve))
  }

  /**
   * Closing the window: a running save (or other work) ends first, so what it leaves decides;
   * then unsaved changes are asked about as when leaving the photo. True lets the window close.
   */
  async function guardWindowClose(): Promise<boolean> {
    await opening.openingDone()
    await whenIdle(machine)
    if (pendingDecision) return false
    if (closeDialog.value) return await new Promise<boolean>((resolve) => (pendingDecision = resolve))
    return await leaveSession()
  }

  return {
    prepareToLeave: (toneDraft: PhotoEditDraft | null, what: 'saving' | 'exporting') =>
      prepareToLeave(state, undo, markupRasterizer, toneDraft, what),
    save,
    close,
    requestCancel,
    dialogSave: () => dialogEnd((origin) => save(null, origin)),
    dialogDiscard: () => dialogEnd(close),
    dialogKeepEditing,
    guard,
    guardWindowClose,
    setMarkupRasterizer: (fn: (() => Promise<boolean>) | null) => (markupRasterizer = fn),
  }
}

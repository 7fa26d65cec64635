// The photo editor's controller inside the photo viewer: one native edit session whose states
// the machine holds (editorMachine), put together from its parts: opening, edits and undo,
// previews, Auto, Quick Remove's mask, save, close and export, and the progress they report.
import { computed, watch } from 'vue'
import { useEditorStore } from '../../../stores/editor'
import { isFull360 } from '../../../shared/photoKinds'
import { useEditorAuto } from './useEditorAuto'
import { useEditorExport } from './useEditorExport'
import { useEditorLeaving } from './useEditorLeaving'
import { useEditorOpening } from './useEditorOpening'
import { useEditPreviews, type PreviewHost } from './useEditPreviews'
import { useEditorProgress } from './useEditorProgress'
import {
  clearEditorState,
  createEditorState,
  setStatus,
  updateSession,
  type EditorHost,
  type EditorState,
} from './editorState'
import { isEditorTool, isEmptyInteraction, TOOL_LABELS, type EditorTool } from './editorTypes'
import { useEditorUndo } from './useEditorUndo'

export { BATCH_EXPORT_REFUSAL } from './useEditorOpening'
export { DEFAULT_BRUSH_SIZE, type EditorHost } from './editorState'

/** The parts of the state the previews read, and the photo's size from the host. */
function previewHostOf(state: EditorState): PreviewHost {
  const { host } = state
  return {
    session: state.session,
    document: state.document,
    interaction: state.interaction,
    draftAtBegin: state.draftAtBegin,
    operationsAtBegin: state.operationsAtBegin,
    comparing: state.comparing,
    showingOriginal: state.showingOriginal,
    browserDemo: host.browserDemo,
    photoSize: () => ({ width: host.photo.value?.width ?? 0, height: host.photo.value?.height ?? 0 }),
    previewContext: host.previewContext,
    updateSession: (patch) => updateSession(state, patch),
    machine: state.machine,
    store: state.store,
  }
}

/** What the panel and the stage show of the machine's phase. */
function phaseFlags(machine: EditorState['machine']) {
  const phase = machine.phase
  return {
    compositionBusy: computed(() => phase.value === 'composing'),
    opening: computed(() => phase.value === 'opening'),
    saving: computed(() => phase.value === 'saving' || phase.value === 'closing'),
    autoBusy: computed(() => phase.value === 'auto'),
    autoAllowed: computed(() => machine.can('auto')),
    exportBusy: computed(() => phase.value === 'exporting'),
    quickRemoveRunning: computed(() => phase.value === 'removing'),
  }
}

export function useEditorSession(host: EditorHost) {
  const store = useEditorStore()
  const state = createEditorState(host, store)
  const { machine, session, document, historyRevision, interaction, status } = state
  const resetListeners = new Set<() => void>()

  const previews = useEditPreviews(previewHostOf(state))
  const undo = useEditorUndo(state, previews)
  const opening = useEditorOpening(state, previews, undo)
  const auto = useEditorAuto(state, previews, undo)

  const phase = machine.phase
  const removalGeneration = computed(() => machine.current<{ generation: string }>('removing')?.data.generation ?? null)
  const unsaved = computed(() => {
    void historyRevision.value
    return (
      !!session.value &&
      (state.history.isDirty() || state.strokes.value.length > 0 || !isEmptyInteraction(interaction.value))
    )
  })
  const leaving = useEditorLeaving(state, undo, opening, unsaved, resetEditor)
  const exporting = useEditorExport(state, leaving.prepareToLeave)
  const onProgress = useEditorProgress(state, previews, () => removalGeneration.value)

  const canUndo = computed(() => {
    void historyRevision.value
    return state.undoList.value.length > 0 || (state.gesture !== null && state.history.canUndo())
  })
  const dirty = computed(() => {
    void historyRevision.value
    return state.history.isDirty()
  })
  const activeTool = computed<EditorTool>(() =>
    isEditorTool(host.route.query.edit) ? host.route.query.edit : 'adjust',
  )
  const defaultExportFormat = computed<'png' | 'jpeg'>(() => {
    const p = host.photo.value
    return p && (p.format === 'png' || p.contentType === 'image/png') ? 'png' : 'jpeg'
  })

  function resetEditor() {
    machine.close()
    previews.reset()
    clearEditorState(state)
    for (const listener of resetListeners) listener()
  }

  async function changeTool(tool: EditorTool) {
    const previous = activeTool.value
    if (tool === previous) return
    if (previous === 'markup') state.selectedMarkupId.value = null
    if (previous === 'remove') state.removalTool.value = 'brush'
    // what the last tool reported is done; only running work and failures carry over
    if (!machine.isBusy.value && status.value?.tone !== 'error') status.value = null
    await opening.replaceQuery(tool)
    host.announce(`${TOOL_LABELS[tool]} tools selected.`)
  }

  /** The viewer is going away: an open or opening session must not outlive it. */
  async function dispose(): Promise<void> {
    const current = session.value
    machine.dispose()
    previews.stopTimer()
    if (current) await store.abandon(current.id)
  }

  // A loaded full 360 photo whose route asks for a tool opens the editor.
  watch(
    () => [host.photo.value?.id, host.route.query.edit] as const,
    ([id, edit]) => {
      if (id && isEditorTool(edit) && machine.can('opening') && isFull360(host.photo.value)) void opening.open()
    },
  )

  return {
    // state
    machine,
    phase,
    session,
    document,
    historyRevision,
    interaction,
    undoList: state.undoList,
    redoList: state.redoList,
    strokes: state.strokes,
    removalTool: state.removalTool,
    removalPhase: state.removalPhase,
    removalBrushSize: state.removalBrushSize,
    removalStatus: state.removalStatus,
    removalGeneration,
    selectedMarkupId: state.selectedMarkupId,
    ...phaseFlags(machine),
    exportProgress: state.exportProgress,
    exportCancelling: state.exportCancelling,
    comparing: state.comparing,
    showingOriginal: state.showingOriginal,
    status,
    previewOnlyText: state.previewOnlyText,
    closeDialog: state.closeDialog,
    previews,
    store,
    // derived
    editing: computed(() => session.value !== null),
    busy: machine.isBusy,
    unsaved,
    canUndo,
    canRedo: computed(() => state.redoList.value.length > 0),
    dirty,
    autoReanalysisRequired: computed(() => !!session.value?.autoReanalysisRequired && !document.value.tone.autoApplied),
    activeTool,
    defaultExportFormat,
    // operations
    open: opening.open,
    cancelOpening: opening.cancelOpening,
    onToneChange: undo.onToneChange,
    onToneSettled: undo.onToneSettled,
    beginGesture: undo.beginGesture,
    commitGesture: undo.commitGesture,
    applyDocument: undo.applyDocument,
    pushUndo: undo.pushUndo,
    mergeAssets: undo.mergeAssets,
    updateSession: (patch: Parameters<typeof updateSession>[1]) => updateSession(state, patch),
    setStatus: (message: string, tone: Parameters<typeof setStatus>[2]) => setStatus(state, message, tone),
    undo: undo.undo,
    redo: undo.redo,
    runAuto: auto.runAuto,
    resetToOriginal: auto.resetToOriginal,
    toggleCompare: auto.toggleCompare,
    save: leaving.save,
    close: leaving.close,
    requestCancel: leaving.requestCancel,
    dialogSave: leaving.dialogSave,
    dialogDiscard: leaving.dialogDiscard,
    dialogKeepEditing: leaving.dialogKeepEditing,
    guard: leaving.guard,
    guardWindowClose: leaving.guardWindowClose,
    exportEdited: exporting.exportEdited,
    cancelExport: exporting.cancelExport,
    changeTool,
    onProgress,
    dispose,
    setMarkupRasterizer: leaving.setMarkupRasterizer,
    onEditorReset: (listener: () => void) => {
      resetListeners.add(listener)
      return () => resetListeners.delete(listener)
    },
    announce: host.announce,
    previewContext: host.previewContext,
  }
}

export type EditorSession = ReturnType<typeof useEditorSession>

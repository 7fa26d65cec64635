// What one editor session holds, shared by its parts (opening, undo, previews, Auto, removal,
// save and export): the native session, the document with its history, the editor's own undo
// list, the painted mask, what the panel shows, and the machine that says what is running.
import { ref, shallowRef, type Ref } from 'vue'
import type { RouteLocationNormalized, Router } from 'vue-router'
import type { PhotoRecord } from '../../../model/types'
import type { EditorStore } from '../../../stores/editor'
import {
  HISTORY_DEPTH,
  newDraft,
  newEditDocument,
  type PhotoEditDocument,
  type PhotoEditDraft,
} from '../document/editDocument'
import { EditDocumentHistory } from '../document/editHistory'
import type { PreviewContext } from './editPreview'
import { createEditorMachine } from './editorMachine'
import {
  emptyInteraction,
  type EditorStatus,
  type EditorUndoEntry,
  type PhotoEditInteractionState,
  type PhotoEditSessionState,
  type RemovalPhase,
  type RemovalTool,
  type SphericalBrushStroke,
  type StatusTone,
} from './editorTypes'

export const DEFAULT_BRUSH_SIZE = 48

/** What the editor needs of the screen that hosts it. */
export interface EditorHost {
  photo: Ref<PhotoRecord | null>
  route: RouteLocationNormalized
  router: Router
  browserDemo: boolean
  previewContext: () => PreviewContext | null
  snapshotBusy: () => boolean
  /** Asks an open share dialog to close; false keeps everything as it is. */
  shareAllowsLeaving: () => Promise<boolean>
  closeChrome: () => void
  showNotice: (status: EditorStatus) => void
  clearNotice: () => void
  replacePhoto: (photo: PhotoRecord) => void
  refreshLibrary: () => void
  announce: (text: string) => void
  focusEditButton: () => void
  focusPanel: () => void
}

export const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T
export const operationsJson = (document: PhotoEditDocument) => JSON.stringify(document.spatialOperations)
export const pushBounded = <T>(list: T[], entry: T) => [...list, entry].slice(-HISTORY_DEPTH)

export function createEditorState(host: EditorHost, store: EditorStore) {
  const history = new EditDocumentHistory(newEditDocument())
  const state = {
    host,
    store,
    machine: createEditorMachine(),
    session: shallowRef<PhotoEditSessionState | null>(null),
    history,
    document: shallowRef<PhotoEditDocument>(history.state()),
    historyRevision: ref(0),
    documentAtBegin: shallowRef<PhotoEditDocument>(newEditDocument()),
    draftAtBegin: shallowRef<PhotoEditDraft>(newDraft()),
    operationsAtBegin: ref('[]'),
    interaction: shallowRef<PhotoEditInteractionState>(emptyInteraction()),
    undoList: shallowRef<EditorUndoEntry[]>([]),
    redoList: shallowRef<EditorUndoEntry[]>([]),
    gesture: null as { strokes: SphericalBrushStroke[]; interaction: PhotoEditInteractionState } | null,
    // Quick Remove's painted mask, kept here because undo spans strokes and removals.
    strokes: shallowRef<SphericalBrushStroke[]>([]),
    removalTool: ref<RemovalTool>('brush'),
    removalPhase: ref<RemovalPhase>('idle'),
    removalBrushSize: ref(DEFAULT_BRUSH_SIZE),
    removalStatus: ref<EditorStatus | null>(null),
    selectedMarkupId: ref<string | null>(null),
    exportProgress: ref<number | null>(null),
    exportCancelling: ref(false),
    comparing: ref(false),
    showingOriginal: ref(false),
    status: ref<EditorStatus | null>(null),
    previewOnlyText: ref(''),
    closeDialog: ref<{ origin: 'panel' | 'route' } | null>(null),
  }
  return state
}

export type EditorState = ReturnType<typeof createEditorState>

/** Back to no session: every part of the state as createEditorState() made it. */
export function clearEditorState(state: EditorState) {
  state.session.value = null
  state.history = new EditDocumentHistory(newEditDocument())
  state.document.value = state.history.state()
  state.documentAtBegin.value = newEditDocument()
  state.draftAtBegin.value = newDraft()
  state.operationsAtBegin.value = '[]'
  state.historyRevision.value += 1
  state.undoList.value = []
  state.redoList.value = []
  state.gesture = null
  state.status.value = null
  state.previewOnlyText.value = ''
  state.interaction.value = emptyInteraction()
  state.exportProgress.value = null
  state.comparing.value = false
  state.showingOriginal.value = false
  state.selectedMarkupId.value = null
  state.removalTool.value = 'brush'
  state.removalPhase.value = 'idle'
  state.removalBrushSize.value = DEFAULT_BRUSH_SIZE
  state.strokes.value = []
  state.removalStatus.value = null
}

export function updateSession(state: EditorState, patch: Partial<PhotoEditSessionState>) {
  if (state.session.value) state.session.value = { ...state.session.value, ...patch }
}

export function setStatus(state: EditorState, message: string, tone: StatusTone) {
  state.status.value = { message, tone }
}

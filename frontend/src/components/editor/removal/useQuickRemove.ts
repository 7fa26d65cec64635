// The editor's Quick Remove: painted strokes as undo steps, the removal request by generation
// with its cancellation, and the result entering the document, the preview and the undo list
// as one step that undo and redo replay without a new request.
import { newUuid } from '../../../shared/uuid'
import { failureText } from '../../../stores/editor'
import { cloneEditDocument, normalizeDraft, type PhotoSpatialOperation } from '../document/editDocument'
import type { EditorSession } from '../session/useEditorSession'
import type { PhotoEditAsset, PhotoEditPreviewAsset, PreviewStateSnapshot, RemovalTool } from '../session/editorTypes'
import { maskReady, quickRemoveRequest, removalFailure, type SphericalBrushStroke } from './quickRemoveStrokes'

interface QuickRemoveAnswer {
  operation: PhotoSpatialOperation
  assets?: PhotoEditAsset[]
  preview: PhotoEditPreviewAsset
}

/** What a removal's ticket carries: the generation the native side knows it by, and whether a cancel was asked. */
interface RemovalTicketData {
  generation: string
  cancelling: boolean
}
const copyStrokes = (strokes: readonly SphericalBrushStroke[]) =>
  JSON.parse(JSON.stringify(strokes)) as SphericalBrushStroke[]

const controllers = new WeakMap<EditorSession, ReturnType<typeof createQuickRemove>>()

/** The one Quick Remove controller of an editor, shared by the pane and the stage bindings. */
export function useQuickRemove(editor: EditorSession) {
  let controller = controllers.get(editor)
  if (!controller) {
    controller = createQuickRemove(editor)
    controllers.set(editor, controller)
  }
  return controller
}

function createQuickRemove(editor: EditorSession) {
  const { machine } = editor
  const processing = () => machine.phase.value === 'removing'
  const setRemovalStatus = (message: string, tone: 'neutral' | 'success' | 'error') =>
    (editor.removalStatus.value = { message, tone })

  /** Replaces the strokes as one "removal" undo step. */
  function replaceStrokes(next: SphericalBrushStroke[]) {
    editor.commitGesture()
    editor.beginGesture()
    editor.strokes.value = next
    editor.commitGesture()
  }

  function strokeFinished(stroke: SphericalBrushStroke) {
    if (processing() || stroke.points.length === 0) return
    replaceStrokes([...editor.strokes.value, stroke])
    editor.removalPhase.value = 'ready'
    setRemovalStatus('Mask stroke added.', 'neutral')
  }

  function clearMask() {
    if (processing() || editor.strokes.value.length === 0) return
    replaceStrokes([])
    editor.removalPhase.value = 'idle'
    editor.removalStatus.value = null
  }

  function setTool(tool: RemovalTool) {
    if (!processing()) editor.removalTool.value = tool
  }

  function setBrushSize(size: number) {
    if (!processing()) editor.removalBrushSize.value = size
  }

  async function remove() {
    const session = editor.session.value
    const strokes = editor.strokes.value
    if (!session || !maskReady(strokes)) return
    const generation = newUuid()
    const ticket = machine.begin<RemovalTicketData>('removing', { generation, cancelling: false })
    if (!ticket) return
    editor.commitGesture()
    const documentBefore = cloneEditDocument(editor.document.value)
    const strokesBefore = copyStrokes(strokes)
    const interactionBefore = JSON.parse(JSON.stringify(editor.interaction.value))
    const previewBefore: PreviewStateSnapshot = editor.previews.takeState()
    editor.removalPhase.value = 'processing'
    setRemovalStatus('Removing the selected object locally…', 'neutral')
    try {
      const answer = (await editor.store.requestQuickRemove(
        session.id,
        quickRemoveRequest(generation, documentBefore, strokesBefore, interactionBefore),
      )) as QuickRemoveAnswer
      if (!machine.live(ticket)) return
      applyResult(answer, { documentBefore, strokesBefore, interactionBefore, previewBefore })
    } catch (reason) {
      if (!machine.live(ticket)) return
      const failure = removalFailure(reason)
      editor.removalPhase.value = failure.cancelled ? 'ready' : 'error'
      setRemovalStatus(failure.message, failure.cancelled ? 'neutral' : 'error')
    } finally {
      machine.finish(ticket)
    }
  }

  function applyResult(
    answer: QuickRemoveAnswer,
    before: {
      documentBefore: ReturnType<typeof cloneEditDocument>
      strokesBefore: SphericalBrushStroke[]
      interactionBefore: EditorSession['interaction']['value']
      previewBefore: PreviewStateSnapshot
    },
  ) {
    editor.mergeAssets(answer.assets ?? [])
    const next = cloneEditDocument(before.documentBefore)
    next.spatialOperations = [...next.spatialOperations, answer.operation]
    editor.applyDocument(next, { gesture: false, silent: true })
    const documentAfter = cloneEditDocument(editor.document.value)
    const previewAfter: PreviewStateSnapshot = {
      preview: answer.preview,
      previewAsset: answer.preview,
      previewUrl: answer.preview.url,
      bakedDraft: normalizeDraft(answer.preview.bakedDraft),
      spatialSignature: JSON.stringify(documentAfter.spatialOperations),
    }
    editor.previews.restoreState(previewAfter)
    editor.strokes.value = []
    editor.pushUndo({
      kind: 'quick-remove',
      strokesBefore: before.strokesBefore,
      strokesAfter: [],
      interactionBefore: before.interactionBefore,
      interactionAfter: JSON.parse(JSON.stringify(editor.interaction.value)),
      documentBefore: before.documentBefore,
      documentAfter,
      previewBefore: before.previewBefore,
      previewAfter,
    })
    editor.removalPhase.value = 'idle'
    editor.removalTool.value = 'brush'
    editor.comparing.value = false
    editor.showingOriginal.value = false
    setRemovalStatus('Object removed. Use Undo to restore it.', 'success')
    editor.announce('Object removed. Use Undo to restore it.')
  }

  async function cancel() {
    const session = editor.session.value
    const ticket = machine.current<RemovalTicketData>('removing')
    if (!session || !ticket || ticket.data.cancelling) return
    ticket.data.cancelling = true
    setRemovalStatus('Cancelling removal… Your mask is preserved.', 'neutral')
    try {
      const cancelled = await editor.store.cancelQuickRemove(session.id, ticket.data.generation)
      if (!machine.live(ticket)) return
      if (cancelled === true) {
        machine.finish(ticket)
        editor.removalPhase.value = 'ready'
        setRemovalStatus('Object removal cancelled. Your mask is ready to use again.', 'neutral')
      } else {
        setRemovalStatus('Object removal finished before it could be cancelled. Applying the result…', 'neutral')
      }
    } catch (reason) {
      if (!machine.live(ticket)) return
      setRemovalStatus(
        `${failureText(reason) || 'Object removal could not be cancelled.'} The current removal will finish normally.`,
        'neutral',
      )
    }
  }

  return { strokeFinished, clearMask, setTool, setBrushSize, remove, cancel, processing }
}

export type QuickRemove = ReturnType<typeof useQuickRemove>

// The photo editor's controller inside the photo viewer: one native edit session,
// the edit document with its history, the editor's own undo list (which also
// covers painted strokes and what the user touched), Auto, reset, compare, save,
// discard, export and the guard that asks before unsaved changes are left.
import { computed, nextTick, ref, shallowRef, watch, type Ref } from 'vue'
import type { RouteLocationNormalized, Router } from 'vue-router'
import { backend } from '../../backend'
import { useBatchExportStore } from '../../stores/batchExport'
import type { PhotoRecord } from '../../backend/types'
import { isFull360 } from '../stage/photoScene'
import {
  ADJUSTMENT_KEYS,
  cloneDraft,
  cloneEditDocument,
  documentFromSession,
  documentsEqual,
  draftsEqual,
  HISTORY_DEPTH,
  newDraft,
  newEditDocument,
  normalizeDraft,
  SECTION_KEYS,
  type AdjustmentKey,
  type MasterSection,
  type PhotoEditDocument,
  type PhotoEditDraft,
} from './editDocument'
import { EditDocumentHistory } from './editHistory'
import { suggestedExportName, type PreviewContext } from './editPreview'
import { progressFor, useEditPreviews } from './editorPreviews'
import {
  emptyInteraction,
  interactionsEqual,
  isEditorTool,
  isEmptyInteraction,
  TOOL_LABELS,
  type EditorStatus,
  type EditorTool,
  type EditorUndoEntry,
  type PhotoEditAsset,
  type PhotoEditInteractionState,
  type PhotoEditSessionState,
  type RemovalPhase,
  type RemovalTool,
  type SphericalBrushStroke,
  type StatusTone,
} from './editorTypes'

export const BATCH_EXPORT_REFUSAL =
  'This photo is in the batch export queue. You can edit it after its export finishes.'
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

const failureText = (reason: unknown) => (reason instanceof Error && reason.message ? reason.message : '')
const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T
const operationsJson = (document: PhotoEditDocument) => JSON.stringify(document.spatialOperations)
const pushBounded = <T>(list: T[], entry: T) => [...list, entry].slice(-HISTORY_DEPTH)

export function useEditorSession(host: EditorHost) {
  const batchExport = useBatchExportStore()
  const inBatchExport = (photoId: string) => batchExport.activePhotoIds.has(photoId)
  const session = shallowRef<PhotoEditSessionState | null>(null)
  let history = new EditDocumentHistory(newEditDocument())
  const document = shallowRef<PhotoEditDocument>(history.state())
  const historyRevision = ref(0)
  const documentAtBegin = shallowRef<PhotoEditDocument>(newEditDocument())
  const draftAtBegin = shallowRef<PhotoEditDraft>(newDraft())
  const operationsAtBegin = ref('[]')
  const interaction = shallowRef<PhotoEditInteractionState>(emptyInteraction())
  const undoList = shallowRef<EditorUndoEntry[]>([])
  const redoList = shallowRef<EditorUndoEntry[]>([])
  let gesture: { strokes: SphericalBrushStroke[]; interaction: PhotoEditInteractionState } | null = null

  // Quick Remove's painted mask, kept here because undo spans strokes and removals.
  const strokes = shallowRef<SphericalBrushStroke[]>([])
  const removalTool = ref<RemovalTool>('brush')
  const removalPhase = ref<RemovalPhase>('idle')
  const removalBrushSize = ref(DEFAULT_BRUSH_SIZE)
  const removalStatus = ref<EditorStatus | null>(null)
  const removalGeneration = ref<string | null>(null)

  const selectedMarkupId = ref<string | null>(null)
  const compositionBusy = ref(false)
  let markupRasterizer: (() => Promise<boolean>) | null = null
  const resetListeners = new Set<() => void>()

  const opening = ref(false)
  const saving = ref(false)
  const autoBusy = ref(false)
  const exportBusy = ref(false)
  const exportProgress = ref<number | null>(null)
  const exportCancelling = ref(false)
  const comparing = ref(false)
  const showingOriginal = ref(false)
  const status = ref<EditorStatus | null>(null)
  const previewOnlyText = ref('')
  const closeDialog = ref<{ origin: 'panel' | 'route' } | null>(null)
  let openingNumber = 0
  let autoNumber = 0
  let unmounted = false
  let navigatingAway = false
  let replacingQuery = false
  let pendingDecision: ((allowed: boolean) => void) | null = null
  let openingDone: Promise<void> = Promise.resolve()

  const previews = useEditPreviews({
    session,
    document,
    interaction,
    draftAtBegin,
    operationsAtBegin,
    comparing,
    showingOriginal,
    browserDemo: host.browserDemo,
    photoSize: () => ({ width: host.photo.value?.width ?? 0, height: host.photo.value?.height ?? 0 }),
    previewContext: host.previewContext,
    updateSession,
  })

  const editing = computed(() => session.value !== null)
  const quickRemoveRunning = computed(() => removalGeneration.value !== null)
  const busy = computed(
    () => saving.value || autoBusy.value || exportBusy.value || compositionBusy.value || quickRemoveRunning.value,
  )
  const unsaved = computed(() => {
    void historyRevision.value
    return !!session.value && (history.isDirty() || strokes.value.length > 0 || !isEmptyInteraction(interaction.value))
  })
  const canUndo = computed(() => {
    void historyRevision.value
    return undoList.value.length > 0 || (gesture !== null && history.canUndo())
  })
  const canRedo = computed(() => redoList.value.length > 0)
  const dirty = computed(() => {
    void historyRevision.value
    return history.isDirty()
  })
  const autoReanalysisRequired = computed(
    () => !!session.value?.autoReanalysisRequired && !document.value.tone.autoApplied,
  )
  const activeTool = computed<EditorTool>(() =>
    isEditorTool(host.route.query.edit) ? host.route.query.edit : 'adjust',
  )
  const defaultExportFormat = computed<'png' | 'jpeg'>(() => {
    const p = host.photo.value
    return p && (p.format === 'png' || p.contentType === 'image/png') ? 'png' : 'jpeg'
  })

  function updateSession(patch: Partial<PhotoEditSessionState>) {
    if (session.value) session.value = { ...session.value, ...patch }
  }

  function setStatus(message: string, tone: StatusTone) {
    status.value = { message, tone }
  }

  const hasErrorStatus = () => status.value?.tone === 'error'

  function setDocument(next: PhotoEditDocument) {
    document.value = next
    historyRevision.value += 1
    updateSession({
      document: next,
      draft: next.tone,
      adjustments: { ...next.tone.adjustments },
      autoApplied: next.tone.autoApplied,
    })
  }

  function mergeAssets(assets: PhotoEditAsset[] | undefined) {
    if (!assets?.length || !session.value) return
    const byId = new Map<string, PhotoEditAsset>()
    for (const asset of [...(session.value.assets ?? []), ...assets]) byId.set(asset.id, asset)
    updateSession({ assets: [...byId.values()] })
  }

  function pushUndo(entry: EditorUndoEntry) {
    undoList.value = pushBounded(undoList.value, entry)
    redoList.value = []
  }

  function entry(
    kind: EditorUndoEntry['kind'],
    strokesBefore: SphericalBrushStroke[],
    interactionBefore: PhotoEditInteractionState,
  ): EditorUndoEntry {
    return {
      kind,
      strokesBefore,
      strokesAfter: copy(strokes.value),
      interactionBefore,
      interactionAfter: copy(interaction.value),
    }
  }

  // ---- gestures and document changes ----------------------------------------------------

  function beginGesture() {
    if (gesture) return
    gesture = { strokes: copy(strokes.value), interaction: copy(interaction.value) }
    history.beginGesture()
    historyRevision.value += 1
  }

  function commitGesture() {
    const start = gesture
    if (!start) return
    gesture = null
    const documentChanged = history.commitGesture()
    historyRevision.value += 1
    const kind = documentChanged
      ? 'document'
      : JSON.stringify(start.strokes) !== JSON.stringify(strokes.value)
        ? 'removal'
        : !interactionsEqual(start.interaction, interaction.value)
          ? 'interaction'
          : null
    if (kind) pushUndo(entry(kind, start.strokes, start.interaction))
  }

  interface ApplyOptions {
    gesture?: boolean
    /** The interaction before a change made outside a gesture (Auto). */
    interactionBefore?: PhotoEditInteractionState
    /** Put the document in the history without an undo entry of the editor (a gesture's own step). */
    silent?: boolean
  }

  function applyDocument(next: PhotoEditDocument, options: ApplyOptions = {}) {
    const inGesture = options.gesture ?? true
    if (inGesture) beginGesture()
    else commitGesture()
    const before = document.value
    const interactionBefore = options.interactionBefore ?? interaction.value
    setDocument(history.update(next))
    if (!inGesture && !options.silent) {
      const documentChanged = !documentsEqual(before, document.value)
      if (documentChanged || !interactionsEqual(interactionBefore, interaction.value))
        pushUndo(entry(documentChanged ? 'document' : 'interaction', copy(strokes.value), copy(interactionBefore)))
    }
    comparing.value = false
    showingOriginal.value = false
    if (!busy.value) status.value = null
  }

  function touch(keys: readonly AdjustmentKey[], sections: readonly MasterSection[]) {
    const current = interaction.value
    const touchedAdjustments = ADJUSTMENT_KEYS.filter(
      (key) => current.touchedAdjustments.includes(key) || keys.includes(key),
    )
    const touchedSections = (['light', 'color'] as const).filter(
      (s) => current.touchedSections.includes(s) || sections.includes(s),
    )
    interaction.value = { ...current, touchedAdjustments, touchedSections }
  }

  function trackTouched(next: PhotoEditDraft) {
    if (!session.value?.autoReanalysisRequired) return
    const current = document.value.tone
    const keys: AdjustmentKey[] = ADJUSTMENT_KEYS.filter((key) => current.adjustments[key] !== next.adjustments[key])
    const sections = (['light', 'color'] as const).filter(
      (s) => current.sectionIntensities[s] !== next.sectionIntensities[s],
    )
    touch([...keys, ...sections.flatMap((s) => SECTION_KEYS[s])], sections)
  }

  /** The tone panel moved a control. */
  function onToneChange(next: PhotoEditDraft) {
    if (!session.value || draftsEqual(next, document.value.tone)) return
    beginGesture()
    trackTouched(next)
    previews.newFilmstripGeneration()
    const running = previews.inFlight.value
    if (running && !draftsEqual(running.draft, next)) previews.cancel()
    applyDocument({ ...document.value, tone: cloneDraft(next) })
  }

  /** The tone panel let go of a control. */
  function onToneSettled(next: PhotoEditDraft) {
    if (!session.value) return
    if (!draftsEqual(next, document.value.tone)) onToneChange(next)
    commitGesture()
    previews.schedule()
  }

  // ---- opening ------------------------------------------------------------------------

  async function replaceQuery(edit: EditorTool | null) {
    const query = { ...host.route.query }
    if (edit) query.edit = edit
    else delete query.edit
    replacingQuery = true
    try {
      await host.router.replace({ query })
    } catch {
      // A refused replacement leaves the address as it was.
    } finally {
      replacingQuery = false
    }
  }

  function refuseBatch() {
    void replaceQuery(null)
    host.showNotice({ message: BATCH_EXPORT_REFUSAL, tone: 'neutral' })
    void nextTick(host.focusEditButton)
  }

  function open(): Promise<void> {
    openingDone = runOpening()
    return openingDone
  }

  async function runOpening() {
    const photo = host.photo.value
    if (!photo || !isFull360(photo) || host.snapshotBusy() || opening.value || session.value) return
    if (inBatchExport(photo.id)) {
      refuseBatch()
      return
    }
    if (!(await host.shareAllowsLeaving())) return
    const number = ++openingNumber
    opening.value = true
    status.value = null
    previewOnlyText.value = ''
    host.clearNotice()
    host.closeChrome()
    try {
      await batchExport.initialize()
      if (number !== openingNumber) return
      if (inBatchExport(photo.id)) {
        refuseBatch()
        return
      }
      const answer = (await backend.beginPhotoEdit(photo.id)) as PhotoEditSessionState
      if (unmounted || number !== openingNumber || host.photo.value?.id !== photo.id) {
        backend.cancelPhotoEdit(answer.id).catch(() => {})
        return
      }
      startSession(answer, photo)
      if (!navigatingAway && !isEditorTool(host.route.query.edit)) await replaceQuery('adjust')
      void nextTick(host.focusPanel)
    } catch (reason) {
      if (number !== openingNumber || unmounted) return
      void replaceQuery(null)
      host.showNotice({ message: failureText(reason) || 'The editor could not be opened.', tone: 'error' })
    } finally {
      if (number === openingNumber) {
        opening.value = false
        if (!session.value) void nextTick(host.focusEditButton)
      }
    }
  }

  function startSession(answer: PhotoEditSessionState, photo: PhotoRecord) {
    const start = documentFromSession(answer)
    history = new EditDocumentHistory(start)
    session.value = answer
    setDocument(history.state())
    undoList.value = []
    redoList.value = []
    gesture = null
    interaction.value = emptyInteraction(answer.foreignManualActive === true)
    documentAtBegin.value = cloneEditDocument(start)
    draftAtBegin.value = cloneDraft(start.tone)
    operationsAtBegin.value = operationsJson(start)
    previews.reset(normalizeDraft(answer.baseline?.bakedDraft), operationsJson(start))
    const maxW = answer.maximumOutputWidth ?? 0
    const maxH = answer.maximumOutputHeight ?? 0
    const width = answer.sourceWidth || photo.width || 0
    const height = answer.sourceHeight || photo.height || 0
    if (maxW > 0 && maxH > 0 && (width > maxW || height > maxH)) {
      previewOnlyText.value = `Preview only: full-resolution output is limited to ${maxW.toLocaleString()} × ${maxH.toLocaleString()} pixels on this device.`
    }
  }

  function cancelOpening() {
    if (!opening.value) return
    openingNumber += 1
    opening.value = false
    void replaceQuery(null)
    void nextTick(host.focusEditButton)
    host.announce('Editor opening cancelled.')
  }

  // ---- undo and redo -----------------------------------------------------------------

  const UNDO_TEXTS = {
    undo: { document: 'Edit undone.', removal: 'Mask stroke undone.', interaction: 'Adjustment intent undone.' },
    redo: { document: 'Edit restored.', removal: 'Mask stroke restored.', interaction: 'Adjustment intent restored.' },
  } as const

  function step(direction: 'undo' | 'redo') {
    if (quickRemoveRunning.value || !session.value) return
    commitGesture()
    const from = direction === 'undo' ? undoList : redoList
    const to = direction === 'undo' ? redoList : undoList
    const taken = from.value[from.value.length - 1]
    if (!taken) return
    const draftBefore = document.value.tone
    const interactionBefore = interaction.value
    if (taken.kind === 'document' || taken.kind === 'quick-remove') {
      const operationsBefore = operationsJson(document.value)
      const state = direction === 'undo' ? history.undo() : history.redo()
      if (!state) return
      setDocument(state)
      if (taken.kind === 'quick-remove') {
        const preview = direction === 'undo' ? taken.previewBefore : taken.previewAfter
        if (preview) previews.restoreState(preview)
      } else if (operationsJson(state) !== operationsBefore) {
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
    removalPhase.value = strokes.value.length > 0 ? 'ready' : 'idle'
    removalTool.value = 'brush'
    comparing.value = false
    showingOriginal.value = false
    if (taken.kind === 'document' || taken.kind === 'interaction') previews.schedule()
    if (taken.kind === 'quick-remove') {
      const undone = direction === 'undo'
      host.announce(
        undone
          ? 'Object removal undone. The painted mask was restored.'
          : 'Object removal restored without processing it again.',
      )
      removalStatus.value = undone
        ? { message: 'Object removal undone. The mask is ready to adjust or remove again.', tone: 'neutral' }
        : { message: 'Object removal restored.', tone: 'success' }
    } else host.announce(UNDO_TEXTS[direction][taken.kind])
  }

  const undo = () => step('undo')
  const redo = () => step('redo')

  // ---- Auto, reset, compare -----------------------------------------------------------

  async function runAuto() {
    const current = session.value
    if (!current || busy.value) return
    previews.cancel()
    commitGesture()
    const generation = previews.newFilmstripGeneration()
    const number = ++autoNumber
    const fingerprint = current.sourceFingerprint
    const documentBefore = cloneEditDocument(document.value)
    const interactionBefore = copy(interaction.value)
    const previewBefore = previews.takeState()
    autoBusy.value = true
    setStatus('Analyzing tone and color across the panorama…', 'neutral')
    try {
      const answer = (await backend.applyPhotoAuto(current.id, {
        draft: cloneDraft(documentBefore.tone),
        interaction: interactionBefore,
        filmstripGeneration: generation,
      })) as PhotoEditSessionState
      const live = session.value
      if (
        unmounted ||
        number !== autoNumber ||
        !live ||
        answer.id !== live.id ||
        answer.sourceFingerprint !== fingerprint
      )
        return
      const tone = documentFromSession(answer).tone
      const next: PhotoEditDocument = { ...documentBefore, tone }
      session.value = { ...answer, assets: live.assets, document: live.document }
      mergeAssets(answer.assets)
      if (JSON.stringify(answer.document?.spatialOperations ?? []) === operationsJson(documentBefore)) {
        previews.bakedDraft.value = normalizeDraft(answer.previewAsset?.bakedDraft ?? answer.baseline?.bakedDraft)
        previews.spatialSignature.value = operationsJson(documentBefore)
        previews.interactionSignature.value = JSON.stringify(emptyInteraction(answer.foreignManualActive === true))
      } else previews.restoreState(previewBefore)
      interaction.value = emptyInteraction(answer.foreignManualActive === true)
      applyDocument(next, { gesture: false, interactionBefore })
      setStatus('Auto applied. The controls now show its editable values.', 'success')
      previews.schedule()
    } catch (reason) {
      if (unmounted || number !== autoNumber) return
      setStatus(
        failureText(reason) || 'Auto could not analyze this panorama. Your current adjustments are unchanged.',
        'error',
      )
    } finally {
      if (number === autoNumber) autoBusy.value = false
    }
  }

  function resetToOriginal(neutral: PhotoEditDraft = newDraft()) {
    if (!session.value || busy.value) return
    previews.cancel()
    previews.newFilmstripGeneration()
    beginGesture()
    if (session.value.autoReanalysisRequired) touch(ADJUSTMENT_KEYS, ['light', 'color'])
    applyDocument(newEditDocument(neutral))
    selectedMarkupId.value = null
    strokes.value = []
    removalPhase.value = 'idle'
    commitGesture()
    showingOriginal.value = true
    setStatus('Showing the original panorama.', 'neutral')
  }

  function toggleCompare(flag: boolean) {
    if (!session.value) {
      comparing.value = false
      return
    }
    comparing.value = flag
    host.announce(flag ? 'Showing the original photo.' : 'Showing the edited photo.')
  }

  // ---- save, close, export ------------------------------------------------------------

  async function rasterizeMarkups(): Promise<boolean> {
    return markupRasterizer ? await markupRasterizer() : true
  }

  /** Gets the document ready to leave: the panel's tone in, markup pictures current, no mask left. */
  async function prepareToLeave(toneDraft: PhotoEditDraft | null, what: 'saving' | 'exporting'): Promise<boolean> {
    if (toneDraft && !draftsEqual(toneDraft, document.value.tone))
      applyDocument({ ...document.value, tone: cloneDraft(toneDraft) }, { gesture: false })
    if (!(await rasterizeMarkups())) {
      if (!hasErrorStatus()) setStatus(`Markup assets could not be updated. Fix the error before ${what}.`, 'error')
      return false
    }
    commitGesture()
    if (strokes.value.length > 0) {
      setStatus(`Run Remove Object or clear the painted mask before ${what}.`, 'error')
      return false
    }
    return true
  }

  /** The document as the commit takes it: the tone also copied to the top level. */
  function commitDocument() {
    const doc = cloneEditDocument(document.value)
    return {
      ...doc,
      adjustments: { ...doc.tone.adjustments },
      sectionIntensities: { ...doc.tone.sectionIntensities },
      autoApplied: doc.tone.autoApplied,
    }
  }

  async function save(toneDraft: PhotoEditDraft | null, origin: 'panel' | 'route' = 'panel'): Promise<boolean> {
    const current = session.value
    if (!current || busy.value) return false
    if (!(await prepareToLeave(toneDraft, 'saving'))) return false
    if (!unsaved.value) return close(origin)
    setStatus('Saving your edits…', 'neutral')
    const wasTransient = host.photo.value?.isTransient === true
    return endSession(origin, 'The edit could not be saved.', async () => {
      const record = (await backend.commitPhotoEdit(
        current.id,
        commitDocument(),
        copy(interaction.value),
      )) as PhotoRecord
      host.replacePhoto(record)
      if (wasTransient && !record.isTransient) host.refreshLibrary()
    })
  }

  async function close(origin: 'panel' | 'route' = 'panel'): Promise<boolean> {
    const current = session.value
    if (!current || busy.value) return false
    return endSession(origin, 'The editing session could not be closed.', () => backend.cancelPhotoEdit(current.id))
  }

  /** Runs the work that ends the session (commit or cancel); on success the editor starts over. */
  async function endSession(
    origin: 'panel' | 'route',
    fallback: string,
    work: () => Promise<unknown>,
  ): Promise<boolean> {
    // A preview or filmstrip of a session about to end would name files the end removes.
    previews.cancel()
    previews.dropLateFilmstrips()
    saving.value = true
    try {
      await work()
      saving.value = false
      resetEditor()
      if (origin === 'panel') {
        await replaceQuery(null)
        void nextTick(host.focusEditButton)
      }
      return true
    } catch (reason) {
      setStatus(failureText(reason) || fallback, 'error')
      return false
    } finally {
      saving.value = false
    }
  }

  /** Cancel, Escape: leave at once when nothing is unsaved, else ask. */
  function requestCancel(origin: 'panel' | 'route' = 'panel') {
    if (!session.value || busy.value) return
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

  async function dialogSave() {
    const origin = closeDialog.value?.origin ?? 'panel'
    const saved = await save(null, origin)
    if (!saved) return
    closeDialog.value = null
    decide(true)
  }

  async function dialogDiscard() {
    const origin = closeDialog.value?.origin ?? 'panel'
    const closed = await close(origin)
    if (!closed) return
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
    if (replacingQuery) return true
    const samePhoto = to.name === host.route.name && to.params.photoId === host.route.params.photoId
    if (opening.value) {
      navigatingAway = !samePhoto
      await openingDone
      navigatingAway = false
    }
    if (!session.value) return true
    if (samePhoto && isEditorTool(to.query.edit)) return true
    if (busy.value || closeDialog.value || pendingDecision) return false
    return await leaveSession()
  }

  /** Ends the session for good when nothing is unsaved; else asks and waits for the answer. */
  async function leaveSession(): Promise<boolean> {
    if (!session.value) return true
    if (!unsaved.value) return await close('route')
    closeDialog.value = { origin: 'route' }
    return await new Promise<boolean>((resolve) => (pendingDecision = resolve))
  }

  const idle = (): Promise<void> =>
    busy.value
      ? new Promise((resolve) => {
          const stop = watch(busy, (now) => {
            if (now) return
            stop()
            resolve()
          })
        })
      : Promise.resolve()

  /**
   * Closing the window: a running save (or other work) ends first, so what it leaves decides;
   * then unsaved changes are asked about as when leaving the photo. True lets the window close.
   */
  async function guardWindowClose(): Promise<boolean> {
    await openingDone
    await idle()
    if (pendingDecision) return false
    if (closeDialog.value) return await new Promise<boolean>((resolve) => (pendingDecision = resolve))
    return await leaveSession()
  }

  async function exportEdited(request: {
    document?: PhotoEditDocument
    draft?: PhotoEditDraft
    format: 'png' | 'jpeg'
  }) {
    const current = session.value
    if (!current || busy.value) return
    const tone = request.document?.tone ?? request.draft ?? document.value.tone
    if (!(await prepareToLeave(tone, 'exporting'))) return
    exportBusy.value = true
    exportProgress.value = 0
    exportCancelling.value = false
    setStatus('Preparing the edited panorama export…', 'neutral')
    try {
      const doc = cloneEditDocument(document.value)
      const path = await backend.exportPhotoEdit({
        sessionId: current.id,
        document: doc,
        draft: cloneDraft(doc.tone),
        format: request.format,
        suggestedFileName: suggestedExportName(host.photo.value?.fileName, request.format),
        interaction: copy(interaction.value),
      })
      if (typeof path === 'string' && path) setStatus('Edited panorama exported successfully.', 'success')
      else setStatus('Export cancelled. Your editing session is still open.', 'neutral')
    } catch (reason) {
      const text = failureText(reason)
      if (exportCancelling.value || /cancelled/i.test(text))
        setStatus('Export cancelled. Your editing session is still open.', 'neutral')
      else setStatus(text || 'The edited panorama could not be exported.', 'error')
    } finally {
      exportBusy.value = false
      exportProgress.value = null
      exportCancelling.value = false
    }
  }

  async function cancelExport() {
    const current = session.value
    if (!current || !exportBusy.value || exportCancelling.value) return
    exportCancelling.value = true
    setStatus('Cancelling the export safely…', 'neutral')
    try {
      await backend.cancelPhotoEditExport(current.id)
    } catch (reason) {
      exportCancelling.value = false
      setStatus(failureText(reason) || 'The export could not be cancelled.', 'error')
    }
  }

  function resetEditor() {
    previews.reset()
    autoNumber += 1
    session.value = null
    history = new EditDocumentHistory(newEditDocument())
    document.value = history.state()
    documentAtBegin.value = newEditDocument()
    draftAtBegin.value = newDraft()
    operationsAtBegin.value = '[]'
    historyRevision.value += 1
    undoList.value = []
    redoList.value = []
    gesture = null
    status.value = null
    previewOnlyText.value = ''
    interaction.value = emptyInteraction()
    exportProgress.value = null
    comparing.value = false
    showingOriginal.value = false
    selectedMarkupId.value = null
    removalTool.value = 'brush'
    removalPhase.value = 'idle'
    removalBrushSize.value = DEFAULT_BRUSH_SIZE
    strokes.value = []
    removalGeneration.value = null
    removalStatus.value = null
    for (const listener of resetListeners) listener()
  }

  // ---- tools, events, lifetime --------------------------------------------------------

  async function changeTool(tool: EditorTool) {
    const previous = activeTool.value
    if (tool === previous) return
    if (previous === 'markup') selectedMarkupId.value = null
    if (previous === 'remove') removalTool.value = 'brush'
    // what the last tool reported is done; only running work and failures carry over
    if (!busy.value && status.value?.tone !== 'error') status.value = null
    await replaceQuery(tool)
    host.announce(`${TOOL_LABELS[tool]} tools selected.`)
  }

  // Progress of work that already answered arrives late over the event stream; it must not
  // replace the answer's own status.
  function phaseRunning(phase: string | undefined, generation: string | undefined): boolean {
    if (phase === 'analyzing') return autoBusy.value
    if (phase === 'exporting') return exportBusy.value
    if (phase === 'rendering') return saving.value || autoBusy.value
    if (phase === 'preparing-preview') return !!generation && generation === previews.inFlight.value?.generation
    return true
  }

  // The status a preview's progress shows ends with that preview, however it ended.
  let previewStatus: string | null = null
  watch(previews.inFlight, (running) => {
    if (running || previewStatus === null) return
    if (status.value?.message === previewStatus) status.value = null
    previewStatus = null
  })

  function onProgress(payload: unknown) {
    const found = progressFor((payload ?? {}) as never, {
      photoId: host.photo.value?.id,
      sessionId: session.value?.id,
      removalGeneration: removalGeneration.value,
    })
    if (!found) return
    if (found.target === 'removal') removalStatus.value = found.status
    else if (found.target === 'notice') host.showNotice(found.status)
    else {
      const { phase, generation } = payload as { phase?: string; generation?: string }
      if (!phaseRunning(phase, generation)) return
      status.value = found.status
      previewStatus = phase === 'preparing-preview' ? found.status.message : null
      if (found.progress !== undefined) exportProgress.value = found.progress
    }
  }

  /** The viewer is going away: an open or opening session must not outlive it. */
  async function dispose(): Promise<void> {
    unmounted = true
    openingNumber += 1
    previews.stopTimer()
    const current = session.value
    if (current) await backend.cancelPhotoEdit(current.id).catch(() => {})
  }

  // A loaded full 360 photo whose route asks for a tool opens the editor.
  watch(
    () => [host.photo.value?.id, host.route.query.edit] as const,
    ([id, edit]) => {
      if (id && isEditorTool(edit) && !session.value && !opening.value && isFull360(host.photo.value)) void open()
    },
  )

  return {
    // state
    session,
    document,
    historyRevision,
    interaction,
    undoList,
    redoList,
    strokes,
    removalTool,
    removalPhase,
    removalBrushSize,
    removalStatus,
    removalGeneration,
    selectedMarkupId,
    compositionBusy,
    opening,
    saving,
    autoBusy,
    exportBusy,
    exportProgress,
    exportCancelling,
    comparing,
    showingOriginal,
    status,
    previewOnlyText,
    closeDialog,
    previews,
    // derived
    editing,
    busy,
    unsaved,
    canUndo,
    canRedo,
    dirty,
    autoReanalysisRequired,
    activeTool,
    defaultExportFormat,
    quickRemoveRunning,
    // operations
    open,
    cancelOpening,
    onToneChange,
    onToneSettled,
    beginGesture,
    commitGesture,
    applyDocument,
    pushUndo,
    mergeAssets,
    updateSession,
    setStatus,
    undo,
    redo,
    runAuto,
    resetToOriginal,
    toggleCompare,
    save,
    close,
    requestCancel,
    dialogSave,
    dialogDiscard,
    dialogKeepEditing,
    guard,
    guardWindowClose,
    exportEdited,
    cancelExport,
    changeTool,
    onProgress,
    dispose,
    setMarkupRasterizer: (fn: (() => Promise<boolean>) | null) => (markupRasterizer = fn),
    onEditorReset: (listener: () => void) => {
      resetListeners.add(listener)
      return () => resetListeners.delete(listener)
    },
    announce: host.announce,
    previewContext: host.previewContext,
  }
}

export type EditorSession = ReturnType<typeof useEditorSession>

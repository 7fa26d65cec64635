// Progress the native side reports over the event stream while the editor works: routed to the
// editor's status, Quick Remove's status or the viewer's notice, and ignored once the work it
// belongs to has answered (late progress must not replace the answer's own status).
import { watch } from 'vue'
import { editProgressStatus, removalProgressStatus, type EditProgressEvent } from './editPreview'
import type { EditorPhase } from './editorMachine'
import type { EditPreviews } from './useEditPreviews'
import type { EditorState } from './editorState'
import type { EditorStatus } from './editorTypes'

/** The editor status or removal status a progress event asks for, or null when it is not for this editor. */
export function progressFor(
  event: EditProgressEvent,
  current: { photoId?: string; sessionId?: string; removalGeneration?: string | null },
): { target: 'removal' | 'editor' | 'notice'; status: EditorStatus; progress?: number } | null {
  if (event.photoId && event.photoId !== current.photoId) return null
  if (event.phase === 'quick-remove') {
    if (!current.sessionId || event.sessionId !== current.sessionId) return null
    if (event.generation && event.generation !== current.removalGeneration) return null
    return { target: 'removal', status: removalProgressStatus(event) }
  }
  const status = editProgressStatus(event)
  if (event.sessionId) {
    if (event.sessionId !== current.sessionId) return null
    const progress = event.phase === 'exporting' && typeof event.progress === 'number' ? event.progress : undefined
    return { target: 'editor', status, progress }
  }
  return event.phase === 'rendering' ? { target: 'notice', status } : null
}

/** The editor states whose work reports each progress phase. */
const REPORTED_BY: Record<string, readonly EditorPhase[]> = {
  analyzing: ['auto'],
  exporting: ['exporting'],
  rendering: ['saving', 'closing', 'auto'],
}

export function useEditorProgress(state: EditorState, previews: EditPreviews, removalGeneration: () => string | null) {
  const { machine, status } = state

  function phaseRunning(phase: string | undefined, generation: string | undefined): boolean {
    if (phase === 'preparing-preview') return !!generation && generation === previews.inFlight.value?.generation
    const reporters = phase ? REPORTED_BY[phase] : undefined
    return !reporters || reporters.includes(machine.phase.value)
  }

  // The status a preview's progress shows ends with that preview, however it ended.
  let previewStatus: string | null = null
  watch(previews.inFlight, (running) => {
    if (running || previewStatus === null) return
    if (status.value?.message === previewStatus) status.value = null
    previewStatus = null
  })
  // What the last progress event put in the status line: a preview runs after Auto and after
  // edits, and its progress may replace only progress, never the outcome a finished work wrote
  // there (the quality line shows the preview's own progress anyway).
  let progressStatus: string | null = null
  const previewMayReport = () => !status.value || status.value.message === progressStatus

  function onProgress(payload: unknown) {
    const found = progressFor((payload ?? {}) as never, {
      photoId: state.host.photo.value?.id,
      sessionId: state.session.value?.id,
      removalGeneration: removalGeneration(),
    })
    if (!found) return
    if (found.target === 'removal') state.removalStatus.value = found.status
    else if (found.target === 'notice') state.host.showNotice(found.status)
    else {
      const { phase, generation } = payload as { phase?: string; generation?: string }
      if (!phaseRunning(phase, generation)) return
      if (phase === 'preparing-preview' && !previewMayReport()) return
      status.value = found.status
      progressStatus = found.status.message
      previewStatus = phase === 'preparing-preview' ? found.status.message : null
      if (found.progress !== undefined) state.exportProgress.value = found.progress
    }
  }

  return onProgress
}

// The photo editor's calls of the native edit session, and how the editor reads their failures.
import { defineStore } from 'pinia'
import { backend } from '../backend'
import type { Arg } from '../backend/desktop'
import type { PhotoRecord } from '../model/types'
import { failureText } from '../shared/failureText'

/** What the editor decides by when a call fails; the text stays the one the user reads. */
export type EditFailureKind = 'session-expired' | 'cancelled' | 'other'

const KINDS: readonly EditFailureKind[] = ['session-expired', 'cancelled', 'other']

export { failureText }

/** A failure's kind: the one the bridge hands over with it; the text is never read for it. */
export function failureKind(reason: unknown): EditFailureKind {
  const carried = (reason as { kind?: unknown } | null)?.kind
  return KINDS.includes(carried as EditFailureKind) ? (carried as EditFailureKind) : 'other'
}

export const useEditorStore = defineStore('editor', () => ({
  begin: (photoId: string) => backend.beginPhotoEdit(photoId),
  commit: (
    sessionId: string,
    document: Arg<'photo_edit_commit', 'document'>,
    interaction: Arg<'photo_edit_commit', 'interaction'>,
  ) => backend.commitPhotoEdit(sessionId, document, interaction) as Promise<PhotoRecord>,
  cancel: (sessionId: string) => backend.cancelPhotoEdit(sessionId),
  /** Ends a session nobody shows any more; a failure changes nothing the user sees. */
  abandon: (sessionId: string) =>
    backend.cancelPhotoEdit(sessionId).then(
      () => {},
      () => {},
    ),
  applyAuto: (sessionId: string, request: Arg<'photo_edit_apply_auto', 'request'>) =>
    backend.applyPhotoAuto(sessionId, request),
  exportEdited: (input: Arg<'photo_edit_export', 'input'>) => backend.exportPhotoEdit(input),
  cancelExport: (sessionId: string) => backend.cancelPhotoEditExport(sessionId),
  requestPreview: (sessionId: string, request: Arg<'photo_edit_request_preview', 'request'>) =>
    backend.requestPhotoEditPreview(sessionId, request),
  cancelPreview: (sessionId: string, generation: string) =>
    backend.cancelPhotoEditPreview(sessionId, generation).then(
      () => {},
      () => {},
    ),
  importMarkupImage: (sessionId: string) => backend.importPhotoMarkupImage(sessionId),
  saveGeneratedAsset: (sessionId: string, input: Arg<'photo_edit_save_generated_asset', 'input'>) =>
    backend.savePhotoEditGeneratedAsset(sessionId, input),
  requestQuickRemove: (sessionId: string, request: Arg<'photo_edit_quick_remove', 'request'>) =>
    backend.requestQuickRemove(sessionId, request),
  cancelQuickRemove: (sessionId: string, generation: string) => backend.cancelQuickRemove(sessionId, generation),
}))

export type EditorStore = ReturnType<typeof useEditorStore>

// What the editor hands to the panes and tools mounted inside it (the markup
// layers and Quick Remove): the session controller, the stage, and a way to add
// their own properties and listeners to the viewer stage while editing.
import { inject, onBeforeUnmount, reactive, type ComputedRef, type InjectionKey } from 'vue'
import type { EditorSession } from './useEditorSession'

/** The viewer stage's exposed handle (see ViewerStage's defineExpose). */
export interface EditorStageHandle {
  previewContext: () => {
    horizontalFov: number
    maximumTextureEdge: number
    viewportWidth: number
    viewportHeight: number
  }
  currentViewCenter: () => { ath: number; atv: number }
  screenToSphere: (x: number, y: number) => { ath: number; atv: number } | null
  viewportSize: () => { width: number; height: number }
  [key: string]: unknown
}

export interface EditorStageBindings {
  /** Extra properties of ViewerStage while editing (markups, strokes, tool…). */
  props?: Record<string, unknown>
  /** Listeners of ViewerStage events by event name ("markup-select", "removal-stroke-end"…). */
  listeners?: Record<string, (...args: never[]) => void>
}

export interface EditorContext {
  editor: EditorSession
  stage: () => EditorStageHandle | null
  /** Bindings by owner; each owner's computed bindings are merged onto the stage. */
  stageBindings: Map<string, ComputedRef<EditorStageBindings>>
}

export const EDITOR_CONTEXT: InjectionKey<EditorContext> = Symbol('photo-editor')

export function createEditorContext(editor: EditorSession, stage: () => EditorStageHandle | null): EditorContext {
  return { editor, stage, stageBindings: reactive(new Map()) as Map<string, ComputedRef<EditorStageBindings>> }
}

export function useEditorContext(): EditorContext {
  const context = inject(EDITOR_CONTEXT, null)
  if (!context) throw new Error('The photo editor is not open.')
  return context
}

/** Adds a pane's stage bindings for as long as the calling component is mounted. */
export function useEditorStageBindings(owner: string, bindings: ComputedRef<EditorStageBindings>) {
  const context = useEditorContext()
  context.stageBindings.set(owner, bindings)
  onBeforeUnmount(() => context.stageBindings.delete(owner))
}

/** All owners' bindings as one set of stage properties and listeners. */
export function mergedStageBindings(context: EditorContext) {
  const props: Record<string, unknown> = {}
  const listeners: Record<string, (...args: never[]) => void> = {}
  for (const bindings of context.stageBindings.values()) {
    Object.assign(props, bindings.value.props ?? {})
    for (const [name, handler] of Object.entries(bindings.value.listeners ?? {})) {
      const before = listeners[name]
      listeners[name] = before ? (...args: never[]) => (before(...args), handler(...args)) : handler
    }
  }
  return { props, listeners }
}

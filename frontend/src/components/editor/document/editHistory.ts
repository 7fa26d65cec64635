// Two undo holders: the tone panel's draft with its slider gestures, and the
// editor's whole document. A gesture (one drag) becomes one undo step, and a
// gesture that ends where it began leaves none.
import {
  applySectionIntensity,
  cloneDraft,
  cloneEditDocument,
  documentsEqual,
  draftsEqual,
  HISTORY_DEPTH,
  normalizeDraft,
  normalizeEditDocument,
  type MasterSection,
  type PhotoEditDocument,
  type PhotoEditDraft,
} from './editDocument'

const pushBounded = <T>(list: T[], value: T) => {
  list.push(value)
  if (list.length > HISTORY_DEPTH) list.splice(0, list.length - HISTORY_DEPTH)
}

export class ToneHistory {
  readonly baseline: PhotoEditDraft
  current: PhotoEditDraft
  gestureStart: PhotoEditDraft | null = null

  constructor(draftOrAdjustments: PhotoEditDraft | Record<string, number>, autoApplied = false) {
    const given = draftOrAdjustments as Partial<PhotoEditDraft>
    this.baseline = given.adjustments
      ? normalizeDraft(given)
      : normalizeDraft({ adjustments: draftOrAdjustments, autoApplied })
    this.current = cloneDraft(this.baseline)
  }

  state(): PhotoEditDraft {
    return cloneDraft(this.current)
  }

  beginGesture() {
    if (!this.gestureStart) this.gestureStart = cloneDraft(this.current)
  }

  updateDraft(draft: PhotoEditDraft): PhotoEditDraft {
    const next = normalizeDraft(draft)
    if (!draftsEqual(next, this.current)) this.current = next
    return this.state()
  }

  updateSectionIntensity(section: MasterSection, value: number): PhotoEditDraft {
    return this.updateDraft(applySectionIntensity(this.current, section, value, this.gestureStart ?? this.current))
  }

  /** Whether the gesture that just ended changed the draft. */
  commitGesture(): boolean {
    const start = this.gestureStart
    if (!start) return false
    this.gestureStart = null
    return !draftsEqual(start, this.current)
  }

  replaceDraft(draft: PhotoEditDraft): PhotoEditDraft {
    this.commitGesture()
    return this.updateDraft(draft)
  }
}

export class EditDocumentHistory {
  readonly baseline: PhotoEditDocument
  current: PhotoEditDocument
  readonly past: PhotoEditDocument[] = []
  readonly future: PhotoEditDocument[] = []
  gestureStart: PhotoEditDocument | null = null

  constructor(document: PhotoEditDocument) {
    this.baseline = normalizeEditDocument(document)
    this.current = cloneEditDocument(this.baseline)
  }

  state(): PhotoEditDocument {
    return cloneEditDocument(this.current)
  }

  canUndo(): boolean {
    return this.past.length > 0 || (this.gestureStart !== null && !documentsEqual(this.gestureStart, this.current))
  }

  canRedo(): boolean {
    return this.future.length > 0
  }

  isDirty(): boolean {
    return !documentsEqual(this.current, this.baseline)
  }

  beginGesture() {
    if (!this.gestureStart) this.gestureStart = cloneEditDocument(this.current)
  }

  update(document: PhotoEditDocument): PhotoEditDocument {
    const next = normalizeEditDocument(document)
    if (documentsEqual(next, this.current)) return this.state()
    if (!this.gestureStart) {
      pushBounded(this.past, cloneEditDocument(this.current))
      this.future.length = 0
    }
    this.current = next
    return this.state()
  }

  commitGesture(): boolean {
    const start = this.gestureStart
    if (!start) return false
    this.gestureStart = null
    if (documentsEqual(start, this.current)) return false
    pushBounded(this.past, start)
    this.future.length = 0
    return true
  }

  undo(): PhotoEditDocument | null {
    this.commitGesture()
    return this.step(this.past, this.future)
  }

  redo(): PhotoEditDocument | null {
    this.commitGesture()
    return this.step(this.future, this.past)
  }

  private step(from: PhotoEditDocument[], to: PhotoEditDocument[]): PhotoEditDocument | null {
    const target = from.pop()
    if (!target) return null
    pushBounded(to, cloneEditDocument(this.current))
    this.current = target
    return this.state()
  }
}

// In-app mobile browsers swallow taps or take drags over; this keeps drags ours and taps working.

const EDGE_ZONE = 16
const TAP_SLOP = 6
const SWALLOW_MS = 800

interface PostEventHost {
  TelegramWebviewProxy?: { postEvent(name: string, payload: string): void }
}

function isIosInAppView(): boolean {
  if (typeof navigator === 'undefined' || typeof window === 'undefined') return false
  const ua = navigator.userAgent
  const standalone = (navigator as unknown as { standalone?: boolean }).standalone === true
  const gestures = 'ongesturestart' in window
  const inApp = !ua.includes('Safari/') || /FBAN\/|FBAV\/|Instagram/.test(ua)
  return (navigator.maxTouchPoints ?? 0) > 0 && !standalone && gestures && inApp
}

function editableAt(x: number, y: number): HTMLElement | null {
  const el = document.elementFromPoint(x, y) as HTMLElement | null
  return el?.closest('input, textarea, select, [contenteditable]') as HTMLElement | null
}

export class TouchClickGuard {
  private readonly ios = isIosInAppView()
  private touch: { id: number; x: number; y: number; moved: number; firstPrevented: boolean; fingers: number } | null =
    null
  private firstMoveSeen = false
  private synthesisedAt = -Infinity
  private readonly onTouchMove = (e: TouchEvent) => {
    if (this.firstMoveSeen || !this.touch) return
    this.firstMoveSeen = true
    const proxy = (window as unknown as PostEventHost).TelegramWebviewProxy
    if (proxy) {
      proxy.postEvent('cancellingTouch', '{}')
      if (e.cancelable) e.preventDefault()
      this.touch.firstPrevented = true
    } else if (this.ios && e.cancelable) {
      e.preventDefault()
      this.touch.firstPrevented = true
    }
  }
  private readonly onClick = (e: MouseEvent) => {
    if (e.isTrusted && performance.now() - this.synthesisedAt < SWALLOW_MS) {
      e.stopPropagation()
      e.preventDefault()
    }
  }

  constructor(private readonly element: HTMLElement) {
    element.addEventListener('touchmove', this.onTouchMove, { passive: false })
    element.addEventListener('click', this.onClick, true)
  }

  press(e: PointerEvent, _onContent: boolean): void {
    if (e.clientX < EDGE_ZONE) {
      this.touch = null
      return
    }
    if (this.touch) {
      // a second finger cancels the synthesised click
      this.touch.fingers++
      return
    }
    this.touch = { id: e.pointerId, x: e.clientX, y: e.clientY, moved: 0, firstPrevented: false, fingers: 1 }
    this.firstMoveSeen = false
  }

  move(e: PointerEvent): void {
    const t = this.touch
    if (!t || t.id !== e.pointerId) return
    t.moved = Math.max(t.moved, Math.hypot(e.clientX - t.x, e.clientY - t.y))
  }

  release(e: PointerEvent): void {
    const t = this.touch
    if (!t || t.id !== e.pointerId) return
    this.touch = null
    if (!this.ios || t.fingers > 1 || t.moved > TAP_SLOP || !t.firstPrevented) return
    const editable = editableAt(e.clientX, e.clientY)
    if (editable) editable.focus()
    else if (
      document.activeElement instanceof HTMLElement &&
      document.activeElement.closest('input, textarea, [contenteditable]')
    )
      document.activeElement.blur()
    const target = document.elementFromPoint(e.clientX, e.clientY) ?? this.element
    this.synthesisedAt = performance.now()
    target.dispatchEvent(
      new MouseEvent('click', { bubbles: true, cancelable: true, clientX: e.clientX, clientY: e.clientY }),
    )
  }

  dispose(): void {
    this.element.removeEventListener('touchmove', this.onTouchMove)
    this.element.removeEventListener('click', this.onClick, true)
  }
}

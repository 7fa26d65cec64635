// Two stages laid over each other: the front one shows the slide while the back one opens the
// next photo, so a slide changes only once its photo is drawn, and the one on screen is never
// covered by a loading notice. The new front fades in over the old, which stays as it is until
// the fade has ended and is only then given the next photo.
import { nextTick, reactive, ref } from 'vue'
import type { PhotoRecord } from '../../model/types'
import type ViewerStage from '../stage/ViewerStage.vue'

export type SlideStage = InstanceType<typeof ViewerStage>

const WAIT_MS = 10000

interface Slot {
  photo: PhotoRecord | null
  /** The slide this stage holds (or is opening), -1 for none. */
  index: number
  /** Settles once the slot's photo is drawn: true when it is still the slide asked. */
  opened: Promise<boolean> | null
}

export function useSlideStages(photos: () => readonly PhotoRecord[], fadeMs: () => number) {
  const slots = reactive<Slot[]>([
    { photo: null, index: -1, opened: null },
    { photo: null, index: -1, opened: null },
  ])
  const stages: (SlideStage | null)[] = [null, null]
  const front = ref(0)
  // The stage that was in front, kept visible under the new one while it fades in.
  const leaving = ref<number | null>(null)
  let leavingTimer: ReturnType<typeof setTimeout> | null = null
  let fadeEnded: Promise<void> = Promise.resolve()

  const back = () => 1 - front.value
  const frontStage = () => stages[front.value]
  const setStage = (k: number) => (stage: unknown) => {
    stages[k] = (stage as SlideStage | null) ?? null
  }

  async function open(k: number, index: number): Promise<boolean> {
    await fadeEnded
    if (slots[k].index !== index) return false
    slots[k].photo = photos()[index] ?? null
    await nextTick()
    const stage = stages[k]
    if (!stage) return false
    await stage.showPhoto({ blendSeconds: 0 })
    if (stage.status === 'fallback') await stage.whenFallbackSettled(WAIT_MS)
    else await stage.whenDrawn(WAIT_MS)
    return slots[k].index === index
  }

  /** Opens slide `index` on the back stage, unless it holds it already. */
  function prepare(index: number): Promise<boolean> {
    const k = back()
    const slot = slots[k]
    if (slot.index === index && slot.opened) return slot.opened
    slot.index = index
    slot.opened = open(k, index)
    return slot.opened
  }

  /** Brings the back stage to the front; the old front leaves once the fade has ended. */
  function flip() {
    if (leavingTimer) clearTimeout(leavingTimer)
    frontStage()?.setRotation(null)
    leaving.value = front.value
    front.value = back()
    let ended!: () => void
    fadeEnded = new Promise((resolve) => (ended = resolve))
    leavingTimer = setTimeout(() => {
      leavingTimer = null
      leaving.value = null
      ended()
    }, fadeMs())
  }

  function stop() {
    if (leavingTimer) clearTimeout(leavingTimer)
    leavingTimer = null
  }

  return { slots, front, leaving, frontStage, setStage, prepare, flip, stop }
}

// The master sliders' filmstrips: the session's five-frame strip of a section while it loads,
// or frames of the photo filtered to the strip's intensities once a strip has failed.
import { ref } from 'vue'
import type { MasterSection } from '../document/editDocument'
import type { PhotoEditSessionState } from '../session/editorTypes'

export const FRAME_INTENSITIES = [-100, -50, 0, 50, 100]

export function frameFilter(section: MasterSection, intensity: number) {
  const t = intensity / 100
  return section === 'light'
    ? `brightness(${1 + 0.28 * t}) contrast(${1 + 0.06 * t})`
    : `saturate(${Math.max(0.12, 1 + 0.82 * t)})`
}

export function useFilmstrips(session: () => PhotoEditSessionState) {
  const failed = ref(new Set<string>())
  let urls: Record<string, string | undefined> = {}

  function filmstripOf(section: MasterSection): string | null {
    const strip = session().sectionModels?.[section]?.filmstrip
    if (!strip?.url || strip.frameCount !== 5 || failed.value.has(section)) return null
    return strip.url
  }

  function markFailed(section: MasterSection) {
    failed.value = new Set([...failed.value, section])
  }

  /** A strip whose address changed is tried again. */
  function refresh(models: NonNullable<PhotoEditSessionState['sectionModels']>) {
    const next = new Set(failed.value)
    for (const id of Object.keys(models)) {
      const url = models[id]?.filmstrip?.url
      if (url !== urls[id]) next.delete(id)
      urls[id] = url
    }
    failed.value = next
  }

  function clear() {
    failed.value = new Set()
    urls = {}
  }

  return { filmstripOf, markFailed, refresh, clear }
}

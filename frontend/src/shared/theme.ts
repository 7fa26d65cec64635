import { computed, ref, watch, type ComputedRef, type Ref } from 'vue'
import type { ResolvedTheme, ThemePreference } from '../model/types'

export const THEME_STORAGE_KEY = 'lumivora-theme-preference'
export const WINDOW_COLOURS: Record<ResolvedTheme, string> = { light: '#f2f5f1', dark: '#18211d' }
const DARK_QUERY = '(prefers-color-scheme: dark)'

export function normalizeTheme(value: unknown): ThemePreference {
  return value === 'light' || value === 'dark' || value === 'system' ? value : 'system'
}

export function readStoredThemePreference(): ThemePreference {
  try {
    return normalizeTheme(window.localStorage.getItem(THEME_STORAGE_KEY))
  } catch {
    return 'system'
  }
}

export interface ThemeController {
  resolved: ComputedRef<ResolvedTheme>
  start(): void
  stop(): void
}

function applyTheme(preference: ThemePreference, resolved: ResolvedTheme): void {
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, preference)
  } catch {
    // A page without storage still shows the chosen theme.
  }
  const root = document.documentElement
  root.setAttribute('data-theme', preference)
  root.style.colorScheme = resolved
  document.querySelector('meta[name="theme-color"]')?.setAttribute('content', WINDOW_COLOURS[resolved])
}

/** Keeps the document's theme attributes and the stored preference in step with `preference`. */
export function createThemeController(preference: Ref<ThemePreference>): ThemeController {
  const media = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null
  const systemTheme = ref<ResolvedTheme>(media?.matches ? 'dark' : 'light')
  const resolved = computed<ResolvedTheme>(() => {
    const chosen = normalizeTheme(preference.value)
    return chosen === 'system' ? systemTheme.value : chosen
  })
  const onChange = (event: MediaQueryListEvent | MediaQueryList) => {
    systemTheme.value = event.matches ? 'dark' : 'light'
  }
  let listening = false

  watch([() => normalizeTheme(preference.value), resolved], ([chosen, theme]) => applyTheme(chosen, theme), {
    immediate: true,
    flush: 'sync',
  })

  return {
    resolved,
    start() {
      if (listening || !media) return
      listening = true
      onChange(media)
      if (typeof media.addEventListener === 'function') media.addEventListener('change', onChange)
      else media.addListener(onChange)
    },
    stop() {
      if (!listening || !media) return
      listening = false
      if (typeof media.removeEventListener === 'function') media.removeEventListener('change', onChange)
      else media.removeListener(onChange)
    },
  }
}

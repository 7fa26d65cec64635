import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import type { ThemePreference } from '../model/types'
import { createThemeController, THEME_STORAGE_KEY } from './theme'

import bootstrap from '../../public/theme-bootstrap.js?raw'

/** A controllable "(prefers-color-scheme: dark)" query. */
function fakeSystem(dark: boolean) {
  const listeners = new Set<(event: { matches: boolean }) => void>()
  const media = {
    matches: dark,
    addEventListener: (_type: string, listener: (event: { matches: boolean }) => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: (event: { matches: boolean }) => void) => listeners.delete(listener),
  }
  window.matchMedia = (() => media) as unknown as typeof window.matchMedia
  return {
    listeners,
    set(next: boolean) {
      media.matches = next
      for (const listener of listeners) listener({ matches: next })
    },
  }
}

function documentTheme() {
  const root = document.documentElement
  return {
    dataTheme: root.getAttribute('data-theme'),
    colorScheme: root.style.colorScheme,
    themeColor: document.querySelector('meta[name="theme-color"]')?.getAttribute('content') ?? null,
  }
}

beforeEach(() => {
  document.head.innerHTML = '<meta name="theme-color" content="#f2f5f1">'
  document.documentElement.removeAttribute('data-theme')
  document.documentElement.style.colorScheme = ''
  localStorage.clear()
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('theme bootstrap', () => {
  it.each([
    ['stored dark on a light system', 'dark', false, { dataTheme: 'dark', colorScheme: 'dark', themeColor: '#18211d' }],
    [
      'stored system on a dark system',
      'system',
      true,
      { dataTheme: 'system', colorScheme: 'dark', themeColor: '#18211d' },
    ],
    [
      'stored light on a dark system',
      'light',
      true,
      { dataTheme: 'light', colorScheme: 'light', themeColor: '#f2f5f1' },
    ],
    [
      'other letter case counts as system',
      'Dark',
      false,
      { dataTheme: 'system', colorScheme: 'light', themeColor: '#f2f5f1' },
    ],
    [
      'nothing stored on a dark system',
      null,
      true,
      { dataTheme: 'system', colorScheme: 'dark', themeColor: '#18211d' },
    ],
  ])('%s', (_name, stored, systemDark, expected) => {
    if (stored !== null) localStorage.setItem(THEME_STORAGE_KEY, stored)
    fakeSystem(systemDark)
    window.eval(bootstrap)
    expect(documentTheme()).toEqual(expected)
  })

  it('keeps following the system when storage cannot be read, and without the meta element', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError')
    })
    document.head.innerHTML = ''
    fakeSystem(true)
    expect(() => window.eval(bootstrap)).not.toThrow()
    expect(documentTheme()).toEqual({ dataTheme: 'system', colorScheme: 'dark', themeColor: null })
  })
})

describe('theme controller', () => {
  it('applies and stores the preference at once and on every change', async () => {
    fakeSystem(false)
    const preference = ref<ThemePreference>('dark')
    const controller = createThemeController(preference)
    expect(documentTheme()).toEqual({ dataTheme: 'dark', colorScheme: 'dark', themeColor: '#18211d' })
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('dark')

    preference.value = 'light'
    await nextTick()
    expect(documentTheme()).toEqual({ dataTheme: 'light', colorScheme: 'light', themeColor: '#f2f5f1' })
    expect(controller.resolved.value).toBe('light')
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('light')
  })

  it('follows the system while the preference is system, only between start and stop', async () => {
    const system = fakeSystem(false)
    const preference = ref<ThemePreference>('system')
    const controller = createThemeController(preference)
    controller.start()
    controller.start()
    expect(system.listeners.size).toBe(1)

    system.set(true)
    await nextTick()
    expect(documentTheme()).toEqual({ dataTheme: 'system', colorScheme: 'dark', themeColor: '#18211d' })

    controller.stop()
    expect(system.listeners.size).toBe(0)
  })

  it('treats an unknown preference as system and ignores storage that refuses writes', () => {
    fakeSystem(true)
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError')
    })
    const preference = ref('sepia' as ThemePreference)
    expect(() => createThemeController(preference)).not.toThrow()
    expect(documentTheme()).toEqual({ dataTheme: 'system', colorScheme: 'dark', themeColor: '#18211d' })
  })
})

import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { useChromeTimer, useFullscreen } from './windowChrome'

// The window the screen is handed: it keeps its state and records what it was asked.
const windowState = { fullscreen: false, calls: [] as boolean[] }
const shell = {
  getFullscreen: async () => windowState.fullscreen,
  setFullscreen: async (on: boolean) => {
    windowState.calls.push(on)
    windowState.fullscreen = on
  },
  subscribe: async () => () => undefined,
}

function mounted<T>(setup: () => T): { value: T; unmount: () => void } {
  let value!: T
  const wrapper = mount(defineComponent({ setup: () => ((value = setup()), () => h('div')) }))
  return { value, unmount: () => wrapper.unmount() }
}

describe('chrome hide timer', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('hides a while after the pointer, unless the keys drive, a hold is asked or the screen says no', () => {
    let playing = true
    let panel = false
    const { value: chrome, unmount } = mounted(() =>
      useChromeTimer({ hideAfterMs: 1000, mayHide: () => playing, keepsShown: () => panel }),
    )
    chrome.onPointer()
    vi.advanceTimersByTime(999)
    expect(chrome.visible.value).toBe(true)
    vi.advanceTimersByTime(1)
    expect(chrome.visible.value).toBe(false)

    chrome.onKey()
    vi.advanceTimersByTime(5000)
    expect(chrome.visible.value).toBe(true)
    chrome.show()
    vi.advanceTimersByTime(5000)
    expect(chrome.visible.value).toBe(true)

    chrome.onPointer()
    playing = false
    vi.advanceTimersByTime(1000)
    expect(chrome.visible.value).toBe(true)

    playing = true
    chrome.show(true)
    vi.advanceTimersByTime(1000)
    expect(chrome.visible.value).toBe(true)

    panel = true
    chrome.show()
    vi.advanceTimersByTime(1000)
    expect(chrome.visible.value).toBe(true)

    panel = false
    chrome.show()
    unmount()
    vi.advanceTimersByTime(1000)
    expect(chrome.visible.value).toBe(true)
  })
})

describe('full screen', () => {
  beforeEach(() => {
    windowState.calls = []
  })

  it.each([
    { started: false, toggles: 1, calls: [true, false] },
    { started: true, toggles: 2, calls: [false, true] },
  ])(
    'a screen that leaves full screen when it goes gives back only what it changed (started $started)',
    async ({ started, toggles, calls }) => {
      windowState.fullscreen = started
      const { value, unmount } = mounted(() => useFullscreen(shell, { leaveOnUnmount: true }))
      await vi.waitFor(() => expect(value.fullscreen.value).toBe(started))
      for (let i = 0; i < toggles; i++) await value.toggleFullscreen()
      unmount()
      expect(windowState.calls).toEqual(calls)
    },
  )
})

import { mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, shallowRef } from 'vue'
import type { PhotoRecord } from '../model/types'
import { needsPoster, posterSize, posterTime, usePosterFrames } from './posterFrames'
import { partial } from '../backend/testing/records'

describe('the poster frame of a video', () => {
  it.each([
    [10, 1],
    [2.5, 1],
    [2, 1],
    [1.5, 0.75],
    [0, 0],
    [NaN, 0],
    [Infinity, 0],
  ])('a clip of %s s is sampled at %s s', (duration, at) => expect(posterTime(duration)).toBe(at))

  it.each([
    [3840, 1920, 512, 256],
    [1080, 1920, 288, 512],
    [320, 240, 320, 240],
    [5000, 3, 512, 1],
  ])('%s × %s is drawn at %s × %s', (w, h, pw, ph) => expect(posterSize(w, h)).toEqual({ width: pw, height: ph }))
})

const video = (id: string, more: Partial<PhotoRecord> = {}): PhotoRecord =>
  partial<PhotoRecord>({
    id,
    rootId: 'r',
    fileName: `${id}.mp4`,
    kind: 'standard',
    mediaKind: 'video',
    format: 'mp4',
    sourceUrl: `http://lumivora-video.localhost/${id}`,
    fingerprint: 'f1',
    isAvailable: true,
    ...more,
  })

describe('which library items get a poster', () => {
  it.each([
    ['a video without a thumbnail', video('a'), true],
    ['a photo', video('a', { mediaKind: 'photo' }), false],
    ['a video with a thumbnail', video('a', { thumbnailUrl: 'x' }), false],
    ['an unavailable video', video('a', { isAvailable: false }), false],
    ['a camera recording (insv)', video('a', { format: 'insv' }), false],
    ['a camera recording (OSV)', video('a', { format: 'OSV' }), false],
    ['a video without a source', video('a', { sourceUrl: undefined }), false],
    ['a video already tried', video('a'), false, new Set(['a:f1'])],
    ['a video tried under another fingerprint', video('a'), true, new Set(['a:f0'])],
  ])('%s', (_, item, wanted, tried = new Set<string>()) => expect(needsPoster(item, tried)).toBe(wanted))
})

describe('the poster pass of a screen', () => {
  function screen(items: PhotoRecord[], fail: Set<string>) {
    const list = shallowRef(items)
    const grabbed: string[] = []
    const saved: string[] = []
    const Host = defineComponent({
      setup() {
        usePosterFrames({
          items: () => list.value,
          grab: async (url) => {
            grabbed.push(url.split('/').pop()!)
            if (fail.has(url.split('/').pop()!)) throw new Error('The video has no picture.')
            return new Uint8Array([0xff, 0xd8, 0xff])
          },
          save: async (id, fingerprint) => {
            saved.push(`${id}:${fingerprint}`)
            return `thumb/${id}/${fingerprint}`
          },
          replace: (item) => {
            list.value = list.value.map((entry) => (entry.id === item.id ? item : entry))
          },
        })
        return () => h('div')
      },
    })
    const wrapper = mount(Host)
    return { wrapper, list, grabbed, saved }
  }

  it('draws each missing poster once, keeps going past a failure and tries again for a new fingerprint', async () => {
    const failing = new Set(['b'])
    const s = screen([video('a'), video('b'), video('c', { format: 'insv' }), video('d')], failing)
    await vi.waitFor(() => expect(s.list.value[3].thumbnailUrl).toBe('thumb/d/f1'))
    expect(s.grabbed).toEqual(['a', 'b', 'd'])
    expect(s.saved).toEqual(['a:f1', 'd:f1'])
    expect(s.list.value.map((item) => item.thumbnailUrl)).toEqual(['thumb/a/f1', undefined, undefined, 'thumb/d/f1'])

    // A changed list starts a pass again: the failed video stays skipped until its file changes.
    s.list.value = s.list.value.map((item) => (item.id === 'b' ? { ...item } : item))
    await nextTick()
    failing.clear()
    s.list.value = s.list.value.map((item) => (item.id === 'b' ? { ...item, fingerprint: 'f2' } : item))
    await nextTick()
    await vi.waitFor(() => expect(s.list.value[1].thumbnailUrl).toBe('thumb/b/f2'))
    expect(s.grabbed).toEqual(['a', 'b', 'd', 'b'])
    expect(s.saved.at(-1)).toBe('b:f2')
    s.wrapper.unmount()
  })
})

import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'

const closed = vi.hoisted(() => [] as string[])
vi.mock('../backend', () => ({
  backend: { closeVideo: async (id: string) => void closed.push(id), getFullscreen: async () => false },
}))
vi.mock('../app/router', () => ({ router: { push: vi.fn() } }))

const { default: VideoViewerView } = await import('./VideoViewerView.vue')

describe('video viewer', () => {
  it('closes the native session when left, also when the page no longer holds it', async () => {
    setActivePinia(createPinia())
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: '/video/:sessionId', name: 'video', component: VideoViewerView }],
    })
    await router.push('/video/0f8fad5b-d9cb-469f-a165-70867728950e')
    const wrapper = mount(VideoViewerView, { global: { plugins: [router] } })
    expect(wrapper.text()).toContain('This video is no longer open')
    wrapper.unmount()
    expect(closed).toEqual(['0f8fad5b-d9cb-469f-a165-70867728950e'])
  })
})

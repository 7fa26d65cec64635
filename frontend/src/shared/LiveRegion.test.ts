import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import LiveRegion from './LiveRegion.vue'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

async function region() {
  const Empty = { template: '<div />' }
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/library', component: Empty },
      { path: '/video', component: Empty },
    ],
  })
  await router.push('/library')
  const wrapper = mount(LiveRegion, { props: { text: '' }, global: { plugins: [router] } })
  return { wrapper, router }
}

describe('LiveRegion', () => {
  it('says a text for its moment, and a new screen ends it after its first second', async () => {
    const { wrapper, router } = await region()
    await wrapper.setProps({ text: 'Batch export started for 1 photo.' })
    expect(wrapper.text()).toBe('Batch export started for 1 photo.')
    vi.advanceTimersByTime(5900)
    await nextTick()
    expect(wrapper.text()).toBe('Batch export started for 1 photo.')
    vi.advanceTimersByTime(200)
    await nextTick()
    expect(wrapper.text()).toBe('')

    // Said just before the screen changes: it still gets its first second.
    await wrapper.setProps({ text: 'Photo opened.' })
    await router.push('/video')
    await nextTick()
    expect(wrapper.text()).toBe('Photo opened.')
    vi.advanceTimersByTime(1000)
    await nextTick()
    expect(wrapper.text()).toBe('')
  })
})

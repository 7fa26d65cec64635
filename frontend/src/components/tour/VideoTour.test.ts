import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { describe, expect, it } from 'vitest'
import type { TourFindResult } from './tourDraft'
import { tourImage, tourStop } from './tourTestData'
import { useTourBuilder, type TourBackend } from './useTourBuilder'
import VideoTour from './VideoTour.vue'

// The tour layer over a session whose native side answers from memory; the preview's WebGL
// stage and the publish dialog's network road are replaced by their outward behaviour.
const stop = (index: number, row: number) => tourStop(index, row)
const image = tourImage
const FOUND: TourFindResult = {
  tourId: '',
  durationSeconds: 8,
  frameRate: 30,
  rowTimes: Array.from({ length: 240 }, (_, i) => i / 30),
  path: [],
  noWalk: false,
  picked: { density: 3, stops: [stop(0, 0), stop(1, 120)], links: [{ from: 0, to: 1, kind: 'walk' }] },
  scenes: [image(0), image(120)],
}
const api: TourBackend = {
  findTourScenes: async () => FOUND,
  cancelTourScenes: async () => null,
  pickTourScenes: async () => FOUND.picked,
  renderTourScenes: async () => [],
  saveTourPhotos: async () => null,
  discardTour: async () => null,
  revealSnapshot: async () => null,
  subscribe: async () => () => {},
}
const PublishDialog = defineComponent({
  props: { publishedUrl: { type: String, default: undefined } },
  emits: ['published', 'close'],
  setup:
    (props, { emit }) =>
    () =>
      h('div', { role: 'dialog', 'data-link': props.publishedUrl ?? '' }, [
        h('button', { class: 'finish', onClick: () => emit('published', 'https://lumivora.app/t/1') }, 'finish'),
        h('button', { class: 'done', onClick: () => emit('close') }, 'Done'),
      ]),
})

describe('publishing from the tour preview', () => {
  it('says the tour is published, and a changed tour is published afresh', async () => {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: '/', component: { render: () => null } }],
    })
    const builder = useTourBuilder(api, 'session', () => 'hall walk')
    builder.openPanel()
    await builder.find()
    builder.preview()
    const wrapper = mount(VideoTour, {
      props: { builder, revealLabel: 'Show' },
      global: {
        plugins: [router],
        stubs: { TourPreviewStage: true, TourWalkMap: true, TourPublishDialog: PublishDialog },
      },
    })
    const publish = () => wrapper.findAll('.tour-tools button').find((b) => /^Publish/.test(b.text()))!
    expect(publish().text()).toBe('Publish…')

    await publish().trigger('click')
    expect(wrapper.get('[role=dialog]').attributes('data-link')).toBe('')
    await wrapper.get('.finish').trigger('click')
    await wrapper.get('.done').trigger('click')
    expect(wrapper.emitted('announce')).toEqual([['Your tour is published.']])
    expect(publish().text()).toBe('Published')

    // Reopened unchanged, it shows the link; after a rename the next publish starts from the beginning.
    await publish().trigger('click')
    expect(wrapper.get('[role=dialog]').attributes('data-link')).toBe('https://lumivora.app/t/1')
    await wrapper.get('.done').trigger('click')
    builder.rename(builder.scenes.value[0].id, 'Hall')
    await nextTick()
    expect(publish().text()).toBe('Publish…')
    expect(builder.state.published).toBe(false)
    await publish().trigger('click')
    expect(wrapper.get('[role=dialog]').attributes('data-link')).toBe('')

    // While the scenes are being made the button waits and says why.
    builder.state.busy = 'Making the scene…'
    await wrapper.get('.done').trigger('click')
    expect(publish().attributes('disabled')).toBeDefined()
    wrapper.unmount()
  })
})

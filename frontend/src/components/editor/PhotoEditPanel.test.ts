import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { newEditDocument, type PhotoEditDraft } from './document/editDocument'
import type { PhotoEditSessionState } from './session/editorTypes'
import PhotoEditPanel from './PhotoEditPanel.vue'

const SESSION: PhotoEditSessionState = {
  id: '0f8fad5b-d9cb-469f-a165-70867728950e',
  revision: 1,
  previewUrl: 'http://lumivora-photo.localhost/preview/a',
  originalPreviewUrl: 'http://lumivora-photo.localhost/original/a',
  sectionModels: {},
}

function mountPanel(session: Partial<PhotoEditSessionState> = {}, props: Record<string, unknown> = {}) {
  return mount(PhotoEditPanel, {
    props: {
      session: { ...SESSION, ...session },
      document: newEditDocument(),
      activeTool: 'adjust',
      documentCanUndo: false,
      documentCanRedo: false,
      documentDirty: false,
      ...props,
    },
    attachTo: document.body,
  })
}

type Emitted = Record<string, unknown[][]>
const drafts = (emitted: Emitted, name: string) => (emitted[name] ?? []).map(([draft]) => draft as PhotoEditDraft)

async function openOptions(wrapper: ReturnType<typeof mountPanel>) {
  await wrapper.findAll('button.options-toggle')[0].trigger('click')
}

describe('tone panel gestures', () => {
  it('reports every step of a drag and settles once when the drag ends', async () => {
    const wrapper = mountPanel()
    await openOptions(wrapper)
    const slider = wrapper.find('input[name="edit-exposure"]')
    await slider.trigger('pointerdown')
    for (const value of ['0.3', '0.8', '1.25']) {
      ;(slider.element as HTMLInputElement).value = value
      await slider.trigger('input')
    }
    await slider.trigger('pointerup')
    await slider.trigger('change')
    const emitted = wrapper.emitted() as Emitted
    expect(drafts(emitted, 'change').map((d) => d.adjustments.exposure)).toEqual([0.3, 0.8, 1.25])
    expect(drafts(emitted, 'settled').map((d) => d.adjustments.exposure)).toEqual([1.25])
    expect(emitted['gesture-start']).toHaveLength(1)
    expect(wrapper.text()).toContain('+1.25')
    wrapper.unmount()
  })

  it('does not settle a press that moved nothing, nor a cancelled drag that changed nothing', async () => {
    const wrapper = mountPanel()
    await openOptions(wrapper)
    const slider = wrapper.find('input[name="edit-contrast"]')
    await slider.trigger('pointerdown')
    await slider.trigger('pointerup')
    await slider.trigger('change')
    await slider.trigger('pointerdown')
    await slider.trigger('pointercancel')
    expect((wrapper.emitted() as Emitted).settled).toBeUndefined()
    wrapper.unmount()
  })

  it('moves the light master along its anchor curve and shows the section values', async () => {
    const wrapper = mountPanel()
    await openOptions(wrapper)
    const master = wrapper.find('input[name="edit-master-light"]')
    await master.trigger('pointerdown')
    ;(master.element as HTMLInputElement).value = '50'
    await master.trigger('input')
    const [draft] = drafts(wrapper.emitted() as Emitted, 'change')
    expect(draft.sectionIntensities.light).toBe(50)
    expect(draft.adjustments).toMatchObject({
      brilliance: 28,
      exposure: 0.18,
      highlights: -20,
      shadows: 24,
      brightness: 10,
      contrast: 8,
      blackPoint: 4,
    })
    const value = (key: string) => (wrapper.find(`input[name="edit-${key}"]`).element as HTMLInputElement).value
    expect([value('brilliance'), value('exposure'), value('highlights')]).toEqual(['28', '0.18', '-20'])
    expect(wrapper.text()).toContain('+0.18')
    wrapper.unmount()
  })
})

describe('tone panel pictures and onboarding', () => {
  it('shows a five-frame filmstrip, else five filtered frames of the preview', () => {
    const strip = (frameCount: number) => ({ light: { filmstrip: { url: 'http://x/strip', frameCount } } })
    const good = mountPanel({ sectionModels: strip(5) })
    expect(good.findAll('.filmstrip-strip')).toHaveLength(1)
    // The editor hears of the strip picture, which counts as loading until it answers.
    const shown = (good.emitted() as Emitted)['filmstrip-shown']?.map(([image]) => image)
    expect(shown?.[0]).toBe(good.find('.filmstrip-strip').element)
    good.unmount()
    const odd = mountPanel({ sectionModels: strip(4) })
    const light = odd.findAll('.filmstrip')[0]
    expect(light.findAll('.filmstrip-strip')).toHaveLength(0)
    const frames = light.findAll('.filmstrip-frame')
    expect(frames.map((f) => f.attributes('src'))).toEqual(Array(5).fill(SESSION.previewUrl))
    expect(frames[0].attributes('style')).toContain('brightness(0.72)')
    odd.unmount()
    // Frames 50 pixels wide decode the photo's small picture, not a session picture at full size.
    const small = mountPanel({ sectionModels: strip(4) }, { thumbnailUrl: 'http://x/thumb' })
    expect(small.findAll('.filmstrip-frame').map((f) => f.attributes('src'))).toEqual(Array(10).fill('http://x/thumb'))
    small.unmount()
  })

  it('offers Auto first on a first edit, but not on an edited photo nor in the Markup tool', () => {
    const cases: [Partial<PhotoEditSessionState>, string, boolean][] = [
      [{ revision: 0 }, 'adjust', true],
      [{ revision: 2 }, 'adjust', false],
      [{ revision: 0 }, 'markup', false],
    ]
    for (const [session, tool, shown] of cases) {
      const wrapper = mountPanel(session, { activeTool: tool })
      expect(wrapper.text().includes('Start with Auto?'), `${JSON.stringify(session)} ${tool}`).toBe(shown)
      wrapper.unmount()
    }
  })

  it('disables Auto while the session would not take it, so that no click is lost', async () => {
    const wrapper = mountPanel({ revision: 2 }, { autoAllowed: false })
    const button = wrapper.find('button.auto-button')
    expect(button.attributes('disabled')).toBeDefined()
    await button.trigger('click')
    expect((wrapper.emitted() as Emitted).auto).toBeUndefined()
    await wrapper.setProps({ autoAllowed: true })
    await button.trigger('click')
    expect((wrapper.emitted() as Emitted).auto).toHaveLength(1)
    wrapper.unmount()
  })

  it('follows the document when the editor undoes', async () => {
    const wrapper = mountPanel()
    await openOptions(wrapper)
    const doc = newEditDocument()
    doc.tone.adjustments.exposure = 0.5
    await wrapper.setProps({ document: doc })
    expect((wrapper.find('input[name="edit-exposure"]').element as HTMLInputElement).value).toBe('0.5')
    expect((wrapper.emitted() as Emitted).change).toBeUndefined()
    wrapper.unmount()
  })
})

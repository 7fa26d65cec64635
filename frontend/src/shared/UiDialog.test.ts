import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import UiDialog from './UiDialog.vue'
import { createFocusTrap } from './focusTrap'

const mounted: { unmount(): void }[] = []

function open(props: Record<string, unknown> = {}, slots: Record<string, () => unknown> = {}) {
  const wrapper = mount(UiDialog, { props: { title: 'Remove?', ...props }, slots, attachTo: document.body })
  mounted.push(wrapper)
  const panel = document.querySelector<HTMLElement>('[role="dialog"]')
  const backdrop = panel?.parentElement as HTMLElement
  return { wrapper, panel: panel as HTMLElement, backdrop }
}

function press(target: HTMLElement, type: 'pointerdown' | 'pointerup') {
  target.dispatchEvent(new MouseEvent(type, { bubbles: true }))
}

afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  document.body.innerHTML = ''
})

describe('UiDialog', () => {
  it('labels the panel and links the description only when one is given', () => {
    const plain = open()
    expect(plain.panel.getAttribute('aria-modal')).toBe('true')
    expect(plain.panel.getAttribute('aria-labelledby')).toBe('dialog-title')
    expect(plain.panel.hasAttribute('aria-describedby')).toBe(false)
    expect(document.getElementById('dialog-title')?.textContent).toBe('Remove?')
    plain.wrapper.unmount()

    const described = open({ labelledBy: 'remove-title', description: 'Files stay.', closeLabel: 'Keep it' })
    expect(described.panel.getAttribute('aria-describedby')).toBe('remove-title-description')
    expect(document.getElementById('remove-title-description')?.textContent?.trim()).toBe('Files stay.')
    expect(document.querySelector('[aria-label="Keep it"]')).not.toBeNull()
  })

  it('closes only for a press that starts and ends on the backdrop', () => {
    const { wrapper, panel, backdrop } = open()
    press(panel, 'pointerdown')
    press(backdrop, 'pointerup')
    expect(wrapper.emitted('close')).toBeUndefined()

    press(backdrop, 'pointerdown')
    press(backdrop, 'pointerup')
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  it('closes on Escape without letting the key reach the page', () => {
    const { wrapper, panel } = open()
    let reachedPage = false
    const onPage = () => (reachedPage = true)
    document.addEventListener('keydown', onPage)
    panel.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    document.removeEventListener('keydown', onPage)
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(reachedPage).toBe(false)
  })

  it('focuses the marked element first and gives focus back when it goes away', async () => {
    const opener = document.createElement('button')
    document.body.append(opener)
    opener.focus()
    const Body = defineComponent(() => () => [
      h('button', 'First'),
      h('button', { 'data-initial-focus': '' }, 'Cancel'),
    ])
    const { wrapper } = open({}, { default: () => h(Body) })
    await nextTick()
    await nextTick()
    expect(document.activeElement?.textContent).toBe('Cancel')
    wrapper.unmount()
    expect(document.activeElement).toBe(opener)
  })

  it('closes only the topmost of two dialogs on Escape, and the one below going leaves its focus', async () => {
    const first = mount(UiDialog, { props: { title: 'Find', labelledBy: 'find' }, attachTo: document.body })
    const second = mount(UiDialog, { props: { title: 'Publish', labelledBy: 'publish' }, attachTo: document.body })
    mounted.push(first, second)
    await nextTick()
    await nextTick()
    const publish = document.querySelector<HTMLElement>('[aria-labelledby="publish"]')!
    expect(publish.contains(document.activeElement)).toBe(true)
    first.unmount()
    expect(publish.contains(document.activeElement)).toBe(true)
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(second.emitted('close')).toHaveLength(1)
    expect(first.emitted('close')).toBeUndefined()
  })

  it('keeps focus on the container when nothing in it can take focus', async () => {
    const container = document.createElement('div')
    container.tabIndex = -1
    container.innerHTML = '<p>Only text</p><button disabled>Busy</button>'
    document.body.append(container)
    const trap = createFocusTrap(() => container)
    trap.activate()
    await nextTick()
    expect(document.activeElement).toBe(container)
    const tab = new KeyboardEvent('keydown', { key: 'Tab', cancelable: true })
    trap.onKeydown(tab)
    expect(tab.defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(container)
  })
})

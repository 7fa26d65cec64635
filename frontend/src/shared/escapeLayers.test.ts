import { afterEach, describe, expect, it } from 'vitest'
import { openEscapeLayer } from './escapeLayers'

const closers: (() => void)[] = []

function layer(name: string, closed: string[]) {
  const root = document.createElement('section')
  root.innerHTML = `<input aria-label="${name} field">`
  document.body.append(root)
  const close = openEscapeLayer({ close: () => closed.push(name), root: () => root })
  closers.push(close)
  return { root, field: root.querySelector('input')!, close }
}

const escape = (target: EventTarget = document.body) => {
  const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })
  target.dispatchEvent(event)
  return event
}

afterEach(() => {
  for (const close of closers.splice(0)) close()
  document.body.innerHTML = ''
})

describe('escape layers', () => {
  it('closes the topmost layer wherever the focus is, and keeps the key from the screen', () => {
    const closed: string[] = []
    const page: string[] = []
    const onWindow = () => page.push('window')
    window.addEventListener('keydown', onWindow)
    const panel = layer('panel', closed)
    const dialog = layer('dialog', closed)
    // Focus still in the panel below, then nowhere at all.
    expect(escape(panel.field).defaultPrevented).toBe(true)
    expect(escape(document.body).defaultPrevented).toBe(true)
    expect(closed).toEqual(['dialog', 'dialog'])
    dialog.close()
    escape()
    expect(closed).toEqual(['dialog', 'dialog', 'panel'])
    panel.close()
    expect(escape().defaultPrevented).toBe(false)
    window.removeEventListener('keydown', onWindow)
    expect(page).toEqual(['window'])
  })

  it('leaves an Escape that a control inside used for itself', () => {
    const closed: string[] = []
    const panel = layer('panel', closed)
    panel.field.addEventListener('keydown', (event) => event.preventDefault())
    escape(panel.field)
    expect(closed).toEqual([])
  })

  it('gives the focus back to the opener, unless the user moved it elsewhere', () => {
    const opener = document.createElement('button')
    const elsewhere = document.createElement('button')
    document.body.append(opener, elsewhere)
    opener.focus()
    const first = layer('first', [])
    first.field.focus()
    first.close()
    expect(document.activeElement).toBe(opener)

    const second = layer('second', [])
    elsewhere.focus()
    second.close()
    expect(document.activeElement).toBe(elsewhere)
  })
})

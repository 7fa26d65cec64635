import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import type { AbandonedDataAudit, AbandonedDataCandidate } from '../../model/types'
import StorageCleanupDialog from './StorageCleanupDialog.vue'
import { confirmationSentence, groupByRoot, pageCount, removedLine, savedEditWarning } from './cleanupReview'

const cacheFile = (n: number): AbandonedDataCandidate => ({
  id: `c${n}`,
  kind: 'unreferenced-cache',
  relativePath: `stray-${n}.jpg`,
  bytes: 1024,
})
const missingPhoto = (n: number, extra: Partial<AbandonedDataCandidate> = {}): AbandonedDataCandidate => ({
  id: `m${n}`,
  kind: 'missing-photo',
  rootId: 'r1',
  rootName: 'Trips',
  relativePath: `2024/photo-${n}.jpg`,
  missingSinceAt: '2025-02-01T08:00:00Z',
  bytes: 2048,
  hasSavedEdit: false,
  ...extra,
})
const auditOf = (candidates: AbandonedDataCandidate[], auditId = 'a1'): AbandonedDataAudit => ({
  auditId,
  generation: 'g1',
  scannedAt: '2025-03-01T10:00:00Z',
  candidates,
  offlineRoots: [],
  reclaimableBytes: candidates.reduce((sum, candidate) => sum + candidate.bytes, 0),
})

describe('unused-data review texts', () => {
  it.each([
    [
      [missingPhoto(1), missingPhoto(2), cacheFile(1), cacheFile(2), cacheFile(3)],
      'This will free about 7 KB by removing 2 missing-photo records and 3 ownerless cache items.',
    ],
    [[cacheFile(1), cacheFile(2), cacheFile(3)], 'This will free about 3 KB by removing 3 ownerless cache items.'],
    [[missingPhoto(1)], 'This will free about 2 KB by removing 1 missing-photo record.'],
    [
      [missingPhoto(1), cacheFile(1)],
      'This will free about 3 KB by removing 1 missing-photo record and 1 ownerless cache item.',
    ],
  ])('confirms %#', (candidates, sentence) => {
    expect(confirmationSentence(candidates)).toBe(sentence)
  })

  it('warns only about chosen missing photos with saved edits', () => {
    expect(savedEditWarning([missingPhoto(1), cacheFile(1)])).toBeNull()
    expect(savedEditWarning([missingPhoto(1, { hasSavedEdit: true })])).toBe(
      '1 saved edit will be forgotten. If you add those photos again later, their adjustments will not return.',
    )
    expect(
      savedEditWarning([missingPhoto(1, { hasSavedEdit: true }), missingPhoto(2, { hasSavedEdit: true })]),
    ).toMatch(/^2 saved edits will be forgotten\./)
  })

  it('counts removed and skipped items', () => {
    const result = (removed: number, skipped: number) => ({
      removedCandidateIds: Array.from({ length: removed }, (_, i) => `r${i}`),
      skippedCandidateIds: Array.from({ length: skipped }, (_, i) => `s${i}`),
      bytesFreed: 0,
      usage: {} as never,
    })
    expect(removedLine(result(1, 0))).toBe('Removed 1 selected item. ')
    expect(removedLine(result(3, 1))).toBe('Removed 3 selected items. 1 changed or active item was safely skipped.')
    expect(removedLine(result(0, 2))).toBe('Removed 0 selected items. 2 changed or active items were safely skipped.')
  })

  it('pages and groups missing photos by the folder they came from', () => {
    expect([pageCount(45, 20), pageCount(30, 30), pageCount(0, 30)]).toEqual([3, 1, 1])
    const groups = groupByRoot([
      missingPhoto(1),
      missingPhoto(2, { rootId: undefined, rootName: 'Old disk' }),
      missingPhoto(3, { rootId: undefined, rootName: undefined }),
      missingPhoto(4),
    ])
    expect(groups.map((group) => [group.title, group.candidates.map((candidate) => candidate.id)])).toEqual([
      ['Missing from Trips', ['m1', 'm4']],
      ['Missing from Old disk', ['m2']],
      ['Missing from Previously added folder', ['m3']],
    ])
  })
})

const mounted: { unmount(): void }[] = []
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
  document.body.innerHTML = ''
})

function openReview(audit: AbandonedDataAudit) {
  const wrapper = mount(StorageCleanupDialog, {
    props: { phase: 'review', audit, cleanupResult: null, progress: 1, progressMessage: '', error: '' },
    attachTo: document.body,
  })
  mounted.push(wrapper)
  const button = (name: string) =>
    [...document.querySelectorAll<HTMLButtonElement>('button')].find(
      (b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name,
    )
  const boxes = () => [...document.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')]
  const text = () => document.body.textContent ?? ''
  return { wrapper, button, boxes, text }
}

describe('StorageCleanupDialog', () => {
  it('starts a review with every ownerless file chosen across pages and no missing photo', async () => {
    const cache = Array.from({ length: 45 }, (_, i) => cacheFile(i))
    const dialog = openReview(auditOf([...cache, missingPhoto(1), missingPhoto(2)]))
    await nextTick()
    expect(dialog.boxes().map((box) => box.checked)).toEqual([...Array(20).fill(true), false, false])
    expect(dialog.text()).toContain('Page 1 of 3')
    expect(dialog.text()).toContain('45 items selected · 45 KB')

    dialog.button('Select none')!.click()
    await nextTick()
    expect(dialog.button('Review cleanup…')!.disabled).toBe(true)
    dialog.boxes()[20].click()
    await nextTick()
    expect(dialog.text()).toContain('1 item selected · 2 KB')
    expect(dialog.button('Select all')).toBeDefined()
    dialog.button('Select all')!.click()
    dialog.button('Next unreferenced previews')!.click()
    await nextTick()
    expect(dialog.text()).toContain('Page 2 of 3')
    expect(dialog.text()).toContain('46 items selected')
  })

  it('removes only what the confirmation names, and a new audit starts the choice again', async () => {
    const dialog = openReview(auditOf([cacheFile(1), cacheFile(2), missingPhoto(1, { hasSavedEdit: true })]))
    await nextTick()
    dialog.boxes()[1].click()
    dialog.boxes()[2].click()
    await nextTick()
    dialog.button('Review cleanup…')!.click()
    await nextTick()
    await nextTick()
    expect(dialog.text()).toContain(
      'This will free about 3 KB by removing 1 missing-photo record and 1 ownerless cache item.',
    )
    expect(dialog.text()).toContain('1 saved edit will be forgotten.')
    expect(document.activeElement?.textContent).toBe('Remove the selected Lumivora data?')
    dialog.button('Remove selected data')!.click()
    expect(dialog.wrapper.emitted('clean')).toEqual([[['c1', 'm1']]])

    await dialog.wrapper.setProps({ audit: auditOf([cacheFile(7), missingPhoto(8)], 'a2') })
    await nextTick()
    expect(dialog.text()).toContain('Unreferenced previews')
    expect(dialog.boxes().map((box) => box.checked)).toEqual([true, false])
  })

  it('cannot be closed while cleaning', async () => {
    const dialog = openReview(auditOf([cacheFile(1)]))
    await dialog.wrapper.setProps({
      phase: 'cleaning',
      progress: 0.4,
      progressMessage: 'Removing selected Lumivora data…',
    })
    dialog.button('Close unused data review')!.click()
    document
      .querySelector('[role="dialog"]')!
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(dialog.wrapper.emitted('cancel')).toBeUndefined()
    expect(dialog.text()).toContain('Removing selected Lumivora data… 40 percent.')
    await dialog.wrapper.setProps({ phase: 'complete' })
    dialog.button('Done')!.click()
    expect(dialog.wrapper.emitted('cancel')).toHaveLength(1)
  })
})

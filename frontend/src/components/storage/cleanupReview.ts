// The unused-data review's selection, paging and sentences, apart from the dialog that shows them.
import type { AbandonedDataAudit, AbandonedDataCandidate, AbandonedDataCleanupResult } from '../../model/types'
import { formatBytes } from '../../format/display'

export const CACHE_PAGE_SIZE = 20
export const MISSING_PAGE_SIZE = 30

const plural = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`

export const cacheCandidates = (audit: AbandonedDataAudit | null) =>
  audit?.candidates.filter((candidate) => candidate.kind === 'unreferenced-cache') ?? []

export const missingCandidates = (audit: AbandonedDataAudit | null) =>
  audit?.candidates.filter((candidate) => candidate.kind === 'missing-photo') ?? []

/** A new audit starts with every ownerless cache file chosen and no missing photo. */
export function initialSelection(audit: AbandonedDataAudit | null): Set<string> {
  return new Set(cacheCandidates(audit).map((candidate) => candidate.id))
}

export function everyCacheSelected(audit: AbandonedDataAudit | null, selected: ReadonlySet<string>): boolean {
  const cache = cacheCandidates(audit)
  return cache.length > 0 && cache.every((candidate) => selected.has(candidate.id))
}

/** "Select all" / "Select none" over the cache files of every page; missing photos keep their state. */
export function toggleEveryCache(audit: AbandonedDataAudit | null, selected: ReadonlySet<string>): Set<string> {
  const next = new Set(selected)
  const selectAll = !everyCacheSelected(audit, selected)
  for (const candidate of cacheCandidates(audit)) {
    if (selectAll) next.add(candidate.id)
    else next.delete(candidate.id)
  }
  return next
}

export function chosen(audit: AbandonedDataAudit | null, selected: ReadonlySet<string>): AbandonedDataCandidate[] {
  return audit?.candidates.filter((candidate) => selected.has(candidate.id)) ?? []
}

const totalBytes = (candidates: AbandonedDataCandidate[]) =>
  candidates.reduce((sum, candidate) => sum + (Number.isFinite(candidate.bytes) ? candidate.bytes : 0), 0)

export function selectionSummary(candidates: AbandonedDataCandidate[]): string {
  return `${plural(candidates.length, 'item', 'items')} selected · ${formatBytes(totalBytes(candidates))}`
}

export function pageCount(total: number, size: number): number {
  return Math.max(1, Math.ceil(total / size))
}

export function pageOf<T>(items: T[], page: number, size: number): T[] {
  return items.slice((page - 1) * size, page * size)
}

export interface MissingGroup {
  key: string
  title: string
  candidates: AbandonedDataCandidate[]
}

/** Missing photos by the folder they came from, in the order the folders first appear. */
export function groupByRoot(candidates: AbandonedDataCandidate[]): MissingGroup[] {
  const groups = new Map<string, MissingGroup>()
  for (const candidate of candidates) {
    const key = candidate.rootId
      ? `id:${candidate.rootId}`
      : candidate.rootName
        ? `name:${candidate.rootName}`
        : 'unknown'
    let group = groups.get(key)
    if (!group) {
      group = { key, title: `Missing from ${candidate.rootName || 'Previously added folder'}`, candidates: [] }
      groups.set(key, group)
    }
    group.candidates.push(candidate)
  }
  return [...groups.values()]
}

export function confirmationSentence(candidates: AbandonedDataCandidate[]): string {
  const records = candidates.filter((candidate) => candidate.kind === 'missing-photo').length
  const items = candidates.length - records
  const parts = [
    records > 0 ? plural(records, 'missing-photo record', 'missing-photo records') : '',
    items > 0 ? plural(items, 'ownerless cache item', 'ownerless cache items') : '',
  ].filter(Boolean)
  return `This will free about ${formatBytes(totalBytes(candidates))} by removing ${parts.join(' and ')}.`
}

/** The warning for chosen missing photos that carry saved edits, or null when none does. */
export function savedEditWarning(candidates: AbandonedDataCandidate[]): string | null {
  const edits = candidates.filter((candidate) => candidate.kind === 'missing-photo' && candidate.hasSavedEdit).length
  if (edits === 0) return null
  return `${plural(edits, 'saved edit', 'saved edits')} will be forgotten. If you add those photos again later, their adjustments will not return.`
}

export function removedLine(result: AbandonedDataCleanupResult): string {
  const removed = `Removed ${plural(result.removedCandidateIds.length, 'selected item', 'selected items')}. `
  const skipped = result.skippedCandidateIds.length
  if (skipped === 0) return removed
  return `${removed}${skipped} changed or active ${skipped === 1 ? 'item was' : 'items were'} safely skipped.`
}

import { isActiveItem, type PhotoBatchExportItem } from '../../stores/batchExport'

const ALL_UP_TO = 50
const ACTIVE_ROWS = 24
const FAILED_ROWS = 16
const FINISHED_ROWS = 24

/**
 * The rows of a job's list: every item of a small job; of a large one the first active items,
 * the first failed ones and the last finished ones, each photo once. `hidden` counts the rest.
 */
export function shownItems(items: PhotoBatchExportItem[]): { rows: PhotoBatchExportItem[]; hidden: number } {
  if (items.length <= ALL_UP_TO) return { rows: items, hidden: 0 }
  const active = items.filter(isActiveItem).slice(0, ACTIVE_ROWS)
  const failed = items.filter((item) => item.status === 'failed').slice(0, FAILED_ROWS)
  const finished = items
    .filter((item) => item.status === 'completed' || item.status === 'cancelled')
    .slice(-FINISHED_ROWS)
  const seen = new Set<string>()
  const rows = [...active, ...failed, ...finished].filter((item) => !seen.has(item.photoId) && seen.add(item.photoId))
  return { rows, hidden: items.length - rows.length }
}

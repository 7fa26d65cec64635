// Geometry of the virtualised photo grid: columns from the viewport width and
// the band of rows (plus two above and below) that exist in the page.

export const GRID_GAP = 18
export const GRID_MIN_CARD = 218
export const GRID_TEXT_BLOCK = 52
export const GRID_OVERSCAN_ROWS = 2

export interface GridLayout {
  columns: number
  cardWidth: number
  imageHeight: number
  rowHeight: number
  contentHeight: number
  firstRow: number
  endRow: number
}

export function gridLayout(width: number, height: number, scrollTop: number, count: number): GridLayout {
  const w = Math.max(0, width)
  const columns = Math.max(1, Math.floor((w + GRID_GAP) / (GRID_MIN_CARD + GRID_GAP)))
  const cardWidth = Math.max(1, Math.floor((w - GRID_GAP * (columns - 1)) / columns))
  const imageHeight = cardWidth * 0.75
  const rowHeight = imageHeight + GRID_TEXT_BLOCK + GRID_GAP
  const rows = Math.ceil(count / columns)
  const contentHeight = Math.max(0, rows * rowHeight - GRID_GAP)
  // A position left over from a longer list still shows the end of this one.
  const top = Math.min(Math.max(0, scrollTop), Math.max(0, contentHeight - height))
  const firstRow = Math.max(0, Math.floor(top / rowHeight) - GRID_OVERSCAN_ROWS)
  const endRow = Math.min(rows, Math.ceil((top + height) / rowHeight) + GRID_OVERSCAN_ROWS)
  return { columns, cardWidth, imageHeight, rowHeight, contentHeight, firstRow, endRow }
}

/** Index range [start, end) of the cards that exist for a layout. */
export function visibleRange(layout: GridLayout, count: number): [number, number] {
  return [Math.min(count, layout.firstRow * layout.columns), Math.min(count, layout.endRow * layout.columns)]
}

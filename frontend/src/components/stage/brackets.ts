// HDR brackets shot without merging show as one entry: grouping, shot slots
// with gaps, exposure labels and the photo/video count of a list.
import type { PhotoRecord } from '../../model/types'

export interface BracketGroup {
  key: string
  members: PhotoRecord[]
}

export interface BracketSlot {
  shot: number
  photo: PhotoRecord | null
}

export const isVideo = (photo: PhotoRecord) => photo.mediaKind === 'video'
export const photosOnly = (photos: readonly PhotoRecord[]) => photos.filter((photo) => !isVideo(photo))

const counted = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`

export function mediaCountLabel(photos: readonly PhotoRecord[]): string {
  const videos = photos.filter(isVideo).length
  const stills = photos.length - videos
  const photoPart = counted(stills, 'photo', 'photos')
  if (videos === 0) return photoPart
  const videoPart = counted(videos, 'video', 'videos')
  return stills === 0 ? videoPart : `${photoPart} · ${videoPart}`
}

function folderOf(relativePath: string | undefined): string {
  const path = relativePath ?? ''
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return cut < 0 ? '' : path.slice(0, cut)
}

function bracketKey(photo: PhotoRecord): string | null {
  const metadata = photo.metadata
  if (metadata?.hdr !== 'bracket' || !metadata.bracketGroup) return null
  return [photo.rootId, folderOf(photo.relativePath), metadata.bracketGroup].join('\u0000')
}

const shotNumber = (photo: PhotoRecord) => {
  const shot = photo.metadata?.bracketShot
  return typeof shot === 'number' && shot > 0 ? shot : null
}

function byShot(a: PhotoRecord, b: PhotoRecord): number {
  const sa = shotNumber(a)
  const sb = shotNumber(b)
  if (sa !== sb) {
    if (sa === null) return 1
    if (sb === null) return -1
    return sa - sb
  }
  return a.fileName.localeCompare(b.fileName)
}

/** The list with each bracket of two or more shots collapsed to its first member. */
export function groupBrackets(photos: readonly PhotoRecord[]): {
  photos: PhotoRecord[]
  groups: Map<string, BracketGroup>
} {
  const byKey = new Map<string, PhotoRecord[]>()
  for (const photo of photos) {
    const key = bracketKey(photo)
    if (key === null) continue
    const members = byKey.get(key)
    if (members) members.push(photo)
    else byKey.set(key, [photo])
  }
  const groups = new Map<string, BracketGroup>()
  for (const [key, members] of byKey) {
    if (members.length < 2) continue
    const group = { key, members: [...members].sort(byShot) }
    for (const member of members) groups.set(member.id, group)
  }
  if (groups.size === 0) return { photos: [...photos], groups }
  const placed = new Set<string>()
  const list: PhotoRecord[] = []
  for (const photo of photos) {
    const group = groups.get(photo.id)
    if (!group) list.push(photo)
    else if (!placed.has(group.key)) {
      placed.add(group.key)
      list.push(group.members[0])
    }
  }
  return { photos: list, groups }
}

/** Shot slots in order; gaps of up to eight missing shots show as empty slots. */
export function bracketSlots(group: BracketGroup): BracketSlot[] {
  const slots: BracketSlot[] = []
  let next = 1
  for (const photo of group.members) {
    const shot = shotNumber(photo) ?? next
    if (shot > next && shot - next <= 8)
      for (let missing = next; missing < shot; missing += 1) slots.push({ shot: missing, photo: null })
    slots.push({ shot, photo })
    next = Math.max(next, shot + 1)
  }
  return slots
}

const evFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 1, signDisplay: 'exceptZero' })

export function evLabel(value: unknown): string | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null
  let rounded = Math.round(value * 10) / 10
  if (Object.is(rounded, -0)) rounded = 0
  return `${evFormat.format(rounded).replace(/-/g, '−')} EV`
}

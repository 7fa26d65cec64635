// What a list of files handed to the program opens: one video (camera proxy
// files and the second lens of a dual-lens pair set aside), one photo, or a
// refusal. Pure, so drag-over can ask the same question as the drop.

const VIDEO_EXTENSIONS = new Set(['mp4', 'm4v', 'mov', 'insv', 'osv'])

interface FileParts {
  path: string
  folder: string
  name: string
  stem: string
  extension: string
}

export type OpenPlan =
  | { kind: 'video'; path: string }
  | { kind: 'photo'; path: string }
  | { kind: 'refuse'; media: 'video' | 'photo'; message: string }

export function splitPath(path: string): FileParts {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  const folder = path.slice(0, cut + 1)
  const name = path.slice(cut + 1)
  const dot = name.lastIndexOf('.')
  if (dot <= 0) return { path, folder, name, stem: name, extension: '' }
  return { path, folder, name, stem: name.slice(0, dot), extension: name.slice(dot + 1).toLowerCase() }
}

export const isVideo = (file: FileParts) => VIDEO_EXTENSIONS.has(file.extension)

/** An lrv proxy's stem matches a video's stem but for a free second-to-last part and LRV in place of VID. */
function isLrvProxyOf(proxy: string[], video: string[]): boolean {
  if (proxy.length !== video.length) return false
  const free = proxy.length - 2
  let swappedMark = false
  for (let index = 0; index < proxy.length; index += 1) {
    if (proxy[index] === video[index]) continue
    if (index === free && index > 0) continue
    if (proxy[index] === 'LRV' && video[index] === 'VID') {
      swappedMark = true
      continue
    }
    return false
  }
  return swappedMark
}

function isProxy(file: FileParts, videos: FileParts[]): boolean {
  const siblings = videos.filter((video) => video.folder === file.folder)
  if (file.extension === 'lrf') return siblings.some((video) => video.stem === file.stem)
  if (file.extension === 'lrv') {
    const parts = file.stem.split('_')
    return siblings.some((video) => isLrvProxyOf(parts, video.stem.split('_')))
  }
  return false
}

function lensMark(parts: string[]): string | null {
  const index = parts.length - 2
  if (index < 1) return null
  const mark = parts[index]
  return mark === '00' || mark === '10' ? mark : null
}

/** The "00" file of a dual-lens pair, or null when the two are not one recording. */
export function dualLensPrimary(first: FileParts, second: FileParts): FileParts | null {
  if (first.folder !== second.folder) return null
  const firstParts = first.name.split('_')
  const secondParts = second.name.split('_')
  const firstMark = lensMark(firstParts)
  const secondMark = lensMark(secondParts)
  if (!firstMark || !secondMark || firstMark === secondMark) return null
  const swapped = [...firstParts]
  swapped[swapped.length - 2] = secondMark
  if (swapped.join('_') !== secondParts.join('_') || swapped.length !== secondParts.length) return null
  return firstMark === '00' ? first : second
}

export function planOpen(paths: readonly string[]): OpenPlan {
  const files = paths.map(splitPath)
  const videos = files.filter(isVideo)
  const kept = files.filter((file) => !isProxy(file, videos))

  if (kept.length === 1 && isVideo(kept[0])) return { kind: 'video', path: kept[0].path }
  if (kept.length === 2 && kept.every(isVideo)) {
    const primary = dualLensPrimary(kept[0], kept[1])
    if (primary) return { kind: 'video', path: primary.path }
  }
  if (kept.some(isVideo)) return { kind: 'refuse', media: 'video', message: 'Open one video at a time.' }
  if (kept.length !== 1) return { kind: 'refuse', media: 'photo', message: 'Open one photo at a time.' }
  return { kind: 'photo', path: kept[0].path }
}

// A tour found in a walk-through video, kept in the page as an ordered list of
// scenes on the camera path and the links between them. Every function here is
// pure: it returns new values and never changes its arguments. Distances are
// metres of the camera path, heights metres, angles degrees.

export interface TourStop {
  index: number
  row: number
  time: number
  reason: string
  x: number
  y: number
  height: number
  walked: number
  forwardYaw: number
}

export interface TourLink {
  from: number
  to: number
  kind: 'walk' | 'return'
}

export interface TourPick {
  density: number
  stops: TourStop[]
  links: TourLink[]
  pathLength?: number
}

export interface TourSceneImage {
  row: number
  time: number
  url: string
  thumbnailUrl: string
  width: number
  height: number
  fileSize: number
  sha256: string
  thumbnailSize: number
}

export interface TourPathPoint {
  t: number
  x: number
  y: number
  height: number
}

export interface TourFindResult {
  tourId: string
  durationSeconds: number
  frameRate: number
  rowTimes: number[]
  path: TourPathPoint[]
  noWalk: boolean
  picked: TourPick
  scenes: TourSceneImage[]
}

export interface TourDraftScene {
  id: string
  row: number
  time: number
  name: string
  x: number
  y: number
  height: number
  forwardYaw: number
  image: TourSceneImage | null
  /** The time of the stop the scene was last picked for; absent for a scene the user added. */
  stopTime?: number
  /** The user chose another frame for it. */
  moved?: boolean
}

export interface TourDraftLink {
  from: string
  to: string
  kind: 'walk' | 'return'
}

export interface TourDraft {
  scenes: TourDraftScene[]
  links: TourDraftLink[]
}

export interface TourHotspot {
  to: string
  yaw: number
  pitch: number
  metres: number
}

const TIME_MATCH_SECONDS = 1
const CAMERA_HEIGHT = 1.7
const PITCH_MIN = -25
const PITCH_MAX = 40
const PITCH_SHORTEST = 0.5
const OWN_HEADING_UNDER = 0.05
const VIEW_FOV = 90
const FLOOR_GAP = 2.2
const FLOOR_CROSSING = 1.5
const PLAN_MARGIN = 12
const PLAN_SMALLEST = 4
const MAP_LEVEL_STEP = 2.8
const HEADING_WINDOWS = [0.6, 1.5, 4, 12]
const HEADING_SMALLEST_MOVE = 0.3
const DEG = 180 / Math.PI

export const emptyDraft = (): TourDraft => ({ scenes: [], links: [] })

export function normalizeYaw(degrees: number): number {
  const yaw = ((((degrees + 180) % 360) + 360) % 360) - 180
  return Object.is(yaw, -0) ? 0 : yaw
}

export function sceneTitle(scene: Pick<TourDraftScene, 'name'>, index: number): string {
  return scene.name.trim() || `Scene ${index + 1}`
}

const round = (value: number, places: number) => {
  const scale = 10 ** places
  return (Math.sign(value) * Math.round(Math.abs(value) * scale)) / scale + 0
}

function freeSceneId(row: number, taken: (id: string) => boolean): string {
  const base = `scene-${row}`
  if (!taken(base)) return base
  for (let n = 2; ; n++) if (!taken(`${base}-${n}`)) return `${base}-${n}`
}

const joined = (links: TourDraftLink[], a: string, b: string) =>
  links.some((l) => (l.from === a && l.to === b) || (l.from === b && l.to === a))

/**
 * Pairs each stop with the earlier scene nearest in time (within a second), nearest pairs
 * first, so that a stop close to two scenes cannot take the one that stays in the pick.
 */
function matchStops(stops: TourStop[], pool: TourDraftScene[]): Map<TourStop, TourDraftScene> {
  const pairs: { stop: TourStop; scene: TourDraftScene; gap: number }[] = []
  for (const stop of stops)
    for (const scene of pool) {
      const gap = Math.abs((scene.stopTime ?? scene.time) - stop.time)
      if (gap <= TIME_MATCH_SECONDS) pairs.push({ stop, scene, gap })
    }
  pairs.sort((a, b) => a.gap - b.gap)
  const matched = new Map<TourStop, TourDraftScene>()
  const taken = new Set<TourDraftScene>()
  for (const { stop, scene } of pairs)
    if (!matched.has(stop) && !taken.has(scene)) {
      matched.set(stop, scene)
      taken.add(scene)
    }
  return matched
}

export function buildTourDraft(pick: TourPick, images: TourSceneImage[], previous?: TourDraft): TourDraft {
  const matched = matchStops(pick.stops, previous?.scenes ?? [])
  const scenes: TourDraftScene[] = []
  const used = new Set<string>()
  const byStop: TourDraftScene[] = []
  for (const stop of pick.stops) {
    const taken = matched.get(stop) ?? null
    const row = taken ? taken.row : stop.row
    const id = taken && !used.has(taken.id) ? taken.id : freeSceneId(row, (id) => used.has(id))
    used.add(id)
    const image =
      taken?.image && taken.image.row === row ? taken.image : (images.find((image) => image.row === row) ?? null)
    const scene: TourDraftScene = {
      id,
      row,
      time: taken ? taken.time : stop.time,
      name: taken ? taken.name : '',
      x: stop.x,
      y: stop.y,
      height: stop.height,
      forwardYaw: normalizeYaw(stop.forwardYaw),
      image,
      stopTime: stop.time,
      ...(taken?.moved ? { moved: true } : {}),
    }
    scenes.push(scene)
    byStop[stop.index] = scene
  }
  const links: TourDraftLink[] = []
  for (const link of pick.links) {
    const from = byStop[link.from]
    const to = byStop[link.to]
    if (!from || !to || from.id === to.id || joined(links, from.id, to.id)) continue
    links.push({ from: from.id, to: to.id, kind: link.kind })
  }
  return { scenes, links }
}

/** Whether the user changed the scene: named it, moved it to another frame or added it. */
export const sceneEdited = (scene: TourDraftScene) =>
  scene.name.trim() !== '' || scene.stopTime === undefined || !!scene.moved

/** The edited scenes of `before` that `after` no longer has. */
export function droppedEdits(before: TourDraft, after: TourDraft): TourDraftScene[] {
  const kept = new Set(after.scenes.map((s) => s.id))
  return before.scenes.filter((s) => !kept.has(s.id) && sceneEdited(s))
}

export function insertTourScene(draft: TourDraft, scene: Omit<TourDraftScene, 'id'>): { draft: TourDraft; id: string } {
  const id = freeSceneId(scene.row, (id) => draft.scenes.some((s) => s.id === id))
  let previous: TourDraftScene | undefined
  for (const s of draft.scenes) if (s.time <= scene.time) previous = s
  const next = draft.scenes.find((s) => s.time > scene.time)
  let links = [...draft.links]
  if (previous && next) {
    const gone = links.findIndex((l) => l.kind === 'walk' && l.from === previous!.id && l.to === next.id)
    if (gone >= 0) links.splice(gone, 1)
  }
  if (previous) links.push({ from: previous.id, to: id, kind: 'walk' })
  if (next) links.push({ from: id, to: next.id, kind: 'walk' })
  links = links.filter((l, i) => links.findIndex((m) => m.from === l.from && m.to === l.to) === i)
  const added = { ...scene, id }
  const scenes = [...draft.scenes]
  const at = scenes.findIndex((s, i) => i >= 1 && s.time > scene.time)
  scenes.splice(at < 0 ? scenes.length : at, 0, added)
  return { draft: { scenes, links }, id }
}

export function removeTourScene(draft: TourDraft, id: string): TourDraft {
  const scenes = draft.scenes.filter((s) => s.id !== id)
  const links = draft.links.filter((l) => l.from !== id && l.to !== id)
  const into = draft.links.filter((l) => l.to === id).map((l) => l.from)
  const outOf = draft.links.filter((l) => l.from === id).map((l) => l.to)
  for (const from of into)
    for (const to of outOf) if (from !== to && !joined(links, from, to)) links.push({ from, to, kind: 'walk' })
  const byTime = [...scenes].sort((a, b) => a.time - b.time)
  for (let i = 1; i < byTime.length; i++) {
    const s = byTime[i]
    if (!links.some((l) => l.from === s.id || l.to === s.id))
      links.push({ from: byTime[i - 1].id, to: s.id, kind: 'walk' })
  }
  return { scenes, links }
}

export function updateTourScene(draft: TourDraft, id: string, changes: Partial<Omit<TourDraftScene, 'id'>>): TourDraft {
  return { ...draft, scenes: draft.scenes.map((s) => (s.id === id ? { ...s, ...changes } : s)) }
}

export function poseAtTime(path: TourPathPoint[], time: number) {
  if (path.length === 0) return { x: 0, y: 0, height: 0, forwardYaw: 0 }
  let after = path.findIndex((p) => p.t >= time)
  if (after < 0) after = path.length - 1
  const b = path[after]
  const a = path[Math.max(0, after - 1)]
  const f = b.t === a.t ? 0 : Math.min(1, Math.max(0, (time - a.t) / (b.t - a.t)))
  const lerp = (u: number, v: number) => u + (v - u) * f
  let forwardYaw = 0
  for (const w of HEADING_WINDOWS) {
    const first = path.find((p) => p.t >= time - w) ?? path[0]
    let last = path[path.length - 1]
    for (let i = path.length - 1; i >= 0; i--)
      if (path[i].t <= time + w) {
        last = path[i]
        break
      }
    const dx = last.x - first.x
    const dy = last.y - first.y
    if (Math.hypot(dx, dy) >= HEADING_SMALLEST_MOVE) {
      forwardYaw = Math.atan2(dx, dy) * DEG
      break
    }
  }
  return { x: lerp(a.x, b.x), y: lerp(a.y, b.y), height: lerp(a.height, b.height), forwardYaw }
}

export function sceneHotspots(draft: TourDraft, id: string): TourHotspot[] {
  const here = draft.scenes.find((s) => s.id === id)
  if (!here) return []
  const spots: TourHotspot[] = []
  for (const link of draft.links) {
    const otherId = link.from === id ? link.to : link.to === id ? link.from : null
    const other = otherId == null ? undefined : draft.scenes.find((s) => s.id === otherId)
    if (!other) continue
    const dx = other.x - here.x
    const dy = other.y - here.y
    const d = Math.hypot(dx, dy)
    const dh = other.height - here.height
    const yaw = d <= OWN_HEADING_UNDER ? here.forwardYaw : normalizeYaw(Math.atan2(dx, dy) * DEG)
    const pitch = Math.min(
      PITCH_MAX,
      Math.max(PITCH_MIN, Math.atan2(CAMERA_HEIGHT - dh, Math.max(d, PITCH_SHORTEST)) * DEG),
    )
    spots.push({ to: other.id, yaw, pitch, metres: Math.hypot(d, dh) })
  }
  return spots
}

/**
 * Where a scene opens facing: along its first link onwards (the walk's next scene), else along
 * its first link of any kind, so an arrow is in view; its heading when it has no link.
 */
export function openingYaw(draft: TourDraft, id: string): number {
  const spots = sceneHotspots(draft, id)
  const onwards = draft.links.find((l) => l.from === id && spots.some((s) => s.to === l.to))
  const spot = (onwards && spots.find((s) => s.to === onwards.to)) ?? spots[0]
  return spot ? spot.yaw : (draft.scenes.find((s) => s.id === id)?.forwardYaw ?? 0)
}

export function tourUploadBytes(draft: TourDraft): number {
  return draft.scenes.reduce((sum, s) => sum + (s.image?.fileSize ?? 0) + (s.image?.thumbnailSize ?? 0), 0)
}

export function assignFloors(scenes: TourDraftScene[]): Map<string, number> {
  const floors = new Map<string, number>()
  const sorted = [...scenes].sort((a, b) => a.height - b.height)
  let floor = 0
  sorted.forEach((s, i) => {
    if (i > 0 && s.height - sorted[i - 1].height > FLOOR_GAP) floor++
    floors.set(s.id, floor)
  })
  return floors
}

export function crossesFloors(draft: TourDraft, a: string, b: string, floors = assignFloors(draft.scenes)): boolean {
  const sa = draft.scenes.find((s) => s.id === a)
  const sb = draft.scenes.find((s) => s.id === b)
  if (!sa || !sb) return false
  return Math.abs(sa.height - sb.height) > FLOOR_CROSSING || floors.get(a) !== floors.get(b)
}

export function floorName(index: number, count: number): string {
  if (count === 1) return 'Floor plan'
  if (count === 2) return index === 0 ? 'Lower floor' : 'Upper floor'
  return `Floor ${index + 1}`
}

export function buildStreetView(draft: TourDraft, floors = assignFloors(draft.scenes)) {
  const count = draft.scenes.length ? Math.max(...floors.values()) + 1 : 0
  const planFloors = []
  for (let floor = 0; floor < count; floor++) {
    const on = draft.scenes.filter((s) => floors.get(s.id) === floor)
    const xs = on.map((s) => s.x)
    const ys = on.map((s) => s.y)
    const cx = (Math.min(...xs) + Math.max(...xs)) / 2
    const cy = (Math.min(...ys) + Math.max(...ys)) / 2
    const extent = Math.max(Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys), PLAN_SMALLEST)
    const scale = (100 - 2 * PLAN_MARGIN) / extent
    const clamp = (v: number) => Math.min(100, Math.max(0, round(v, 4)))
    planFloors.push({
      name: floorName(floor, count),
      metresPerPercent: round(1 / scale, 4),
      scenes: on.map((s) => ({
        localId: s.id,
        x: clamp(50 + scale * (s.x - cx)),
        y: clamp(50 - scale * (s.y - cy)),
        heading: 0,
      })),
    })
  }
  const arrows: [string, string][] = []
  for (const link of draft.links) {
    if (link.from === link.to) continue
    if (arrows.some(([a, b]) => (a === link.from && b === link.to) || (a === link.to && b === link.from))) continue
    if (crossesFloors(draft, link.from, link.to, floors)) continue
    arrows.push([link.from, link.to])
  }
  return { floors: planFloors, arrows }
}

export function buildTourPublishRequest(name: string, draft: TourDraft) {
  const missing = draft.scenes.findIndex((s) => !s.image)
  if (missing >= 0) throw new Error(`${sceneTitle(draft.scenes[missing], missing)} isn’t ready yet.`)
  const floors = assignFloors(draft.scenes)
  const scenes = draft.scenes.map((s, i) => {
    const image = s.image!
    return {
      localId: s.id,
      title: sceneTitle(s, i),
      fileSize: image.fileSize,
      sha256: image.sha256,
      width: image.width,
      height: image.height,
      defaultView: { h: round(normalizeYaw(s.forwardYaw), 2), v: 0, f: VIEW_FOV },
      thumbnail: { fileSize: image.thumbnailSize },
    }
  })
  const links = []
  for (const s of draft.scenes)
    for (const spot of sceneHotspots(draft, s.id)) {
      if (!crossesFloors(draft, s.id, spot.to, floors)) continue
      const ath = round(spot.yaw, 2)
      links.push({
        fromLocalId: s.id,
        toLocalId: spot.to,
        position: { ath, atv: round(spot.pitch, 2) },
        arrivalView: { ath, atv: 0, fov: VIEW_FOV },
      })
    }
  return { title: name.trim(), scenes, links, streetView: buildStreetView(draft, floors) }
}

export interface WalkMapGeometry {
  ground: string[]
  other: string[]
  otherFloors: 'both' | 'upper' | 'lower' | null
  scenes: { id: string; number: number; x: number; y: number }[]
}

export function walkMapGeometry(
  path: TourPathPoint[],
  scenes: TourDraftScene[],
  width: number,
  height: number,
  padding = 14,
): WalkMapGeometry {
  if (path.length === 0 && scenes.length === 0) return { ground: [], other: [], otherFloors: null, scenes: [] }
  const all = [...path, ...scenes]
  const minX = Math.min(...all.map((p) => p.x))
  const maxX = Math.max(...all.map((p) => p.x))
  const minY = Math.min(...all.map((p) => p.y))
  const maxY = Math.max(...all.map((p) => p.y))
  const scale = Math.min(
    (width - 2 * padding) / Math.max(maxX - minX, 1),
    (height - 2 * padding) / Math.max(maxY - minY, 1),
  )
  const offsetX = (width - (maxX - minX) * scale) / 2
  const offsetY = (height - (maxY - minY) * scale) / 2
  const at = (p: { x: number; y: number }) => ({
    x: round(offsetX + (p.x - minX) * scale, 1),
    y: round(offsetY + (maxY - p.y) * scale, 1),
  })
  const ground: string[] = []
  const other: string[] = []
  let above = false
  let below = false
  const level = (p: TourPathPoint) => Math.round((p.height - path[0].height) / MAP_LEVEL_STEP) + 0
  let piece: string[] = []
  let pieceLevel = path.length ? level(path[0]) : 0
  const flush = () => {
    if (piece.length >= 2) (pieceLevel === 0 ? ground : other).push(piece.join(' '))
  }
  for (const p of path) {
    const l = level(p)
    if (l > 0) above = true
    if (l < 0) below = true
    const { x, y } = at(p)
    if (l !== pieceLevel) {
      piece.push(`${x},${y}`)
      flush()
      piece = []
      pieceLevel = l
    }
    piece.push(`${x},${y}`)
  }
  flush()
  return {
    ground,
    other,
    otherFloors: above && below ? 'both' : above ? 'upper' : below ? 'lower' : null,
    scenes: scenes.map((s, i) => ({ id: s.id, number: i + 1, ...at(s) })),
  }
}

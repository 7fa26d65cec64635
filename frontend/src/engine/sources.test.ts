import { describe, expect, it } from 'vitest'
import { buildCamera, directionOf } from './camera'
import { chooseLevel, faceCoordinates, parseMultires, tileUrl, viewFootprint, visibleTiles } from './cubeSource'
import { gridMesh, splitForShortIndices } from './gl'
import { LoadQueue } from './loadQueue'
import { abortError, extentFor } from './pictures'
import { cutExtent, fitLimits, pieceLayout } from './sphereSource'
import { EQUIRECT_STRIDE, equirectVertices, STEEP_LATITUDE } from './sphereMesh'
import type { Picture } from './gl'

const camera = (patch = {}) =>
  buildCamera({
    width: 1000,
    height: 1000,
    yaw: 0,
    pitch: 0,
    roll: 0,
    fov: 90,
    fovType: 'VFOV',
    distortion: 0,
    distortionFovLink: 0.5,
    stereographic: true,
    architectural: 0,
    ...patch,
  })

describe('load queue', () => {
  function fakeFetcher() {
    const started: string[] = []
    const finish = new Map<string, (p: Picture) => void>()
    const aborted: string[] = []
    const fetcher = (url: string, { signal }: { signal?: AbortSignal } = {}) =>
      new Promise<Picture>((resolve, reject) => {
        started.push(url)
        finish.set(url, resolve)
        signal?.addEventListener('abort', () => {
          aborted.push(url)
          reject(abortError())
        })
      })
    return { started, finish, aborted, fetcher }
  }
  const picture = {} as Picture
  const tick = () => new Promise((r) => setTimeout(r, 0))

  it('runs sixteen of twenty at once and the rest by priority, earliest first among equals', async () => {
    const f = fakeFetcher()
    const q = new LoadQueue(16, f.fetcher)
    const handles = Array.from({ length: 20 }, (_, i) =>
      q.load({ url: `u${i}`, priority: i < 16 ? 0 : [5, 1, 5, 3][i - 16] }),
    )
    expect(f.started).toHaveLength(16)
    expect(q.pending).toBe(20)
    for (let i = 0; i < 4; i++) {
      f.finish.get(`u${i}`)!(picture)
      await tick()
    }
    expect(f.started.slice(16)).toEqual(['u17', 'u19', 'u16', 'u18'])
    await expect(handles[0].promise).resolves.toBe(picture)
  })

  it('cancels waiting loads without fetching, aborts running ones, and reprioritises waiting ones', async () => {
    const f = fakeFetcher()
    const q = new LoadQueue(1, f.fetcher)
    const a = q.load({ url: 'a' })
    const b = q.load({ url: 'b', priority: 1 })
    const c = q.load({ url: 'c', priority: 2 })
    c.reprioritise(0)
    b.cancel()
    await expect(b.promise).rejects.toMatchObject({ name: 'AbortError' })
    a.cancel()
    await expect(a.promise).rejects.toMatchObject({ name: 'AbortError' })
    await tick()
    expect(f.started).toEqual(['a', 'c'])
    expect(f.aborted).toEqual(['a'])
  })

  it('clear rejects the waiting and aborts the running', async () => {
    const f = fakeFetcher()
    const q = new LoadQueue(1, f.fetcher)
    const a = q.load({ url: 'a' })
    const b = q.load({ url: 'b' })
    q.clear()
    await expect(a.promise).rejects.toMatchObject({ name: 'AbortError' })
    await expect(b.promise).rejects.toMatchObject({ name: 'AbortError' })
    await tick()
    expect(f.started).toEqual(['a'])
    expect(q.pending).toBe(0)
  })
})

describe('multires values and tile addresses', () => {
  it.each([
    ['512,1024,4096,2048', { tileSize: 512, levels: [1024, 2048, 4096] }],
    ['512', null],
    ['512,abc', null],
    ['', null],
    [undefined, null],
    ['256, 512', { tileSize: 256, levels: [512] }],
  ])('parseMultires(%j)', (text, expected) => expect(parseMultires(text)).toEqual(expected))

  it.each([
    ['tiles/%s/l%l/%0v_%0h.jpg', 'f', 1, 4, 10, 'tiles/f/l2/05_11.jpg'],
    ['t/%s%l_%00v_%00h.png', 'u', 0, 1, 2, 't/u1_002_003.png'],
    ['t/%s/%v/%h', 'd', 3, 0, 0, 't/d/1/1'],
  ])('%s for %s level %s row %s column %s', (template, face, level, row, column, url) => {
    expect(tileUrl(template, face as 'f', level, row, column)).toBe(url)
  })
})

describe('tile choice', () => {
  it('chooses the smallest level whose face edge covers the view, finer when zoomed in', () => {
    const levels = [512, 1024, 2048, 4096]
    // 90 degrees on 1000 px: needed = ceil(0.5 (1000 / sin(atan(1)) + 1000)) = 1208
    expect(chooseLevel(levels, camera(), 1, true)).toBe(2)
    expect(chooseLevel(levels, camera({ fov: 150 }), 1, true)).toBe(1)
    expect(chooseLevel(levels, camera({ fov: 10 }), 1, true)).toBe(3)
    expect(chooseLevel(levels, camera(), 2, true)).toBe(3)
  })

  it('faces are picked by the largest axis, z before x before y', () => {
    expect(faceCoordinates([0, 0, 1])).toEqual({ face: 'f', u: 0.5, v: 0.5 })
    expect(faceCoordinates([1, 0, 1]).face).toBe('f')
    expect(faceCoordinates([1, 1, 0]).face).toBe('r')
    expect(faceCoordinates([0, -1, 0]).face).toBe('u')
    const p = faceCoordinates(directionOf(-90, 0))
    expect(p.face).toBe('l')
    expect(p.u).toBeCloseTo(0.5, 12)
  })

  it('a 90-degree square view straight ahead needs all of the front face and nothing behind', () => {
    const rects = viewFootprint(camera({ fov: 89 }))
    const faces = new Set(rects.map((r) => r.face))
    expect(faces).toEqual(new Set(['f']))
    const tiles = visibleTiles(rects, 1, 1024, 512)
    expect(tiles.map((t) => `${t.row}/${t.column}`).sort()).toEqual(['0/0', '0/1', '1/0', '1/1'])
  })

  it('looking right and up at a corner touches the three faces around it', () => {
    const rects = viewFootprint(camera({ yaw: 45, pitch: -35, fov: 60 }))
    expect(new Set(rects.map((r) => r.face))).toEqual(new Set(['f', 'r', 'u']))
    const tiles = visibleTiles(rects, 2, 2048, 512)
    expect(tiles.length).toBeGreaterThan(3)
    expect(tiles.every((t) => ['f', 'r', 'u'].includes(t.face))).toBe(true)
    expect(new Set(tiles.map((t) => `${t.face}/${t.row}/${t.column}`)).size).toBe(tiles.length)
  })
})

describe('sphere pieces', () => {
  it.each([
    // width, height, hfov, texture limit, columns, rows
    [8000, 4000, 360, 4096, 2, 1],
    [16000, 8000, 360, 16384, 4, 2],
    [8192, 4096, 360, 8192, 2, 1],
    [2000, 1000, 360, 8192, 2, 1],
    [2000, 500, 120, 8192, 1, 1],
  ])('%sx%s over %s degrees with limit %s: %s x %s pieces', (w, h, hfov, limit, columns, rows) => {
    const layout = pieceLayout(w, h, hfov, limit)
    expect([layout.columns, layout.rows]).toEqual([columns, rows])
    expect(layout.pieces[layout.pieces.length - 1]).toMatchObject({ right: w, bottom: h })
    for (const p of layout.pieces)
      expect(Math.max(p.right - p.left + 2, p.bottom - p.top + 2)).toBeLessThanOrEqual(Math.min(limit, 4096) + 2)
  })

  it('pictures fit the maximum side and half its square', () => {
    expect(fitLimits(8192)).toEqual({ maxSide: 8192, maxPixels: 8192 * 4096 })
  })

  it.each([
    [8000, 4000, {}, { hfov: 360, vfov: 180, voffset: 0 }],
    [4000, 1000, { hfov: 180 }, { hfov: 180, vfov: 45, voffset: 0 }],
    [4000, 1000, { hfov: 180, vfov: 60, voffset: 10 }, { hfov: 180, vfov: 60, voffset: 10 }],
    [4000, 4000, { hfov: -5 }, { hfov: 360, vfov: 180, voffset: 0 }],
  ])('extentFor(%s, %s, %j)', (w, h, geometry, expected) => {
    const e = extentFor(w, h, geometry)
    expect(e).toMatchObject({ ...expected, flat: false })
    expect(e.pixelsPerRadian).toBeCloseTo(w / ((expected.hfov * Math.PI) / 180), 9)
  })
})

describe('the zoom limit of a cut picture', () => {
  const perRadian = (photoWidth: number) => photoWidth / (2 * Math.PI)
  // The limit follows pixels per radian: a preview counts as the photo it stands for only when
  // the photo's width is declared (even when it is as wide), and otherwise sets none.
  it.each([
    ['the picture itself', 4000, {}, false, perRadian(4000)],
    ['a reduced picture standing for a wider photo', 1000, { pixelWidth: 4000 }, false, perRadian(4000)],
    ['a preview of a photo of unknown width', 1000, {}, true, 0],
    ['a preview of a wider photo', 1000, { pixelWidth: 4000 }, true, perRadian(4000)],
    ['a preview as wide as its photo', 1024, { pixelWidth: 1024 }, true, perRadian(1024)],
  ])('%s', (_name, width, geometry, preview, expected) => {
    expect(cutExtent(width, width / 2, geometry, preview).pixelsPerRadian).toBeCloseTo(expected, 9)
  })
})

describe('blocks of an equirectangular piece', () => {
  const areas = [
    ['a half sphere', { yaw: [-180, 0], pitch: [-90, 90] }],
    ['a narrow band whose blocks come out partial', { yaw: [10, 47], pitch: [-12, 31] }],
    ['a cap at the pole', { yaw: [0, 180], pitch: [60, 90] }],
  ] as const
  const piece = (area: (typeof areas)[number][1]) =>
    equirectVertices({
      yaw: [...area.yaw],
      pitch: [...area.pitch],
      textureYaw: [...area.yaw],
      texturePitch: [...area.pitch],
    })

  it.each(areas)('%s: every cell is in one block, within its cone, in both index sets', (_name, area) => {
    const { vertices, fine, plain } = piece(area)
    for (const { indices, blocks } of [fine, plain]) {
      expect(blocks.length).toBeGreaterThan(1)
      let next = 0
      for (const b of blocks) {
        expect(b.first).toBe(next)
        next += b.count
        for (let i = b.first; i < b.first + b.count; i++) {
          const k = indices[i] * EQUIRECT_STRIDE
          const cos = b.centre[0] * vertices[k] + b.centre[1] * vertices[k + 1] + b.centre[2] * vertices[k + 2]
          expect(Math.acos(Math.min(1, cos))).toBeLessThanOrEqual(b.radius + 1e-6)
        }
      }
      expect(next).toBe(indices.length)
      const cells = new Set<string>()
      for (let i = 0; i < indices.length; i += 6) cells.add(Array.from(indices.subarray(i, i + 6)).join(','))
      expect(cells.size).toBe(indices.length / 6)
    }
  })

  it.each(areas)('%s: a cell reaching beyond the steep latitude is in a steep block', (_name, area) => {
    const { vertices, fine, plain } = piece(area)
    const latitude = (i: number) => (Math.asin(vertices[i * EQUIRECT_STRIDE + 1]) * 180) / Math.PI
    for (const { indices, blocks } of [fine, plain])
      for (const b of blocks) {
        let highest = 0
        for (let i = b.first; i < b.first + b.count; i++) highest = Math.max(highest, Math.abs(latitude(indices[i])))
        expect(b.steep, `block reaching ${highest.toFixed(1)} degrees`).toBe(highest > STEEP_LATITUDE + 1e-9)
      }
  })

  it.each(areas)('%s: the joined rows cover the same part of the sphere', (_name, area) => {
    // summed over a set's triangles, the solid angle each spans seen from the centre
    const { vertices, fine, plain } = piece(area)
    const at = (i: number) => Array.from(vertices.subarray(i * EQUIRECT_STRIDE, i * EQUIRECT_STRIDE + 3))
    const solidAngle = (indices: ArrayLike<number>) => {
      let total = 0
      for (let t = 0; t < indices.length; t += 3) {
        const [a, b, c] = [at(indices[t]), at(indices[t + 1]), at(indices[t + 2])]
        const cross = [b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2], b[0] * c[1] - b[1] * c[0]]
        const triple = a[0] * cross[0] + a[1] * cross[1] + a[2] * cross[2]
        const dot = (u: number[], v: number[]) => u[0] * v[0] + u[1] * v[1] + u[2] * v[2]
        total += Math.abs(2 * Math.atan2(triple, 1 + dot(a, b) + dot(b, c) + dot(c, a)))
      }
      return total
    }
    expect(plain.indices.length).toBeLessThan(fine.indices.length)
    expect(solidAngle(plain.indices)).toBeCloseTo(solidAngle(fine.indices), 4)
  })
})

describe('meshes for contexts without 32-bit indices', () => {
  it('grids switch to 32-bit indices above 65535 vertices', () => {
    expect(gridMesh(254, 256, () => [0, 0, 0]).indices).toBeInstanceOf(Uint16Array)
    const big = gridMesh(300, 300, (u, v) => [u, v, 1])
    expect(big.indices).toBeInstanceOf(Uint32Array)
    expect(big.vertices.length / 5).toBe(301 * 301)
  })

  it('splits a large mesh into 16-bit chunks that draw exactly the same triangles', () => {
    const grid = gridMesh(300, 300, (u, v) => [u, v, 1])
    const parts = splitForShortIndices(grid.vertices, grid.indices, 5)
    expect(parts.length).toBeGreaterThan(1)
    const original: string[] = []
    for (let i = 0; i < grid.indices.length; i++) {
      const k = grid.indices[i] * 5
      original.push(`${grid.vertices[k]},${grid.vertices[k + 1]}`)
    }
    const split: string[] = []
    for (const part of parts) {
      expect(part.vertices.length / 5).toBeLessThanOrEqual(65535)
      for (const i of part.indices) split.push(`${part.vertices[i * 5]},${part.vertices[i * 5 + 1]}`)
    }
    expect(split).toEqual(original)
  })

  it('refuses a mesh that is not a list of triangles', () => {
    expect(() => splitForShortIndices(new Float32Array(15), new Uint32Array([0, 1]), 5)).toThrow(/triangle list/)
  })
})

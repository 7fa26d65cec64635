import { describe, expect, it } from 'vitest'
import { buildCamera, DEG, directionOf, projectToScreen, type CameraInput, type Vec3 } from './camera'
import {
  boxCorners,
  boxPoint,
  cameraSpaceMatrix,
  directionInPolygon,
  earClip,
  polygonGeometry,
  projectiveMatrix,
  rayQuad,
  raySphereFar,
  toCamera,
} from './hotspotGeometry'
import { screenBounds, type ScreenRect } from './hotspotBounds'
import {
  applyHotspotProps,
  defaultKind,
  escapeHtml,
  fillContent,
  HOTSPOT_DEFAULTS,
  hotspotHtml,
  type HotspotProps,
} from './hotspotProps'

const placement = (over: Partial<HotspotProps> = {}): HotspotProps => ({ ...HOTSPOT_DEFAULTS, ...over })
const angle = (a: Vec3, b: Vec3) =>
  Math.acos(Math.min(1, (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (Math.hypot(...a) * Math.hypot(...b)))) / DEG

/** Applies a CSS matrix3d (column-major) to a box pixel, with the perspective divide. */
function applyMatrix(m: number[], x: number, y: number): [number, number] {
  const w = m[3] * x + m[7] * y + m[15]
  return [(m[0] * x + m[4] * y + m[12]) / w, (m[1] * x + m[5] * y + m[13]) / w]
}

const camera = (over: Partial<CameraInput> = {}) =>
  buildCamera({
    width: 1200,
    height: 800,
    yaw: 20,
    pitch: -10,
    roll: 0,
    fov: 80,
    fovType: 'VFOV',
    distortion: 0,
    distortionFovLink: 0,
    stereographic: true,
    architectural: 0,
    ...over,
  })

describe('box points in space', () => {
  it('a box w pixels wide at the default depth spans 2 atan(w / 1000), centred on its anchor, facing the centre', () => {
    const p = placement({ yaw: 30, pitch: -20 })
    const centre = boxPoint(p, 50, 25, 100, 50)
    expect(angle(centre, directionOf(30, -20))).toBeCloseTo(0, 9)
    expect(Math.hypot(...centre)).toBeCloseTo(1000, 9)
    expect(angle(boxPoint(p, 0, 25, 100, 50), boxPoint(p, 100, 25, 100, 50))).toBeCloseTo(
      (2 * Math.atan(100 / 1000)) / DEG,
      9,
    )
    // every corner lies in the plane through the anchor that faces the centre
    for (const c of boxCorners(p, 100, 50))
      expect(c[0] * centre[0] + c[1] * centre[1] + c[2] * centre[2]).toBeCloseTo(1000 * 1000, 6)
  })

  it.each([
    // anchor, the box point that lands on the anchor
    ['lefttop', 0, 0],
    ['rightbottom', 100, 50],
    ['bottom', 50, 50],
    ['nonsense', 50, 25],
  ])('anchor %s pins box point (%s, %s) to the anchor direction', (anchor, x, y) => {
    const p = placement({ yaw: -60, pitch: 10, anchor })
    expect(angle(boxPoint(p, x, y, 100, 50), directionOf(-60, 10))).toBeCloseTo(0, 9)
  })

  it('rotations apply in the given order, and origin "world" puts the anchor at (tx, ty, tz)', () => {
    const xy = boxPoint(placement({ rx: 90, ry: 90, rotationOrder: 'xyz', origin: 'world' }), 10, 0, 0, 0)
    const yx = boxPoint(placement({ rx: 90, ry: 90, rotationOrder: 'yxz', origin: 'world' }), 10, 0, 0, 0)
    expect(xy.map((v) => Math.round(v) + 0)).toEqual([0, 0, -20])
    expect(yx.map((v) => Math.round(v) + 0)).toEqual([0, 20, 0])
    expect(boxPoint(placement({ origin: 'world', tx: 5, ty: 6, tz: 7 }), 0, 0, 0, 0)).toEqual([5, 6, 7])
  })
})

describe('placing a distorted box', () => {
  it('the projective map sends the box corners onto the four given screen points', () => {
    const quad = [
      [100, 80],
      [420, 60],
      [130, 300],
      [400, 350],
    ]
    const m = projectiveMatrix(200, 120, quad[0], quad[1], quad[2], quad[3])!
    const corners = [applyMatrix(m, 0, 0), applyMatrix(m, 200, 0), applyMatrix(m, 0, 120), applyMatrix(m, 200, 120)]
    corners.forEach((c, i) => {
      expect(c[0]).toBeCloseTo(quad[i][0], 6)
      expect(c[1]).toBeCloseTo(quad[i][1], 6)
    })
    expect(projectiveMatrix(10, 10, [0, 0], [5, 0], [10, 0], [15, 0])).toBeNull()
  })

  it('without distortion the camera-space matrix puts every box pixel where the camera projects it', () => {
    const cam = camera()
    const p = placement({ yaw: 35, pitch: -5, distorted: true, rx: 20, ry: -30, rz: 10 })
    const [w, h] = [160, 90]
    const eye: Vec3 = [0, 0, 0]
    const [tl, tr, bl] = boxCorners(p, w, h)
    const O = toCamera(cam, tl, eye)
    const step = (q: Vec3, n: number): Vec3 => {
      const c = toCamera(cam, q, eye)
      return [(c[0] - O[0]) / n, (c[1] - O[1]) / n, (c[2] - O[2]) / n]
    }
    const m = cameraSpaceMatrix(cam, O, step(tr, w), step(bl, h), 1000)!
    for (const [x, y] of [
      [0, 0],
      [160, 0],
      [80, 45],
      [10, 80],
    ]) {
      const q = boxPoint(p, x, y, w, h)
      const expected = projectToScreen(cam, q[0], q[1], q[2])
      const [sx, sy] = applyMatrix(m, x, y)
      expect(sx).toBeCloseTo(expected.x, 6)
      expect(sy).toBeCloseTo(expected.y, 6)
    }
    expect(cameraSpaceMatrix(cam, O, O, O, 0)).toBeNull()
  })
})

describe('spherical polygons', () => {
  const square = [
    { yaw: -5, pitch: -5 },
    { yaw: 5, pitch: -5 },
    { yaw: 5, pitch: 5 },
    { yaw: -5, pitch: 5 },
  ]

  it('a 10 x 10 degree square is filled with triangles no longer than tan 3 degrees, its border in steps of at most 2 degrees', () => {
    const g = polygonGeometry(square, false, 1000)!
    const toPlane = (x: number, y: number, z: number) => {
      const p: Vec3 = [x, y, z]
      const k = p[0] * g.centre[0] + p[1] * g.centre[1] + p[2] * g.centre[2]
      return [(p[0] * g.u[0] + p[1] * g.u[1] + p[2] * g.u[2]) / k, (p[0] * g.v[0] + p[1] * g.v[1] + p[2] * g.v[2]) / k]
    }
    expect(g.fill.length % 9).toBe(0)
    let longest = 0
    for (let i = 0; i < g.fill.length; i += 9) {
      const t = [0, 3, 6].map((o) => toPlane(g.fill[i + o], g.fill[i + o + 1], g.fill[i + o + 2]))
      for (let e = 0; e < 3; e++)
        longest = Math.max(longest, Math.hypot(t[e][0] - t[(e + 1) % 3][0], t[e][1] - t[(e + 1) % 3][1]))
    }
    expect(longest).toBeLessThanOrEqual(Math.tan(3 * DEG) + 1e-9)
    expect(g.fill.length / 9).toBeGreaterThan(2)
    for (let i = 1; i < g.border.length; i++) expect(angle(g.border[i - 1], g.border[i])).toBeLessThanOrEqual(2 + 1e-9)
    expect(angle(g.border[0], g.border[g.border.length - 1])).toBeCloseTo(0, 9)
    expect(Math.hypot(...g.border[3])).toBeCloseTo(1000, 6)
  })

  it('tells inside from outside, has no fill as a line, and no geometry beyond a hemisphere or below two corners', () => {
    const g = polygonGeometry(square, false, 1000)!
    expect(directionInPolygon(g, directionOf(1, 2))).toBe(true)
    expect(directionInPolygon(g, directionOf(7, 0))).toBe(false)
    expect(directionInPolygon(g, directionOf(180, 0))).toBe(false)
    expect(polygonGeometry(square, true, 1000)!.fill.length).toBe(0)
    const wide = [
      { yaw: -100, pitch: 0 },
      { yaw: 0, pitch: -10 },
      { yaw: 100, pitch: 0 },
    ]
    expect(polygonGeometry(wide, false, 1000)).toBeNull()
    expect(
      polygonGeometry(
        [
          { yaw: 0, pitch: 0 },
          { yaw: NaN, pitch: 0 },
        ],
        false,
        1000,
      ),
    ).toBeNull()
  })

  it('ear clipping covers a concave outline exactly, in either winding', () => {
    const l: [number, number][] = [
      [0, 0],
      [4, 0],
      [4, 1],
      [1, 1],
      [1, 3],
      [0, 3],
    ]
    for (const outline of [l, [...l].reverse()]) {
      const triangles = earClip(outline)
      expect(triangles).toHaveLength(4)
      const area = triangles.reduce((sum, [a, b, c]) => {
        const [p, q, r] = [outline[a], outline[b], outline[c]]
        return sum + Math.abs((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])) / 2
      }, 0)
      expect(area).toBeCloseTo(6, 9)
    }
  })
})

describe('rays', () => {
  it('meets a quad through either triangle, never behind the origin, and a sphere at its far side', () => {
    const quad: Vec3[] = [
      [-1, -1, 5],
      [1, -1, 5],
      [-1, 1, 5],
      [1, 1, 5],
    ]
    expect(rayQuad([0, 0, 0], [0, 0, 1], quad)).toBeCloseTo(5, 9)
    expect(rayQuad([0, 0, 0], [0.18, 0.18, 0.96], quad)).not.toBeNull()
    expect(rayQuad([0, 0, 0], [0, 0, -1], quad)).toBeNull()
    expect(rayQuad([0, 0, 0], [0.5, 0, 0.86], quad)).toBeNull()
    expect(raySphereFar([0, 0, 300], [0, 0, 1], 1000)).toBeCloseTo(700, 9)
    expect(raySphereFar([0, 0, 300], [0, 0, -1], 1000)).toBeCloseTo(1300, 9)
  })
})

describe('hotspot properties', () => {
  const fresh = (): HotspotProps => ({ ...HOTSPOT_DEFAULTS, points: [] })

  it.each([
    ['yaw', '12.5', 12.5],
    ['depth', 'deep', 1000],
    ['opacity', Infinity, 1],
    ['width', '40', null],
    ['height', 40, 40],
    ['crop', '1|2|30|40', { x: 1, y: 2, w: 30, h: 40 }],
    ['crop', '1|2|0|40', null],
    ['crop', { x: 0, y: 0, w: 5, h: 5 }, { x: 0, y: 0, w: 5, h: 5 }],
    ['fillColor', '#ff0000', 0xff0000],
    ['borderColor', '0x00ff00', 0x00ff00],
    ['fillColor', 'red', 0xaaaaaa],
    ['fillColorHover', 'red', 0],
    ['fillColorHover', '#123456', 0x123456],
    ['anchor', 'upwards', 'center'],
    ['origin', 'elsewhere', 'sphere'],
    ['distorted', 1, true],
  ])('%s given %j becomes %j', (key, value, expected) => {
    const props = fresh()
    applyHotspotProps(props, { [key]: value })
    expect((props as unknown as Record<string, unknown>)[key]).toEqual(expected)
  })

  it('skips unknown keys and undefined values, and says what needs rebuilding', () => {
    const props = fresh()
    const change = applyHotspotProps(props, {
      yaw: undefined,
      onClick: 1,
      points: [{ yaw: 1, pitch: 2 }],
      url: 'a.png',
    })
    expect(props.yaw).toBe(0)
    expect('onClick' in props).toBe(false)
    expect(change).toEqual({ geometry: true, picture: true, content: false })
    expect(applyHotspotProps(props, { url: 'a.png', line: false })).toEqual({
      geometry: false,
      picture: false,
      content: false,
    })
  })

  it.each([
    [{ points: [{ yaw: 0, pitch: 0 }] }, 'polygon'],
    [{ url: 'x.png' }, 'image'],
    [{ points: [], html: 'x' }, 'html'],
    [{ kind: 'image', points: [{ yaw: 0, pitch: 0 }] }, 'image'],
  ])('a definition %j is of kind %s', (definition, kind) => {
    expect(defaultKind(definition)).toBe(kind)
  })
})

describe('hotspot content', () => {
  it('shows plain text as text, even when it looks like markup', () => {
    const element = document.createElement('div')
    fillContent(element, '<img src=x onerror="alert(1)">')
    expect(element.children).toHaveLength(0)
    expect(element.textContent).toBe('<img src=x onerror="alert(1)">')
  })

  it('parses only the literal parts of hotspotHtml, escaping every value put into it', () => {
    const name = '"><script>bad()</script>'
    const element = document.createElement('div')
    fillContent(element, hotspotHtml`<span class="label" title="${name}">${name}</span>`)
    expect(element.querySelectorAll('span')).toHaveLength(1)
    expect(element.querySelector('script')).toBeNull()
    expect(element.querySelector('span')!.textContent).toBe(name)
    expect(element.querySelector('span')!.title).toBe(name)
    expect(escapeHtml(`a&b<'>`)).toBe('a&amp;b&lt;&#39;&gt;')
    const nested = hotspotHtml`<b>${hotspotHtml`<i>${'x<y'}</i>`}</b>`
    fillContent(element, nested)
    expect(element.innerHTML).toBe('<b><i>x&lt;y</i></b>')
  })
})

describe('the stage part GL hotspots cover', () => {
  const ahead = (c: ReturnType<typeof camera>) => [
    directionOf(c.yaw - 5, c.pitch - 5),
    directionOf(c.yaw + 5, c.pitch - 5),
    directionOf(c.yaw + 5, c.pitch + 5),
  ]
  const origin: Vec3 = [0, 0, 0]

  it('holds every projected point, padded by the edge, and is clipped to the stage', () => {
    const c = camera()
    const points = ahead(c)
    const rect = screenBounds(c, origin, [{ points, pad: 4 }])
    expect(rect).not.toBeNull()
    expect(rect).not.toBe('stage')
    const r = rect as ScreenRect
    for (const p of points) {
      const at = projectToScreen(c, p[0], p[1], p[2])
      expect(at.x - 4).toBeGreaterThanOrEqual(r.left)
      expect(at.x + 4).toBeLessThanOrEqual(r.right)
      expect(at.y - 4).toBeGreaterThanOrEqual(r.top)
      expect(at.y + 4).toBeLessThanOrEqual(r.bottom)
    }
    const wide = screenBounds(c, origin, [{ points, pad: 5000 }])
    expect(wide).toEqual({ left: 0, top: 0, right: c.width, bottom: c.height })
  })

  it.each([
    ['behind the eye', () => [directionOf(200, 10), directionOf(210, 10), directionOf(205, 20)], 'flat', null],
    [
      'off to the side, beyond the stage',
      () => [directionOf(80, -10), directionOf(85, -10), directionOf(85, -5)],
      'flat',
      null,
    ],
    [
      'across the plane of the eye',
      () => [directionOf(0, 0), directionOf(150, 0), directionOf(90, 40)],
      'flat',
      'stage',
    ],
    [
      'ahead, in a projection that bends edges',
      () => [directionOf(15, -15), directionOf(25, -15), directionOf(20, -5)],
      'bent',
      'stage',
    ],
  ] as const)('a shape %s', (_name, points, projection, expected) => {
    const c = camera(projection === 'bent' ? { distortion: 0.5 } : {})
    expect(screenBounds(c, origin, [{ points: points(), pad: 2 }])).toBe(expected)
  })
})

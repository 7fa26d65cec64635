import { describe, expect, it } from 'vitest'
import {
  faceFov,
  faceSize,
  insertPanoramaXmp,
  panoramaXmp,
  snapshotFileName,
  spherePresets,
  sphereSize,
} from './sphereSnapshot'

const segment = (marker: number, text: string) => {
  const body = new TextEncoder().encode(text)
  return [0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff, ...body]
}
const SOI = [0xff, 0xd8]
const JFIF = segment(0xe0, 'JFIF\0')
const EXIF = segment(0xe1, 'Exif\0\0')
const OLD_XMP = segment(0xe1, 'http://ns.adobe.com/xap/1.0/\0<old/>')
const SCAN = [0xff, 0xdb, 0x00, 0x04, 0x01, 0x02, 0xff, 0xda, 0x00, 0x02, 0x55, 0xff, 0xd9]

/** The markers of the segments before the first one that is not APPn or a comment, and whether each is XMP. */
function segments(jpeg: Uint8Array): string[] {
  const out: string[] = []
  let at = 2
  while (at + 4 <= jpeg.length && jpeg[at] === 0xff && jpeg[at + 1] >= 0xe0) {
    const length = (jpeg[at + 2] << 8) | jpeg[at + 3]
    const text = new TextDecoder().decode(jpeg.subarray(at + 4, at + 2 + length))
    out.push(text.startsWith('http://ns.adobe.com/xap/1.0/\0') ? 'XMP' : jpeg[at + 1].toString(16))
    at += 2 + length
  }
  return out
}

describe('photo-sphere tags in a JPEG', () => {
  it.each([
    ['after JFIF, before Exif', [...SOI, ...JFIF, ...EXIF, ...SCAN], ['e0', 'XMP', 'e1']],
    ['replacing an older packet', [...SOI, ...JFIF, ...OLD_XMP, ...EXIF, ...SCAN], ['e0', 'XMP', 'e1']],
    ['first when there is no APP0', [...SOI, ...EXIF, ...SCAN], ['XMP', 'e1']],
    ['where the walk stops behind APP0 only', [...SOI, ...JFIF, ...SCAN], ['e0', 'XMP']],
  ])('goes %s', (_, bytes, wanted) => {
    const jpeg = Uint8Array.from(bytes)
    const tagged = insertPanoramaXmp(jpeg, { width: 4096, height: 2048 })
    expect(segments(tagged)).toEqual(wanted)
    // Everything from the first segment that is not APPn on stays as it was.
    expect([...tagged.subarray(tagged.length - SCAN.length)]).toEqual(SCAN)
  })

  it('refuses what is not a JPEG', () => {
    expect(() => insertPanoramaXmp(Uint8Array.from([0x89, 0x50, 0x4e, 0x47]), { width: 2, height: 1 })).toThrow(
      'This is not a JPEG picture.',
    )
  })

  it('writes the view it opens at, rounded to one decimal', () => {
    const xmp = panoramaXmp({ width: 4095.6, height: 2047.8, pitch: -0.04, horizontalFov: 72.36 })
    expect(xmp.split('\n')[0]).toBe('<?xpacket begin="\uFEFF" id="W5M0MpCehiHzreSzNTczkc9d"?>')
    expect(xmp).toContain('<GPano:FullPanoWidthPixels>4096</GPano:FullPanoWidthPixels>')
    expect(xmp).toContain('<GPano:CroppedAreaImageHeightPixels>2048</GPano:CroppedAreaImageHeightPixels>')
    expect(xmp).toContain('<GPano:InitialViewPitchDegrees>0</GPano:InitialViewPitchDegrees>')
    expect(xmp).toContain('<GPano:InitialHorizontalFOVDegrees>72.4</GPano:InitialHorizontalFOVDegrees>')
    expect(panoramaXmp({ width: 2, height: 1 })).toContain(
      '<GPano:InitialHorizontalFOVDegrees>100</GPano:InitialHorizontalFOVDegrees>',
    )
  })
})

describe('snapshot names and sizes', () => {
  it.each([
    ['Beach.mp4', 65.25, ' 360', 'jpeg', 'Beach 1m05.25s 360.jpg'],
    ['Walk.tour.mov', 3723.456, ' 360', 'jpeg', 'Walk.tour 1h02m03.45s 360.jpg'],
    ['.mp4', 0, '', 'png', 'Video 0m00.00s.png'],
    ['Clip.mp4', 9.999, '', 'jpeg', 'Clip 0m09.99s.jpg'],
  ] as const)('%s at %s s', (name, t, suffix, format, wanted) =>
    expect(snapshotFileName(name, t, suffix, format)).toBe(wanted),
  )

  it.each([
    [{ streams: [{ width: 3840 }], projection: 'equirectangular' }, 3840],
    [{ streams: [{ width: 2880 }], projection: 'dualFisheye', calibration: { layout: 'tracks' } }, 5760],
    [{ streams: [{ width: 5760 }], projection: 'dualFisheye', calibration: { layout: 'sideBySide' } }, 5760],
    [{ streams: [{ width: 301 }], projection: 'equirectangular' }, 512],
    [{ streams: [{ width: 3841 }], projection: 'equirectangular' }, 3842],
    [{ streams: [{ width: 11520 }], projection: 'equirectangular' }, 8000],
    [null, 3840],
  ])('the full sphere of %j is %s wide', (session, width) =>
    expect(sphereSize(session)).toEqual({ width, height: width / 2 }),
  )

  it.each([
    [3840, ['Full size']],
    [5760, ['Full size', '4K']],
    [8000, ['Full size', '5.7K', '4K']],
  ])('a %s-wide sphere offers %j', (width, labels) =>
    expect(spherePresets({ width, height: width / 2 }).map((p) => p.label)).toEqual(labels),
  )

  it('makes faces that overlap by their margin', () => {
    expect(faceSize(3840)).toBe(1576)
    expect(faceSize(100)).toBe(64)
    expect(faceSize(20000)).toBe(4096)
    expect(faceFov(1576)).toBeCloseTo(90.145, 2)
  })
})

import { describe, expect, it } from 'vitest'
import {
  describeHdr,
  formatCaptureDate,
  formatCaptureDateTime,
  formatDuration,
  formatAperture,
  formatBytes,
  formatDate,
  formatDateTime,
  formatExposureBias,
  formatFileFormat,
  formatFocalLength,
  formatIso,
  formatPhotoKind,
  formatPixelSize,
  formatShortDateTime,
  formatShutter,
  shortenPath,
} from './display'

// The helpers follow the runtime's locale; these expectations are English.
describe('display formatting', () => {
  it.each([
    ['bytes 0', () => formatBytes(0), '0 KB'],
    ['bytes negative', () => formatBytes(-5), '0 KB'],
    ['bytes NaN', () => formatBytes(Number.NaN), '0 KB'],
    ['bytes infinite', () => formatBytes(Number.POSITIVE_INFINITY), '0 KB'],
    ['bytes 512', () => formatBytes(512), '512 B'],
    ['bytes 1023', () => formatBytes(1023), '1,023 B'],
    ['bytes 1024', () => formatBytes(1024), '1 KB'],
    ['bytes 1536', () => formatBytes(1536), '1.5 KB'],
    ['bytes 2 GiB', () => formatBytes(2147483648), '2 GB'],
    ['bytes beyond TB', () => formatBytes(5 * 1024 ** 5), '5,120 TB'],
    ['pixels', () => formatPixelSize(12000, 6000), '12000 × 6000'],
    ['iso', () => formatIso(12800), 'ISO 12800'],
    ['iso zero', () => formatIso(0), 'ISO —'],
    ['focal', () => formatFocalLength(6.456), '6.46 mm'],
    ['focal NaN', () => formatFocalLength(Number.NaN), '— mm'],
    ['bias zero', () => formatExposureBias(0), '0 EV'],
    ['bias positive', () => formatExposureBias(0.7), '+0.7 EV'],
    ['bias negative', () => formatExposureBias(-1.333), '-1.33 EV'],
    ['bias infinite', () => formatExposureBias(Number.NEGATIVE_INFINITY), '— EV'],
    ['aperture', () => formatAperture(1.8), 'ƒ/1.8'],
    ['aperture negative', () => formatAperture(-2), 'ƒ/—'],
    ['shutter 1/3831', () => formatShutter(1 / 3831), '1/3831 s'],
    ['shutter 1 s', () => formatShutter(1), '1 s'],
    ['shutter 2.5 s', () => formatShutter(2.5), '2.5 s'],
    ['shutter 1/2', () => formatShutter(0.5), '1/2 s'],
    ['shutter 0.6 (reciprocal below 2)', () => formatShutter(0.6), '0.6 s'],
    ['shutter 0.3 (too far from 1/3)', () => formatShutter(0.3), '0.3 s'],
    ['shutter zero', () => formatShutter(0), '— s'],
    ['kind sphere', () => formatPhotoKind('sphere360'), '360°'],
    ['kind partial', () => formatPhotoKind('partial'), 'Partial'],
    ['kind other', () => formatPhotoKind('whatever'), 'Standard'],
    ['format jpg', () => formatFileFormat(' JPG ', 'image/png'), 'JPEG'],
    ['format webp', () => formatFileFormat('webp'), 'WebP'],
    ['format from content type', () => formatFileFormat('', 'image/heic'), 'HEIC'],
    ['format heif from type', () => formatFileFormat(null, 'image/HEIF'), 'HEIF'],
    ['format upper-cased', () => formatFileFormat('tiff', null), 'TIFF'],
    ['format nothing', () => formatFileFormat('', ''), 'Unknown'],
    ['path unc long prefix', () => shortenPath('\\\\?\\UNC\\nas\\photos\\2024\\trip'), '…\\photos\\2024\\trip'],
    ['path long prefix short', () => shortenPath('\\\\?\\c:\\Photos'), 'c:\\Photos'],
    ['path drive short', () => shortenPath('D:\\Photos'), 'D:\\Photos'],
    ['path windows six parts', () => shortenPath('C:\\Photos\\2024\\Trips\\North\\Coast'), '…\\Trips\\North\\Coast'],
    ['path posix', () => shortenPath('/home/ana/Pictures/2024/trip'), '…/Pictures/2024/trip'],
    ['path posix three parts', () => shortenPath('/home/ana/Pictures'), '/home/ana/Pictures'],
    ['path doubled slashes', () => shortenPath('/media//nas/photos/2024//x'), '…/photos/2024/x'],
  ])('%s', (_name, format, expected) => {
    expect(format()).toBe(expected)
  })

  it('formats dates and answers placeholders for missing or broken input', () => {
    expect(formatDate('2025-03-04T12:00:00Z')).toBe('Mar 4, 2025')
    expect(formatDate('')).toBe('Date unavailable')
    expect(formatDate('not a date')).toBe('Date unavailable')
    expect(formatDateTime('')).toBe('Not yet')
    expect(formatDateTime('yesterday-ish')).toBe('Unknown')
    expect(formatDateTime('2025-03-04T12:05:00Z')).toMatch(/^Mar 4, 2025, \d{1,2}:05\s?[AP]M$/)
    expect(formatShortDateTime(Number.NaN)).toBe('Unknown')
    expect(formatShortDateTime(Date.UTC(2025, 2, 4, 12, 5))).toMatch(/^Mar 4, \d{1,2}:05\s?[AP]M$/)
  })

  it.each([
    [{ hdr: 'merged' }, { short: 'HDR', long: 'HDR, merged by the camera' }],
    [{ hdr: 'none' }, null],
    [undefined, null],
    [
      { hdr: 'bracket', bracketShot: 2, bracketShots: 3 },
      { short: 'HDR 2/3', long: 'HDR bracket, shot 2 of 3 (not merged)' },
    ],
    [
      { hdr: 'bracket', bracketShot: 2, bracketShots: 0 },
      { short: 'HDR · 2', long: 'HDR bracket, shot 2 (not merged)' },
    ],
    [
      { hdr: 'bracket', bracketShots: 5 },
      { short: 'HDR', long: 'HDR bracket shot (not merged)' },
    ],
  ])('describes HDR %j', (metadata, expected) => {
    expect(describeHdr(metadata)).toEqual(expected)
  })

  it("shows a capture time as the camera clock read it, whatever the viewer's zone", () => {
    // Node reads TZ again whenever it changes.
    const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env
    const zone = env.TZ
    env.TZ = 'Asia/Tokyo'
    try {
      expect(formatCaptureDateTime('2024-05-01T22:15:00Z')).toMatch(/^May 1, 2024, 10:15\s?PM$/)
      expect(formatCaptureDate('2024-05-01T22:15:00Z')).toBe('May 1, 2024')
      // An instant (a file's modification time) is still shown in the viewer's zone.
      expect(formatDate('2024-05-01T22:15:00Z')).toBe('May 2, 2024')
    } finally {
      if (zone === undefined) delete env.TZ
      else env.TZ = zone
    }
  })

  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [3725, '1:02:05'],
    [Number.NaN, '0:00'],
  ])('formats the duration %s s', (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected)
  })
})

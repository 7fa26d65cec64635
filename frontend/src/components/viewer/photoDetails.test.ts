import { describe, expect, it } from 'vitest'
import { cameraLine, proposedFov, snapshotFileName, snapshotFormError, whiteBalanceChip } from './photoDetails'
import { snapshotLimitError } from '../stage/snapshotLimits'

describe('photo details', () => {
  it('names a known white balance and shows no chip for an unknown one', () => {
    expect(whiteBalanceChip({ whiteBalance: 'auto' })?.text).toBe('WB auto')
    expect(whiteBalanceChip({ whiteBalance: 'manual' })?.text).toBe('WB manual')
    for (const metadata of [null, {}, { whiteBalance: 'daylight' }])
      expect(whiteBalanceChip(metadata as never)).toBeNull()
  })

  it.each([
    ['Insta360', 'Insta360 X4', 'Insta360 X4'],
    ['DJI', 'Osmo 360', 'DJI Osmo 360'],
    ['', 'X4', 'X4'],
    ['Ricoh', '', 'Ricoh'],
    ['', '', 'No camera information'],
  ])('camera %s / %s reads %s', (make, model, expected) => {
    expect(cameraLine(make, model, 'No camera information')).toBe(expected)
  })

  it('proposes 180 degrees for a field outside the slider', () => {
    expect([proposedFov(360), proposedFov(0), proposedFov(20), proposedFov(200)]).toEqual([180, 180, 180, 200])
  })
})

describe('snapshot sizes', () => {
  it.each([
    [{ width: '8000', height: '5000', format: 'jpeg' }, null],
    [{ width: '8000', height: '5001', format: 'jpeg' }, 'Use dimensions up to 8,000 px and 40 megapixels.'],
    [{ width: '8001', height: '100', format: 'jpeg' }, 'Use dimensions up to 8,000 px and 40 megapixels.'],
    [{ width: '4000', height: '4000', format: 'png' }, null],
    [
      { width: '4001', height: '4000', format: 'png' },
      'Lossless PNG is limited to 16 megapixels. Choose JPEG for larger output.',
    ],
    [{ width: '1920.5', height: '1080', format: 'jpeg' }, 'Enter whole-number dimensions of at least 50 px.'],
    [{ width: '49', height: '100', format: 'jpeg' }, 'Enter whole-number dimensions of at least 50 px.'],
    [{ width: 1280, height: 800, format: 'png' }, null],
    [{ width: 1920.5, height: 800, format: 'png' }, 'Enter whole-number dimensions of at least 50 px.'],
  ] as const)('the form answers %j with %s', (form, expected) => {
    expect(snapshotFormError(form)).toBe(expected)
  })

  it.each([
    [8000, 5000, 'jpeg', null],
    [8000, 5001, 'jpeg', 'too large'],
    [4000, 4001, 'png', 'limited to 16 megapixels'],
    [49, 100, 'jpeg', 'at least 50'],
    [100.5, 100, 'jpeg', 'at least 50'],
  ] as const)('the stage answers %s x %s %s', (width, height, format, expected) => {
    const message = snapshotLimitError({ width, height, format })
    if (expected === null) expect(message).toBeNull()
    else expect(message).toContain(expected)
  })

  it('suggests a clean file name', () => {
    expect(snapshotFileName('Hall: east?.JPG', 'mirror-ball', 'jpeg')).toBe(
      'lumivora-snapshot-Hall- east--mirror-ball.jpg',
    )
    expect(snapshotFileName('', 'normal', 'png')).toBe('lumivora-snapshot-panorama-normal.png')
    expect(snapshotFileName('a\tb\nc.png', 'normal', 'png')).toBe('lumivora-snapshot-a-b-c-normal.png')
  })
})

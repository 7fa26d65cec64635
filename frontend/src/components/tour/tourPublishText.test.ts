import { describe, expect, it } from 'vitest'
import { doneText, percentOf, publishBytes, stopQuestion, thumbTransform } from './tourPublishText'

describe('publish dialog texts', () => {
  it.each([
    [0, 3, 'Nothing is uploaded yet.'],
    [1, 3, '1 of 3 scenes is already uploaded.'],
    [2, 3, '2 of 3 scenes are already uploaded.'],
  ])('%d of %d done', (done, count, text) => expect(doneText(done, count)).toBe(text))

  it('the stop question says what is lost', () => {
    expect(stopQuestion(0, 2)).toBe(
      'Nothing is uploaded yet. If you stop now, the tour isn’t published and nothing is kept. ',
    )
    expect(stopQuestion(2, 2)).toContain('and those scenes are removed from your account. ')
  })

  it('percent and bytes', () => {
    expect([percentOf(1, 3), percentOf(2, 3), percentOf(5, 0)]).toEqual([33, 67, 0])
    expect(publishBytes(1536)).toMatch(/^1\.5\u00a0KB$/)
  })

  it('a yaw of 90 moves the row a quarter of one copy further left than yaw 0', () => {
    const offset = (yaw: number) => Number(/translate\((-?[\d.]+)%/.exec(thumbTransform(yaw))![1])
    expect(offset(0)).toBeCloseTo(-50)
    expect(offset(90) - offset(0)).toBeCloseTo(-100 / 3 / 4)
    expect(offset(-270)).toBeCloseTo(offset(90))
  })
})

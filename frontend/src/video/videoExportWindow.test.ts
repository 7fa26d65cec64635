import { describe, expect, it } from 'vitest'
import { windowRefusal } from './videoExportWindow'
import { CONNECTION_LOST } from './videoExportSocket'

describe('what an answer of the window’s own route stands for', () => {
  it('accepts a batch the program answered with 200', () => {
    expect(windowRefusal(200, 'null', '')).toBeNull()
  })

  it.each([
    ['a refusal in the command’s words', 400, '"This export has ended."', '', 'This export has ended.', undefined],
    ['a refusal of a named kind', 400, '"Stopped"', 'cancelled', 'Stopped', 'cancelled'],
    [
      'the front door’s own refusal in plain text',
      413,
      'The request’s body is too large',
      '',
      'The request’s body is too large',
      undefined,
    ],
    ['no answer at all', 0, '', '', CONNECTION_LOST, undefined],
  ])('%s', (_, status, body, kind, message, wantedKind) => {
    const error = windowRefusal(status, body, kind)
    expect(error?.message).toBe(message)
    expect((error as { kind?: string } | null)?.kind).toBe(wantedKind)
  })
})

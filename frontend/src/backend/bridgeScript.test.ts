/// <reference types="node" />
// The shell's injected bridge script: how a refused command's answer becomes the rejection the page reads.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { failureKind } from '../stores/editor'
import { findShellBridge, type ShellBridge } from './bridge'
import { DesktopBackend, type ShellWindow } from './desktop'

const script = readFileSync(join(__dirname, '../../../src/shell/scripts/bridge.js'), 'utf8')
let answer: () => Response

beforeAll(() => {
  vi.stubGlobal('fetch', async () => answer())
  new Function(script)()
})

const refusal = (body: string, headers: Record<string, string>) => () =>
  new Response(body, { status: 400, headers: { 'Content-Type': 'application/json', ...headers } })

describe('the bridge script', () => {
  it.each([
    [
      'a failure with a kind',
      'The edit session has expired',
      { 'Lumivora-Failure-Kind': 'session-expired' },
      'session-expired',
    ],
    ['a failure of no kind', 'The edit session has expired', {}, 'other'],
    ['a cancel whose text does not say so', 'Stopped', { 'Lumivora-Failure-Kind': 'cancelled' }, 'cancelled'],
    ['a text that says cancelled but no kind', 'The preview render was cancelled', {}, 'other'],
    [
      'a kind the editor does not know',
      'The update stopped',
      { 'Lumivora-Failure-Kind': 'stopped-for-update' },
      'other',
    ],
  ])('rejects %s with the message unchanged and its kind', async (_, message, headers, kind) => {
    answer = refusal(JSON.stringify(message), headers)
    const backend = new DesktopBackend(findShellBridge() as ShellBridge, {} as ShellWindow)
    const reason = await backend.cancelPhotoEdit('s').catch((error: unknown) => error)
    expect(reason).toBeInstanceOf(Error)
    expect((reason as Error).message).toBe(message)
    expect(failureKind(reason)).toBe(kind)
  })
})

// @vitest-environment node
/// <reference types="node" />
// The adapter against the real program's command bridge: what the adapter sends must be what the
// native side binds. Runs where the program is built (ctest sets LUMIVORA_PROGRAM).
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { ShellBridge } from './bridge'
import { DesktopBackend, type ShellWindow } from './desktop'
import { answerShapes, type CommandName } from './generated/commands'
import { programBridge, programBuilt, startProgram, type Program } from './testing/program'
import { shapeFaults } from './testing/shapes'

const UUID = '0b6f3c1e-5a4d-4e2f-9c8b-7a6d5e4f3c2b'

const noWindow = {} as ShellWindow

describe.skipIf(!programBuilt)('DesktopBackend through the real command bridge', () => {
  let program: Program
  let backend: DesktopBackend
  let bridge: ShellBridge

  // A busy machine can take a while to start the program.
  beforeAll(async () => {
    program = await startProgram()
    bridge = programBridge(program.page)
    backend = new DesktopBackend(bridge, noWindow)
  }, 120000)

  afterAll(async () => {
    await program?.stop()
  }, 60000)

  /** The native refusal of an argument that does not bind, or null when the body ran. */
  async function bindingRefusal(call: Promise<unknown>): Promise<string | null> {
    try {
      await call
      return null
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error)
      return message.startsWith('invalid args') ? message : null
    }
  }

  it('refuses a number where the cancel commands take a generation text', async () => {
    for (const [command, args] of [
      ['storage_cancel_abandoned_scan', { generation: 5 }],
      ['photo_edit_cancel_preview', { sessionId: UUID, generation: 3 }],
      ['photo_edit_cancel_quick_remove', { sessionId: UUID, generation: 4 }],
    ] as const) {
      await expect(bridge.invoke(command, args)).rejects.toMatch(
        new RegExp(`^invalid args \`generation\` for command \`${command}\``),
      )
    }
  })

  it('sends each cancel with the generation as the native side binds it', async () => {
    await expect(backend.cancelAbandonedDataScan(UUID)).resolves.toBe(false)
    expect(await bindingRefusal(backend.cancelPhotoEditPreview(UUID, UUID))).toBeNull()
    expect(await bindingRefusal(backend.cancelQuickRemove(UUID, UUID))).toBeNull()
  })

  it('runs an unused-data scan by its generation and cleans up by its audit', async () => {
    const audit = await backend.scanAbandonedData({ generation: UUID })
    expect(audit).toMatchObject({ generation: UUID, candidates: [], offlineRoots: [], reclaimableBytes: 0 })
    const cleaned = backend.cleanupAbandonedData({ auditId: audit.auditId, candidateIds: [] })
    await expect(cleaned).resolves.toMatchObject({ removedCandidateIds: [], skippedCandidateIds: [], bytesFreed: 0 })
    const usage = await backend.getDeviceStorageUsage()
    expect(usage.lastAuditAt).toEqual(expect.any(String))
  })

  it.each([
    'settings_get',
    'app_capabilities',
    'library_list_roots',
    'photo_list',
    'cache_stats',
    'updater_status',
    'transfer_list',
    'tour_publishes_saved',
    'photo_batch_export_get',
    'app_take_pending_open_files',
    'auth_take_pending_deep_links',
    'cache_clear',
  ] as const satisfies readonly CommandName[])('answers %s in the shape of its generated type', async (command) => {
    const answer = await backend.invokeCommand(command)
    expect(shapeFaults(answer, answerShapes[command]!)).toEqual([])
  })

  it.each([
    ['settings_update', { patch: {} }],
    ['storage_cancel_abandoned_scan', { generation: UUID }],
  ] as const satisfies readonly (readonly [CommandName, object])[])(
    'answers %s with its arguments in the shape of its generated type',
    async (command, args) => {
      const answer = await backend.invokeCommand(command, args as never)
      expect(shapeFaults(answer, answerShapes[command]!)).toEqual([])
    },
  )
})

// @vitest-environment node
/// <reference types="node" />
// The adapter against the real program's command bridge: what the adapter sends must be what the
// native side binds. Runs where the program is built (ctest sets LUMIVORA_PROGRAM).
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { request } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { ShellBridge } from './bridge'
import { DesktopBackend, type ShellWindow } from './desktop'

const programPath = process.env.LUMIVORA_PROGRAM ?? join(__dirname, '../../../build/src/app/lumivora')
const UUID = '0b6f3c1e-5a4d-4e2f-9c8b-7a6d5e4f3c2b'

interface Program {
  child: ChildProcess
  home: string
  page: URL
}

async function startProgram(): Promise<Program> {
  const home = mkdtempSync(join(tmpdir(), 'lumivora-adapter-'))
  for (const folder of ['data', 'cache', 'config', 'run']) mkdirSync(join(home, folder))
  const child = spawn(programPath, ['--headless'], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_RUNTIME_DIR: join(home, 'run'),
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const firstLine = await new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once('line', resolve)
    child.once('exit', (code) => reject(new Error(`lumivora ended (${code}) before its address`)))
  })
  return { child, home, page: new URL(firstLine) }
}

/** The page's bridge as the injected script offers it: POST /ipc/<command> with the token and our origin. */
function httpBridge(page: URL): ShellBridge {
  const invoke = (command: string, body?: unknown) =>
    new Promise<unknown>((resolve, reject) => {
      const payload = JSON.stringify(body ?? {})
      const call = request(
        {
          host: '127.0.0.1',
          port: page.port,
          path: `/ipc/${command}`,
          method: 'POST',
          headers: {
            Host: page.host,
            Origin: page.origin,
            'X-Lumivora-Token': page.searchParams.get('t') ?? '',
            'Content-Type': 'application/json',
            'Content-Length': Buffer.byteLength(payload),
          },
        },
        (answer) => {
          let text = ''
          answer.setEncoding('utf8')
          answer.on('data', (chunk) => (text += chunk))
          answer.on('end', () => {
            const value = text === '' ? null : JSON.parse(text)
            if (answer.statusCode === 200) resolve(value)
            else reject(value)
          })
        },
      )
      call.on('error', reject)
      call.end(payload)
    })
  return { invoke, listen: () => () => {} }
}

const noWindow = {} as ShellWindow

describe.skipIf(!existsSync(programPath))('DesktopBackend through the real command bridge', () => {
  let program: Program
  let backend: DesktopBackend
  let bridge: ShellBridge

  // A busy machine can take a while to start the program.
  beforeAll(async () => {
    program = await startProgram()
    bridge = httpBridge(program.page)
    backend = new DesktopBackend(bridge, noWindow)
  }, 120000)

  afterAll(async () => {
    if (program?.child.exitCode === null) {
      const ended = new Promise((resolve) => program.child.once('exit', resolve))
      program.child.kill('SIGTERM')
      await ended
    }
    if (program) rmSync(program.home, { recursive: true, force: true })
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
      await expect(bridge.invoke(command, args)).rejects.toMatch(new RegExp(`^invalid args \`generation\` for command \`${command}\``))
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
})

/// <reference types="node" />
// The real program for front-end tests: started headless over its own folders, reached through its
// command bridge (POST /ipc/<command> with the token and our origin) and its event stream
// (GET /events), exactly as the injected page script reaches them. Runs where the program is built
// (ctest sets LUMIVORA_PROGRAM; the release server sits beside it in the build).
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { request, type IncomingMessage } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import type { ShellBridge } from '../bridge'

const buildDir = join(__dirname, '../../../../build')
export const programPath = process.env.LUMIVORA_PROGRAM ?? join(buildDir, 'src/app/lumivora')
export const releaseServerPath =
  process.env.LUMIVORA_TEST_RELEASE_SERVER ?? join(buildDir, 'tests/support/lumivora_test_release_server')
export const programBuilt = existsSync(programPath)

export interface Program {
  child: ChildProcess
  home: string
  page: URL
  stop(): Promise<void>
}

function firstLine(child: ChildProcess, what: string): Promise<string> {
  return new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once('line', resolve)
    child.once('exit', (code) => reject(new Error(`${what} ended (${code}) before it was ready`)))
  })
}

async function ended(child: ChildProcess) {
  if (child.exitCode !== null || child.signalCode !== null) return
  const exit = new Promise((resolve) => child.once('exit', resolve))
  child.kill('SIGTERM')
  await exit
}

export async function startProgram(env: Record<string, string> = {}): Promise<Program> {
  const home = mkdtempSync(join(tmpdir(), 'lumivora-frontend-'))
  for (const folder of ['data', 'cache', 'config', 'run']) mkdirSync(join(home, folder))
  const child = spawn(programPath, ['--headless'], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_RUNTIME_DIR: join(home, 'run'),
      LUMIVORA_TEST_OPENER_LOG: join(home, 'opener.log'),
      // Update checks of a test never leave this machine: a closed local port unless the test serves releases.
      LUMIVORA_TEST_UPDATE_ORIGIN: 'https://127.0.0.1:9',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const page = new URL(await firstLine(child, 'lumivora'))
  return {
    child,
    home,
    page,
    async stop() {
      await ended(child)
      rmSync(home, { recursive: true, force: true })
    },
  }
}

function ask(page: URL, method: 'GET' | 'POST', path: string, payload?: string) {
  return request({
    host: '127.0.0.1',
    port: page.port,
    path,
    method,
    headers: {
      Host: page.host,
      Origin: page.origin,
      'X-Lumivora-Token': page.searchParams.get('t') ?? '',
      ...(payload === undefined
        ? {}
        : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) }),
    },
  })
}

/** Server-sent events of one stream: `event:` and `data:` lines, a blank line ends each. */
function readEvents(answer: IncomingMessage, deliver: (name: string, payload: unknown) => void) {
  let pending = ''
  answer.setEncoding('utf8')
  answer.on('data', (chunk: string) => {
    pending += chunk
    for (let end = pending.indexOf('\n\n'); end >= 0; end = pending.indexOf('\n\n')) {
      const block = pending.slice(0, end)
      pending = pending.slice(end + 2)
      const name = /^event: ?(.*)$/m.exec(block)?.[1]
      const data = [...block.matchAll(/^data: ?(.*)$/gm)].map((line) => line[1]).join('\n')
      if (name) deliver(name, data === '' ? null : JSON.parse(data))
    }
  })
}

/** The page's bridge as the injected script offers it; `listen` resolves once the stream is open. */
export function programBridge(page: URL): ShellBridge {
  const invoke = (command: string, body?: unknown) =>
    new Promise<unknown>((resolve, reject) => {
      const payload = JSON.stringify(body ?? {})
      const call = ask(page, 'POST', `/ipc/${command}`, payload)
      call.on('response', (answer) => {
        let text = ''
        answer.setEncoding('utf8')
        answer.on('data', (chunk) => (text += chunk))
        answer.on('end', () => {
          const value = text === '' ? null : JSON.parse(text)
          const kind = answer.headers['lumivora-failure-kind']
          if (answer.statusCode === 200) resolve(value)
          else reject(kind && typeof value === 'string' ? Object.assign(new Error(value), { kind }) : value)
        })
      })
      call.on('error', reject)
      call.end(payload)
    })
  const listen = (event: string, callback: (payload: unknown) => void) =>
    new Promise<() => void>((resolve, reject) => {
      const stream = ask(page, 'GET', `/events?t=${page.searchParams.get('t') ?? ''}`)
      stream.on('response', (answer) => {
        if (answer.statusCode !== 200) return reject(new Error(`event stream answered ${answer.statusCode}`))
        readEvents(answer, (name, payload) => {
          if (name === event) callback(payload)
        })
        resolve(() => stream.destroy())
      })
      stream.on('error', (error) => {
        if (!stream.destroyed) reject(error)
      })
      stream.end()
    })
  return { invoke, listen }
}

export interface ReleaseServer {
  origin: string
  trust: string
  pubkey: string
  version: string
  /** Environment that points the program's updater at this server. */
  env: Record<string, string>
  /** "fail": the manifest answers 500 from now on; "serve": it is served again. */
  control(command: 'fail' | 'serve'): Promise<void>
  stop(): Promise<void>
}

/** A local HTTPS release server with a signed release of a small AppImage (version 0.7.0). */
export async function startReleaseServer(): Promise<ReleaseServer> {
  const folder = mkdtempSync(join(tmpdir(), 'lumivora-releases-'))
  const child = spawn(releaseServerPath, ['--folder', folder, '--version', '0.7.0'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const lines = createInterface({ input: child.stdout! })
  const ready = await new Promise<string>((resolve, reject) => {
    lines.once('line', resolve)
    child.once('exit', (code) => reject(new Error(`the release server ended (${code}) before it was ready`)))
  })
  const facts = JSON.parse(ready) as { origin: string; trust: string; pubkey: string; version: string }
  return {
    ...facts,
    env: {
      LUMIVORA_TEST_UPDATE_ORIGIN: facts.origin,
      LUMIVORA_TEST_UPDATE_TRUST: facts.trust,
      LUMIVORA_TEST_UPDATER_PUBKEY: facts.pubkey,
    },
    control(command) {
      const acknowledged = new Promise<void>((resolve) => lines.once('line', () => resolve()))
      child.stdin!.write(`${command}\n`)
      return acknowledged
    },
    async stop() {
      child.stdin!.end()
      await ended(child)
      rmSync(folder, { recursive: true, force: true })
    },
  }
}

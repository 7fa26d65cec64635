/// <reference types="node" />
// The editor's controller against the real program over a generated panorama: the native
// session, Auto, commit and cancel all go through the real command bridge. The cases run in
// order on one program, each opening its own session.
import { spawnSync } from 'node:child_process'
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { shallowRef, watch } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { DesktopBackend, type ShellWindow } from '../../../backend/desktop'
import { programBridge, programBuilt, startProgram, type Program } from '../../../backend/testing/program'
import type { PhotoRecord } from '../../../model/types'
import { failureKind } from '../../../stores/editor'
import type { EditorStatus } from './editorTypes'

let program: Program
const answers = join(tmpdir(), `lumivora-editor-answers-${process.pid}.txt`)
let real: DesktopBackend
const calls: string[] = []
// Runs before each backend call goes out (a test's way to act at a given moment).
let beforeCall: ((name: string) => void) | null = null

vi.mock('../../../backend', () => ({
  backend: new Proxy(
    {},
    {
      get: (_, name) => {
        const value = Reflect.get(real, name, real)
        if (typeof value !== 'function') return value
        return (...args: unknown[]) => {
          calls.push(String(name))
          beforeCall?.(String(name))
          return value.apply(real, args)
        }
      },
    },
  ),
}))

const { useEditorSession, BATCH_EXPORT_REFUSAL } = await import('./useEditorSession')
const { useBatchExportStore } = await import('../../../stores/batchExport')

async function addPanorama(): Promise<PhotoRecord> {
  const folder = join(program.home, 'pictures')
  mkdirSync(folder)
  const made = spawnSync('ffmpeg', [
    '-loglevel',
    'error',
    '-y',
    '-f',
    'lavfi',
    '-i',
    'testsrc2=s=1024x512',
    '-frames:v',
    '1',
    join(folder, 'pano.jpg'),
  ])
  expect(made.status, String(made.stderr)).toBe(0)
  appendFileSync(answers, `${folder}\n`)
  const scanned = new Promise<void>((resolve) => {
    void real.subscribe('library:changed', (payload) => {
      if ((payload as { reason?: string }).reason === 'scanComplete') resolve()
    })
  })
  await real.addLibraryRoot()
  await scanned
  const list = (await real.listPhotos({})) as { items: PhotoRecord[] }
  return list.items[0]
}

async function makeEditor(photo: PhotoRecord, notices: EditorStatus[] = []) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/photo/:photoId', name: 'photo', component: {} }],
  })
  await router.push(`/photo/${photo.id}`)
  const editor = useEditorSession({
    photo: shallowRef(photo),
    route: router.currentRoute.value,
    router,
    browserDemo: false,
    previewContext: () => ({ horizontalFov: 90, maximumTextureEdge: 8192, viewportWidth: 1280, viewportHeight: 800 }),
    snapshotBusy: () => false,
    shareAllowsLeaving: async () => true,
    closeChrome: () => {},
    showNotice: (status) => notices.push(status),
    clearNotice: () => {},
    replacePhoto: () => {},
    refreshLibrary: () => {},
    announce: () => {},
    focusEditButton: () => {},
    focusPanel: () => {},
  })
  await editor.open()
  return editor
}

async function openEditor(photo: PhotoRecord) {
  const notices: EditorStatus[] = []
  const editor = await makeEditor(photo, notices)
  expect(editor.session.value, JSON.stringify(notices)).not.toBeNull()
  return editor
}

const exposureDraft = (editor: Awaited<ReturnType<typeof openEditor>>, exposure: number) => {
  const draft = structuredClone(editor.document.value.tone)
  draft.adjustments.exposure = exposure
  return draft
}

describe.skipIf(!programBuilt)('the editor session through the real program', () => {
  let photo: PhotoRecord

  beforeAll(async () => {
    writeFileSync(answers, '')
    program = await startProgram({ LUMIVORA_TEST_DIALOG_ANSWERS: answers })
    real = new DesktopBackend(programBridge(program.page), {} as ShellWindow)
    photo = await addPanorama()
  }, 180_000)

  afterAll(async () => {
    await program?.stop()
  })

  beforeEach(() => setActivePinia(createPinia()))

  it('makes one undo step of Auto, and redo brings it back without a new analysis', async () => {
    const editor = await openEditor(photo)
    editor.onToneChange(exposureDraft(editor, 0.5))
    editor.onToneSettled(exposureDraft(editor, 0.5))
    await editor.runAuto()
    expect(editor.status.value?.tone, editor.status.value?.message).toBe('success')
    expect(editor.document.value.tone.autoApplied).toBe(true)
    const auto = structuredClone(editor.document.value.tone)
    const analyses = calls.filter((c) => c === 'applyPhotoAuto').length
    editor.undo()
    expect(editor.document.value.tone.adjustments.exposure).toBe(0.5)
    expect(editor.document.value.tone.autoApplied).toBe(false)
    editor.redo()
    expect(editor.document.value.tone).toEqual(auto)
    expect(calls.filter((c) => c === 'applyPhotoAuto').length).toBe(analyses)
    expect(await editor.close()).toBe(true)
  })

  it('ends the preview status with the preview, whatever of its progress arrives after the answer', async () => {
    const editor = await openEditor(photo)
    const seen: { progress?: number; generation?: string }[] = []
    const stop = await real.subscribe('photo:edit-progress', (payload) => {
      seen.push(payload as never)
      editor.onProgress(payload)
    })
    // Every preview that starts is seen, however soon it ends.
    const started: string[] = []
    const unwatch = watch(
      () => editor.previews.inFlight.value?.generation,
      (generation) => void (generation && started.push(generation)),
      { flush: 'sync' },
    )
    try {
      editor.onToneChange(exposureDraft(editor, 0.6))
      editor.onToneSettled(exposureDraft(editor, 0.6))
      await vi.waitFor(() => expect(started.length).toBeGreaterThan(0), { timeout: 60_000 })
      const generation = started[0]!
      await vi.waitFor(() => expect(editor.session.value?.previewAsset?.generation).toBe(generation), {
        timeout: 60_000,
      })
      await vi.waitFor(() => expect(seen.some((p) => p.generation === generation && p.progress === 1)).toBe(true), {
        timeout: 60_000,
      })
      expect(editor.status.value?.message ?? '').not.toMatch(/^Preparing high-quality preview/)
    } finally {
      unwatch()
      stop()
      await editor.close()
    }
  })

  it('keeps Auto’s outcome in the status line while a preview after it reports its progress', async () => {
    const editor = await openEditor(photo)
    const seen: { phase?: string; progress?: number; generation?: string }[] = []
    const stop = await real.subscribe('photo:edit-progress', (payload) => {
      seen.push(payload as never)
      editor.onProgress(payload)
    })
    try {
      await editor.runAuto()
      const applied = editor.status.value?.message
      expect(applied).toMatch(/^Auto applied/)
      // The quality line's "Render source quality" right after Auto's answer.
      const preview = editor.previews.request(true)
      const generation = editor.previews.inFlight.value?.generation
      expect(generation).toBeTruthy()
      await preview
      expect(editor.session.value?.previewAsset?.generation).toBe(generation)
      await vi.waitFor(() => expect(seen.some((p) => p.generation === generation && p.progress === 1)).toBe(true), {
        timeout: 60_000,
      })
      expect(editor.status.value?.message).toBe(applied)
    } finally {
      stop()
      await editor.close()
    }
  })

  it('holds Auto until a strip picture still loading has loaded: Auto drops that generation’s files', async () => {
    const editor = await openEditor(photo)
    const strip = document.createElement('img')
    strip.src = 'http://lumivora-photo.localhost/edit-filmstrip/loading'
    editor.previews.filmstripShown(strip)
    calls.length = 0
    const auto = editor.runAuto()
    expect(editor.phase.value).toBe('auto')
    await Promise.resolve()
    expect(calls).toEqual([])
    strip.dispatchEvent(new Event('load'))
    await auto
    expect(calls).toContain('applyPhotoAuto')
    expect(editor.status.value?.message).toMatch(/^Auto applied/)
    await editor.close()
  })

  it('leaves what a tool reported behind when another tool is chosen, but not a failure', async () => {
    const editor = await openEditor(photo)
    editor.setStatus('Text markup added at the center of the view.', 'success')
    await editor.changeTool('remove')
    expect(editor.status.value).toBeNull()
    editor.setStatus('Markup assets could not be updated.', 'error')
    await editor.changeTool('adjust')
    expect(editor.status.value?.tone).toBe('error')
    await editor.close()
  })

  it('drops filmstrips rendered while the session ends, keeping the strips shown', async () => {
    const editor = await openEditor(photo)
    const session = editor.session.value!
    const strip = (url: string) => ({ color: { ...session.sectionModels?.color, filmstrip: { url, frameCount: 5 } } })
    const rendered = (url: string) => ({
      photoId: photo.id,
      sessionId: session.id,
      filmstripGeneration: session.filmstripGeneration,
      sectionModels: strip(url),
    })
    editor.previews.onFilmstripsRendered(rendered('shown-strip'), photo.id)
    expect(editor.session.value?.sectionModels?.color?.filmstrip?.url).toBe('shown-strip')
    let during: string | undefined
    beforeCall = (name) => {
      if (name !== 'cancelPhotoEdit') return
      editor.previews.onFilmstripsRendered(rendered('late-strip'), photo.id)
      during = editor.session.value?.sectionModels?.color?.filmstrip?.url
    }
    try {
      expect(await editor.close()).toBe(true)
    } finally {
      beforeCall = null
    }
    expect(during).toBe('shown-strip')
  })

  it('drops an Auto answer that arrives after the viewer went away, and cancels the session', async () => {
    const editor = await openEditor(photo)
    const sessionId = editor.session.value!.id
    const running = editor.runAuto()
    await editor.dispose()
    await running
    expect(editor.document.value.tone.autoApplied).toBe(false)
    expect(editor.status.value?.tone).not.toBe('success')
    const expired = await real.cancelPhotoEdit(sessionId).catch((reason: unknown) => reason)
    expect(expired).toMatchObject({ message: 'The edit session has expired', kind: 'session-expired' })
    expect(failureKind(expired)).toBe('session-expired')
  })

  it('closes instead of committing when nothing changed, and refuses to save a painted mask', async () => {
    let editor = await openEditor(photo)
    calls.length = 0
    expect(await editor.save(null)).toBe(true)
    expect(calls).toContain('cancelPhotoEdit')
    expect(calls).not.toContain('commitPhotoEdit')

    editor = await openEditor(photo)
    editor.beginGesture()
    editor.strokes.value = [{ id: 's', tool: 'brush', points: [{ ath: 0, atv: 0, radiusDegrees: 2, pressure: 1 }] }]
    editor.commitGesture()
    calls.length = 0
    expect(await editor.save(exposureDraft(editor, 1))).toBe(false)
    expect(editor.status.value).toEqual({
      message: 'Run Remove Object or clear the painted mask before saving.',
      tone: 'error',
    })
    expect(calls).not.toContain('commitPhotoEdit')
    expect(editor.session.value).not.toBeNull()
    expect(editor.document.value.tone.adjustments.exposure).toBe(1)
    // Undo takes the stroke back as its own step, after the tone.
    editor.undo()
    expect(editor.document.value.tone.adjustments.exposure).toBe(0)
    editor.undo()
    expect(editor.strokes.value).toEqual([])
    await editor.close()
  })

  it('asks before leaving with unsaved changes: keep editing stays, discard leaves without saving', async () => {
    const editor = await openEditor(photo)
    editor.onToneChange(exposureDraft(editor, 0.4))
    editor.onToneSettled(exposureDraft(editor, 0.4))
    const library = { name: 'library', params: {}, query: {} } as never
    const first = editor.guard(library)
    await vi.waitFor(() => expect(editor.closeDialog.value).toEqual({ origin: 'route' }))
    editor.dialogKeepEditing()
    expect(await first).toBe(false)
    expect(editor.session.value).not.toBeNull()

    const second = editor.guard(library)
    await vi.waitFor(() => expect(editor.closeDialog.value).not.toBeNull())
    calls.length = 0
    await editor.dialogDiscard()
    expect(await second).toBe(true)
    expect(calls).toEqual(['cancelPhotoEdit'])
    const record = (await real.getPhoto(photo.id)) as PhotoRecord
    expect(record.edit).toBeFalsy()
  })

  it('closing the window waits for a running save, then closes without asking', async () => {
    const editor = await openEditor(photo)
    editor.onToneChange(exposureDraft(editor, 0.3))
    editor.onToneSettled(exposureDraft(editor, 0.3))
    const revision = ((await real.getPhoto(photo.id)) as PhotoRecord).edit?.revision ?? 0
    const saving = editor.save(null)
    // The commit is under way once the flag is up (only microtasks come before it).
    for (let i = 0; i < 100 && !editor.saving.value; i += 1) await Promise.resolve()
    expect(editor.saving.value).toBe(true)
    const closing = editor.guardWindowClose()
    expect(await closing).toBe(true)
    expect(await saving).toBe(true)
    expect(editor.closeDialog.value).toBeNull()
    expect(((await real.getPhoto(photo.id)) as PhotoRecord).edit?.revision).toBe(revision + 1)
  })

  it('closing the window with unsaved changes asks; keep editing keeps the session', async () => {
    const editor = await openEditor(photo)
    editor.onToneChange(exposureDraft(editor, -0.2))
    editor.onToneSettled(exposureDraft(editor, -0.2))
    const closing = editor.guardWindowClose()
    await vi.waitFor(() => expect(editor.closeDialog.value).not.toBeNull())
    editor.dialogKeepEditing()
    expect(await closing).toBe(false)
    expect(editor.session.value).not.toBeNull()
    await editor.close()
  })

  it('refuses to open a photo the batch export is working on', async () => {
    useBatchExportStore().job = {
      id: 'job',
      status: 'running',
      destinationName: 'out',
      format: 'jpeg',
      total: 1,
      completed: 0,
      failed: 0,
      cancelled: 0,
      overallProgress: 0,
      items: [{ photoId: photo.id, fileName: 'pano.jpg', status: 'rendering', progress: 0 }],
      createdAt: '',
      updatedAt: '',
    }
    calls.length = 0
    const notices: EditorStatus[] = []
    const editor = await makeEditor(photo, notices)
    expect(editor.session.value).toBeNull()
    expect(notices).toEqual([{ message: BATCH_EXPORT_REFUSAL, tone: 'neutral' }])
    expect(calls).not.toContain('beginPhotoEdit')
  })

  it('refuses to save or close while Auto runs; the save after its answer commits it', async () => {
    const editor = await openEditor(photo)
    const revision = ((await real.getPhoto(photo.id)) as PhotoRecord).edit?.revision ?? 0
    const auto = editor.runAuto()
    expect(editor.phase.value).toBe('auto')
    calls.length = 0
    expect(await editor.save(null)).toBe(false)
    expect(await editor.close()).toBe(false)
    expect(calls).toEqual([])
    await auto
    expect(editor.document.value.tone.autoApplied).toBe(true)
    expect(await editor.save(null)).toBe(true)
    expect(((await real.getPhoto(photo.id)) as PhotoRecord).edit?.revision).toBe(revision + 1)
  })

  it('refuses to leave during an export; closing the window waits for it, then asks', async () => {
    const editor = await openEditor(photo)
    editor.onToneChange(exposureDraft(editor, 0.7))
    editor.onToneSettled(exposureDraft(editor, 0.7))
    // The save dialog stays open until its line names the file.
    appendFileSync(answers, 'hold\n')
    const exported = editor.exportEdited({ format: 'jpeg' })
    await vi.waitFor(() => expect(calls).toContain('exportPhotoEdit'))
    expect(editor.phase.value).toBe('exporting')
    expect(await editor.guard({ name: 'library', params: {}, query: {} } as never)).toBe(false)
    expect(await editor.close()).toBe(false)
    const closing = editor.guardWindowClose()
    expect(editor.closeDialog.value).toBeNull()
    const target = join(program.home, 'edited.jpg')
    writeFileSync(answers, readFileSync(answers, 'utf8').replace('hold\n', `${target}\n`))
    await exported
    expect(editor.status.value?.message).toBe('Edited panorama exported successfully.')
    expect(existsSync(target)).toBe(true)
    await vi.waitFor(() => expect(editor.closeDialog.value).toEqual({ origin: 'route' }))
    editor.dialogKeepEditing()
    expect(await closing).toBe(false)
    expect(await editor.close()).toBe(true)
  })
})

import { describe, expect, it, vi } from 'vitest'
import type { InvokeBody, ShellBridge } from './bridge'
import { findShellBridge, SHELL_BRIDGE_GLOBAL } from './bridge'
import { DesktopBackend, type ShellWindow, type WindowDragEvent } from './desktop'
import { authEvents } from './pageEvents'
import { partial } from './testing/records'

interface Call {
  command: string
  body: InvokeBody | undefined
  headers: Record<string, string> | undefined
}

/** A bridge that records every call and answers from a table (a function of the command). */
function fakeBridge(answer: (command: string, body: InvokeBody | undefined) => unknown = () => null) {
  const calls: Call[] = []
  const listeners = new Map<string, (payload: unknown) => void>()
  const unlistened: string[] = []
  const bridge: ShellBridge = {
    invoke: async (command, body, headers) => {
      calls.push({ command, body, headers })
      return answer(command, body)
    },
    listen: async (event, callback) => {
      listeners.set(event, callback)
      return () => unlistened.push(event)
    },
  }
  return { bridge, calls, listeners, unlistened }
}

function fakeWindow(fullscreen = false) {
  let resize: (() => void) | null = null
  let drag: ((event: WindowDragEvent) => void) | null = null
  const themes: ('light' | 'dark' | null)[] = []
  const window: ShellWindow = {
    isFullscreen: async () => fullscreen,
    setTheme: async (theme) => {
      themes.push(theme)
    },
    onResize: (callback) => {
      resize = callback
      return () => (resize = null)
    },
    startDragging: async () => {},
    toggleMaximize: async () => {},
    onFileDrag: (callback) => {
      drag = callback
      return () => (drag = null)
    },
  }
  return {
    window,
    themes,
    setFullscreen: (value: boolean) => (fullscreen = value),
    resize: () => resize?.(),
    drag: (event: WindowDragEvent) => drag?.(event),
    hasResizeListener: () => resize !== null,
  }
}

function backendWith(answer?: (command: string, body: InvokeBody | undefined) => unknown) {
  const fake = fakeBridge(answer)
  const win = fakeWindow()
  return { backend: new DesktopBackend(fake.bridge, win.window), ...fake, win }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('DesktopBackend answers and failures', () => {
  it.each([
    ['an object with data unwraps to its data', { data: { id: 'r1' } }, { id: 'r1' }],
    ['data that is null still unwraps', { data: null }, null],
    ['a list result passes through whole', { items: [1, 2], total: 2 }, { items: [1, 2], total: 2 }],
    ['a null answer stays null', null, null],
    ['an array passes through', ['/a.jpg'], ['/a.jpg']],
    ['a plain text passes through', 'ok', 'ok'],
  ])('%s', async (_name, answer, expected) => {
    const { backend } = backendWith(() => answer)
    await expect(backend.listLibraryRoots()).resolves.toEqual(expected)
  })

  it('keeps the native message exactly and passes Error rejections on unchanged', async () => {
    const native = backendWith(() => Promise.reject('Photo ID must be a UUID'))
    const error = await native.backend.getPhoto('nope').catch((e: unknown) => e)
    expect(error).toBeInstanceOf(Error)
    expect((error as Error).message).toBe('Photo ID must be a UUID')

    const original = new TypeError('Failed to fetch')
    const thrown = backendWith(() => Promise.reject(original))
    await expect(thrown.backend.getSettings()).rejects.toBe(original)

    const empty = backendWith(() => Promise.reject(undefined))
    await expect(empty.backend.getSettings()).rejects.toThrow(/^$/)
  })

  it('turns byte answers into blobs typed by the command', async () => {
    const bytes = new Uint8Array([0xff, 0xd8, 0xff, 0xd9])
    const { backend, calls } = backendWith((command) => {
      if (command === 'slideshow_choose_music') return { id: 'm1', fileName: 'song.mp3', contentType: 'audio/mpeg' }
      return bytes.buffer
    })
    const thumbnail = await backend.tourSceneThumbnail('t1', 4)
    expect(thumbnail.type).toBe('image/jpeg')
    expect(new Uint8Array(await thumbnail.arrayBuffer())).toEqual(bytes)

    const music = await backend.chooseSlideshowMusic()
    expect(music?.name).toBe('song.mp3')
    expect(music?.data.type).toBe('audio/mpeg')
    expect(music?.data.size).toBe(4)
    expect(calls.slice(1).map((call) => [call.command, call.body])).toEqual([
      ['slideshow_choose_music', {}],
      ['slideshow_read_music', { id: 'm1' }],
    ])
  })

  it('answers null when the music picker is cancelled, without reading anything', async () => {
    const { backend, calls } = backendWith(() => null)
    await expect(backend.chooseSlideshowMusic()).resolves.toBeNull()
    expect(calls.map((call) => call.command)).toEqual(['slideshow_choose_music'])
  })
})

describe('DesktopBackend argument shapes', () => {
  const jpeg = new Uint8Array(70000).map((_, index) => index % 251)
  const cases: [string, (b: DesktopBackend) => Promise<unknown>, string, Record<string, unknown>][] = [
    ['getAppCapabilities', (b) => b.getAppCapabilities(), 'app_capabilities', {}],
    ['listLibraryRoots', (b) => b.listLibraryRoots(), 'library_list_roots', {}],
    ['addLibraryRoot', (b) => b.addLibraryRoot(), 'library_add_root', {}],
    ['removeLibraryRoot', (b) => b.removeLibraryRoot('r'), 'library_remove_root', { rootId: 'r' }],
    ['locateLibraryRoot', (b) => b.locateLibraryRoot('r'), 'library_locate_root', { rootId: 'r' }],
    ['listPhotos default', (b) => b.listPhotos(), 'photo_list', { query: {} }],
    [
      'listPhotos',
      (b) => b.listPhotos({ rootId: 'r', sort: 'name-asc' }),
      'photo_list',
      { query: { rootId: 'r', sort: 'name-asc' } },
    ],
    ['getPhoto', (b) => b.getPhoto('p'), 'photo_get', { photoId: 'p' }],
    ['openSinglePhoto', (b) => b.openSinglePhoto('/x.jpg'), 'photo_open_single', { path: '/x.jpg' }],
    ['releaseTransientPhoto', (b) => b.releaseTransientPhoto('p'), 'photo_release_transient', { photoId: 'p' }],
    ['takePendingOpenFiles', (b) => b.takePendingOpenFiles(), 'app_take_pending_open_files', {}],
    ['chooseVideo', (b) => b.chooseVideo(), 'video_choose', {}],
    ['openVideo', (b) => b.openVideo('/v.mp4'), 'video_open', { path: '/v.mp4' }],
    ['closeVideo', (b) => b.closeVideo('s'), 'video_close', { id: 's' }],
    ['openLibraryVideo', (b) => b.openLibraryVideo('p'), 'library_video_open', { photoId: 'p' }],
    [
      'saveVideoThumbnail',
      (b) => b.saveVideoThumbnail('p', 'f', jpeg),
      'library_video_thumbnail_save',
      { photoId: 'p', fingerprint: 'f', jpeg: btoa(Array.from(jpeg, (byte) => String.fromCharCode(byte)).join('')) },
    ],
    [
      'setPhotoOverride',
      (b) => b.setPhotoOverride({ photoId: 'p', kind: 'partial' }),
      'photo_set_override',
      { input: { photoId: 'p', kind: 'partial' } },
    ],
    ['beginPhotoEdit', (b) => b.beginPhotoEdit('p'), 'photo_edit_begin', { photoId: 'p' }],
    [
      'applyPhotoAuto',
      (b) => b.applyPhotoAuto('s', partial({ draft: {} })),
      'photo_edit_apply_auto',
      { sessionId: 's', request: { draft: {} } },
    ],
    [
      'commitPhotoEdit',
      (b) => b.commitPhotoEdit('s', partial({ version: 1 }), { foreignManualActive: true }),
      'photo_edit_commit',
      { sessionId: 's', document: { version: 1 }, interaction: { foreignManualActive: true } },
    ],
    ['cancelPhotoEdit', (b) => b.cancelPhotoEdit('s'), 'photo_edit_cancel', { sessionId: 's' }],
    [
      'exportPhotoEdit',
      (b) => b.exportPhotoEdit(partial({ sessionId: 'q' })),
      'photo_edit_export',
      { input: { sessionId: 'q' } },
    ],
    ['cancelPhotoEditExport', (b) => b.cancelPhotoEditExport('s'), 'photo_edit_cancel_export', { sessionId: 's' }],
    [
      'startPhotoBatchExport',
      (b) => b.startPhotoBatchExport({ photoIds: ['q'] }),
      'photo_batch_export_start',
      { input: { photoIds: ['q'] } },
    ],
    ['getPhotoBatchExport', (b) => b.getPhotoBatchExport(), 'photo_batch_export_get', {}],
    ['cancelPhotoBatchExport', (b) => b.cancelPhotoBatchExport('j'), 'photo_batch_export_cancel', { jobId: 'j' }],
    [
      'requestPhotoEditPreview',
      (b) => b.requestPhotoEditPreview('s', partial({ generation: 'g' })),
      'photo_edit_request_preview',
      { sessionId: 's', request: { generation: 'g' } },
    ],
    [
      'cancelPhotoEditPreview',
      (b) => b.cancelPhotoEditPreview('s', '5f0c6a2e-8d1b-4c3a-9e7f-1a2b3c4d5e6f'),
      'photo_edit_cancel_preview',
      { sessionId: 's', generation: '5f0c6a2e-8d1b-4c3a-9e7f-1a2b3c4d5e6f' },
    ],
    [
      'importPhotoMarkupImage',
      (b) => b.importPhotoMarkupImage('s'),
      'photo_edit_import_markup_image',
      { sessionId: 's' },
    ],
    [
      'savePhotoEditGeneratedAsset',
      (b) => b.savePhotoEditGeneratedAsset('s', partial({ kind: 'k' })),
      'photo_edit_save_generated_asset',
      { sessionId: 's', input: { kind: 'k' } },
    ],
    [
      'requestQuickRemove',
      (b) => b.requestQuickRemove('s', partial({ generation: 'r' })),
      'photo_edit_quick_remove',
      { sessionId: 's', request: { generation: 'r' } },
    ],
    [
      'cancelQuickRemove',
      (b) => b.cancelQuickRemove('s', '5f0c6a2e-8d1b-4c3a-9e7f-1a2b3c4d5e6f'),
      'photo_edit_cancel_quick_remove',
      { sessionId: 's', generation: '5f0c6a2e-8d1b-4c3a-9e7f-1a2b3c4d5e6f' },
    ],
    ['preparePhotoShare', (b) => b.preparePhotoShare('p'), 'photo_prepare_share', { photoId: 'p' }],
    ['revealPhoto', (b) => b.revealPhoto('p'), 'app_reveal_file', { photoId: 'p' }],
    ['getCacheStats', (b) => b.getCacheStats(), 'cache_stats', {}],
    ['clearCache', (b) => b.clearCache(), 'cache_clear', {}],
    ['getDeviceStorageUsage', (b) => b.getDeviceStorageUsage(), 'storage_usage', {}],
    [
      'scanAbandonedData',
      (b) => b.scanAbandonedData({ generation: '5f0c6a2e-8d1b-4c3a-9e7f-1a2b3c4d5e6f' }),
      'storage_scan_abandoned',
      { request: { generation: '5f0c6a2e-8d1b-4c3a-9e7f-1a2b3c4d5e6f' } },
    ],
    [
      'cancelAbandonedDataScan',
      (b) => b.cancelAbandonedDataScan('5f0c6a2e-8d1b-4c3a-9e7f-1a2b3c4d5e6f'),
      'storage_cancel_abandoned_scan',
      { generation: '5f0c6a2e-8d1b-4c3a-9e7f-1a2b3c4d5e6f' },
    ],
    [
      'cleanupAbandonedData',
      (b) => b.cleanupAbandonedData({ auditId: 'a', candidateIds: ['c'] }),
      'storage_cleanup_abandoned',
      { input: { auditId: 'a', candidateIds: ['c'] } },
    ],
    ['listTransfers', (b) => b.listTransfers(), 'transfer_list', {}],
    ['getUpdateStatus', (b) => b.getUpdateStatus(), 'updater_status', {}],
    ['checkForUpdates', (b) => b.checkForUpdates(), 'updater_check', {}],
    ['downloadUpdate', (b) => b.downloadUpdate(), 'updater_download', {}],
    ['cancelUpdateDownload', (b) => b.cancelUpdateDownload(), 'updater_cancel_download', {}],
    ['installDownloadedUpdate', (b) => b.installDownloadedUpdate(), 'updater_install', {}],
    ['saveDownloadedInstaller', (b) => b.saveDownloadedInstaller(), 'updater_save_installer', {}],
    ['repairInstallation', (b) => b.repairInstallation(), 'updater_repair', {}],
    ['openUpdateDownloadPage', (b) => b.openUpdateDownloadPage(), 'updater_open_download_page', {}],
    ['getSettings', (b) => b.getSettings(), 'settings_get', {}],
    ['updateSettings', (b) => b.updateSettings({ theme: 'dark' }), 'settings_update', { patch: { theme: 'dark' } }],
    ['saveSnapshot', (b) => b.saveSnapshot(partial({ dataUrl: 's' })), 'snapshot_save', { input: { dataUrl: 's' } }],
    ['revealSnapshot', (b) => b.revealSnapshot('/s.jpg'), 'snapshot_reveal', { path: '/s.jpg' }],
    ['exportPanorama', (b) => b.exportPanorama('p'), 'photo_export_panorama', { photoId: 'p' }],
    ['exportPanoramas', (b) => b.exportPanoramas(['p', 'q']), 'photo_export_panoramas', { photoIds: ['p', 'q'] }],
    ['chooseVideoExport', (b) => b.chooseVideoExport('a.mp4'), 'video_export_choose', { suggestedFileName: 'a.mp4' }],
    [
      'startVideoExport',
      (b) => b.startVideoExport(partial({ sessionId: 'w' })),
      'video_export_start',
      { input: { sessionId: 'w' } },
    ],
    [
      'finishVideoExport',
      (b) => b.finishVideoExport('e', 'YXZjMQ=='),
      'video_export_finish',
      { input: { id: 'e', description: 'YXZjMQ==' } },
    ],
    ['cancelVideoExport', (b) => b.cancelVideoExport('e'), 'video_export_cancel', { id: 'e' }],
    ['findTourScenes', (b) => b.findTourScenes('s', 't'), 'tour_find', { sessionId: 's', tourId: 't' }],
    ['cancelTourScenes', (b) => b.cancelTourScenes('t'), 'tour_cancel', { tourId: 't' }],
    ['pickTourScenes', (b) => b.pickTourScenes('t', 0.5), 'tour_pick', { tourId: 't', density: 0.5 }],
    ['renderTourScenes', (b) => b.renderTourScenes('t', [1, 2]), 'tour_render', { tourId: 't', rows: [1, 2] }],
    [
      'saveTourPhotos',
      (b) => b.saveTourPhotos('t', 'Walk', [{ row: 1, name: 'Hall' }]),
      'tour_save_photos',
      { tourId: 't', title: 'Walk', photos: [{ row: 1, name: 'Hall' }] },
    ],
    [
      'uploadTourScene',
      (b) => b.uploadTourScene(partial({ uploadId: 'u' })),
      'tour_upload',
      { input: { uploadId: 'u' } },
    ],
    ['cancelTourUpload', (b) => b.cancelTourUpload('u'), 'tour_upload_cancel', { uploadId: 'u' }],
    ['discardTour', (b) => b.discardTour('t'), 'tour_discard', { tourId: 't' }],
    [
      'keepTourPublish',
      (b) => b.keepTourPublish('t', { r: 1 }),
      'tour_publish_keep',
      { tourId: 't', record: { r: 1 } },
    ],
    ['forgetTourPublish', (b) => b.forgetTourPublish('t'), 'tour_publish_forget', { tourId: 't' }],
    ['savedTourPublishes', (b) => b.savedTourPublishes(), 'tour_publishes_saved', {}],
    ['reopenTourPublish', (b) => b.reopenTourPublish('t'), 'tour_publish_reopen', { tourId: 't' }],
    ['openExternal', (b) => b.openExternal('pricing'), 'app_open_external', { destination: 'pricing' }],
    [
      'openCloudProject',
      (b) => b.openCloudProject('https://x/p'),
      'app_open_cloud_project',
      { projectUrl: 'https://x/p' },
    ],
    ['setFullscreen', (b) => b.setFullscreen(true), 'app_set_fullscreen', { fullscreen: true }],
  ]

  it.each(cases)('%s', async (_name, call, command, args) => {
    const { backend, calls } = backendWith()
    await call(backend)
    expect(calls).toEqual([{ command, body: args, headers: undefined }])
  })

  it('sends video_export_append as a raw body with the export headers', async () => {
    const { backend, calls } = backendWith(() => ({ data: 'ignored' }))
    const bytes = new Uint8Array([1, 2, 3, 4, 5])
    const result = await backend.appendVideoExport(
      'exp-1',
      [
        [3, 0, 33333, 1],
        [2, 33333, 33333, 0],
      ],
      bytes,
    )
    expect(result).toBeUndefined()
    expect(calls).toHaveLength(1)
    expect(calls[0].command).toBe('video_export_append')
    expect(calls[0].body).toBe(bytes)
    expect(calls[0].headers).toEqual({
      'x-export-id': 'exp-1',
      'x-export-frames': '[[3,0,33333,1],[2,33333,33333,0]]',
    })
  })

  it('rejects a failed frame upload with the native message', async () => {
    const { backend } = backendWith(() => Promise.reject('The video export has expired'))
    await expect(backend.appendVideoExport('e', [], new Uint8Array())).rejects.toThrow(/^The video export has expired$/)
  })
})

describe('DesktopBackend window and events', () => {
  it('sets the window theme, clearing it for system', async () => {
    const { backend, win } = backendWith()
    await backend.setWindowTheme('dark')
    await backend.setWindowTheme('system')
    await backend.setWindowTheme('light')
    expect(win.themes).toEqual(['dark', null, 'light'])
  })

  it('listens to native events by name and ends the subscription', async () => {
    const { backend, listeners, unlistened } = backendWith()
    const seen: unknown[] = []
    const stop = await backend.subscribe('library:changed', (payload) => seen.push(payload))
    listeners.get('library:changed')?.({ rootId: 'r', reason: 'scan' })
    expect(seen).toEqual([{ rootId: 'r', reason: 'scan' }])
    stop()
    expect(unlistened).toEqual(['library:changed'])
  })

  it('reports full screen at once and after every resize', async () => {
    const { backend, win } = backendWith()
    const seen: unknown[] = []
    const stop = await backend.subscribe('window:fullscreen-changed', (payload) => seen.push(payload))
    await flush()
    win.setFullscreen(true)
    win.resize()
    await flush()
    expect(seen).toEqual([{ fullscreen: false }, { fullscreen: true }])
    stop()
    expect(win.hasResizeListener()).toBe(false)
  })

  it('drops "over" drag events and shapes the rest', async () => {
    const { backend, win } = backendWith()
    const seen: unknown[] = []
    await backend.subscribe('app:file-drop', (payload) => seen.push(payload))
    win.drag({ type: 'enter', paths: ['/a.jpg'] })
    win.drag({ type: 'over', paths: ['/a.jpg'] })
    win.drag({ type: 'over', paths: ['/a.jpg'] })
    win.drag({ type: 'leave', paths: ['/a.jpg'] })
    win.drag({ type: 'drop', paths: ['/a.jpg', '/b.jpg'] })
    expect(seen).toEqual([
      { type: 'enter', paths: ['/a.jpg'] },
      { type: 'leave' },
      { type: 'drop', paths: ['/a.jpg', '/b.jpg'] },
    ])
  })

  it('routes auth:changed through the sign-in listener list, not the native bridge', async () => {
    const { backend, listeners } = backendWith()
    const callback = vi.fn()
    const stop = await backend.subscribe('auth:changed', callback)
    expect(listeners.has('auth:changed')).toBe(false)
    authEvents.emit('auth:changed', { signedIn: true })
    stop()
    authEvents.emit('auth:changed', { signedIn: false })
    expect(callback.mock.calls).toEqual([[{ signedIn: true }]])
  })
})

describe('findShellBridge', () => {
  it('finds only an object that offers invoke and listen', () => {
    const bridge = fakeBridge().bridge
    expect(findShellBridge({ [SHELL_BRIDGE_GLOBAL]: bridge })).toBe(bridge)
    expect(findShellBridge({ [SHELL_BRIDGE_GLOBAL]: { invoke: () => 0 } })).toBeNull()
    expect(findShellBridge({})).toBeNull()
  })
})

import type { ProjectScope } from '../cloud/client'
import { createCloudSession, type CloudSession } from './cloudSession'
import type { PreparedShareAsset, TransferRecord } from '../cloud/share'
import { bytesToBase64 } from './base64'
import { toError, unwrapAnswer, type ShellBridge, type Unlisten } from './bridge'
import { authEvents, type Listener } from './pageEvents'
import { mapSchemeUrls, type SchemeUrlMaker } from '../shared/schemeUrls'
import type { CommandAnswer, CommandArgs, CommandName, EventName, Events } from './generated/commands'
import type {
  AppSettings,
  AppSettingsPatch,
  ExportFrame,
  FileDropEvent,
  SlideshowMusic,
  ThemePreference,
  ArgsOf,
} from '../model/types'

/** A drag-and-drop event of the window, with absolute paths. */
export interface WindowDragEvent {
  type: 'enter' | 'over' | 'drop' | 'leave'
  paths?: string[]
}

/** What the adapter needs of the current window (queries, theme, resize and drag events). */
export interface ShellWindow {
  isFullscreen(): Promise<boolean>
  /** null gives the window back to the system theme. */
  setTheme(theme: 'light' | 'dark' | null): Promise<void>
  onResize(callback: () => void): Unlisten | Promise<Unlisten>
  startDragging(): Promise<void>
  toggleMaximize(): Promise<void>
  onFileDrag(callback: (event: WindowDragEvent) => void): Unlisten | Promise<Unlisten>
}

/** The arguments of a command; they may be left out when every key may. */
/** One key of a command's arguments, for the methods that take them apart. */
export type Arg<K extends CommandName, A extends keyof CommandArgs<K>> = CommandArgs<K>[A]

/** The payload of an event: the program's own events are declared, the page's own ones are not. */
export type PayloadOf<E extends string> = E extends EventName ? Events[E] : unknown

export class DesktopBackend {
  readonly mode = 'desktop'
  private readonly schemeUrl: SchemeUrlMaker | null
  private cloudSession: CloudSession | null = null

  constructor(
    private readonly bridge: ShellBridge,
    private readonly window: ShellWindow,
  ) {
    const make = bridge.schemeUrl
    this.schemeUrl = typeof make === 'function' ? (scheme, path) => make.call(bridge, scheme, path) : null
  }

  /** Invoke a command, unwrap {data} answers and turn rejections into errors. */
  async invokeCommand<K extends CommandName>(command: K, ...args: ArgsOf<K>): Promise<CommandAnswer<K>> {
    let answer: unknown
    try {
      answer = unwrapAnswer(await this.bridge.invoke(command, args[0] ?? {}))
    } catch (reason) {
      throw toError(reason)
    }
    // Record addresses become served ones here and nowhere else.
    return (this.schemeUrl ? mapSchemeUrls(answer, this.schemeUrl) : answer) as CommandAnswer<K>
  }

  /** Invoke without unwrapping (commands whose answer is the value itself, or bytes). */
  async invokeRaw<K extends CommandName>(
    command: K,
    body?: CommandArgs<K>,
    headers?: Record<string, string>,
  ): Promise<CommandAnswer<K>> {
    try {
      return (await this.bridge.invoke(command, body ?? {}, headers)) as CommandAnswer<K>
    } catch (reason) {
      throw toError(reason)
    }
  }

  // Library and photos
  getAppCapabilities() {
    return this.invokeCommand('app_capabilities')
  }
  listLibraryRoots() {
    return this.invokeCommand('library_list_roots')
  }
  addLibraryRoot() {
    return this.invokeCommand('library_add_root')
  }
  removeLibraryRoot(rootId: string) {
    return this.invokeCommand('library_remove_root', { rootId })
  }
  locateLibraryRoot(rootId: string) {
    return this.invokeCommand('library_locate_root', { rootId })
  }
  listPhotos(query: Arg<'photo_list', 'query'> = {}) {
    return this.invokeCommand('photo_list', { query })
  }
  getPhoto(photoId: string) {
    return this.invokeCommand('photo_get', { photoId })
  }
  openSinglePhoto(path: string) {
    return this.invokeCommand('photo_open_single', { path })
  }
  releaseTransientPhoto(photoId: string) {
    return this.invokeCommand('photo_release_transient', { photoId })
  }
  takePendingOpenFiles() {
    return this.invokeCommand('app_take_pending_open_files')
  }
  setPhotoOverride(input: Arg<'photo_set_override', 'input'>) {
    return this.invokeCommand('photo_set_override', { input })
  }
  revealPhoto(photoId: string) {
    return this.invokeCommand('app_reveal_file', { photoId })
  }

  // Videos
  chooseVideo() {
    return this.invokeCommand('video_choose')
  }
  openVideo(path: string) {
    return this.invokeCommand('video_open', { path })
  }
  closeVideo(id: string) {
    return this.invokeCommand('video_close', { id })
  }
  openLibraryVideo(photoId: string) {
    return this.invokeCommand('library_video_open', { photoId })
  }
  saveVideoThumbnail(photoId: string, fingerprint: string, jpegBytes: Uint8Array) {
    return this.invokeCommand('library_video_thumbnail_save', {
      photoId,
      fingerprint,
      jpeg: bytesToBase64(jpegBytes),
    })
  }

  // Photo editing
  beginPhotoEdit(photoId: string) {
    return this.invokeCommand('photo_edit_begin', { photoId })
  }
  applyPhotoAuto(sessionId: string, request: Arg<'photo_edit_apply_auto', 'request'>) {
    return this.invokeCommand('photo_edit_apply_auto', { sessionId, request })
  }
  commitPhotoEdit(
    sessionId: string,
    document: Arg<'photo_edit_commit', 'document'>,
    interaction: Arg<'photo_edit_commit', 'interaction'>,
  ) {
    return this.invokeCommand('photo_edit_commit', { sessionId, document, interaction })
  }
  cancelPhotoEdit(sessionId: string) {
    return this.invokeCommand('photo_edit_cancel', { sessionId })
  }
  exportPhotoEdit(input: Arg<'photo_edit_export', 'input'>) {
    return this.invokeCommand('photo_edit_export', { input })
  }
  cancelPhotoEditExport(sessionId: string) {
    return this.invokeCommand('photo_edit_cancel_export', { sessionId })
  }
  startPhotoBatchExport(input: Arg<'photo_batch_export_start', 'input'>) {
    return this.invokeCommand('photo_batch_export_start', { input })
  }
  getPhotoBatchExport() {
    return this.invokeCommand('photo_batch_export_get')
  }
  cancelPhotoBatchExport(jobId: string) {
    return this.invokeCommand('photo_batch_export_cancel', { jobId })
  }
  requestPhotoEditPreview(sessionId: string, request: Arg<'photo_edit_request_preview', 'request'>) {
    return this.invokeCommand('photo_edit_request_preview', { sessionId, request })
  }
  cancelPhotoEditPreview(sessionId: string, generation: string) {
    return this.invokeCommand('photo_edit_cancel_preview', { sessionId, generation })
  }
  importPhotoMarkupImage(sessionId: string) {
    return this.invokeCommand('photo_edit_import_markup_image', { sessionId })
  }
  savePhotoEditGeneratedAsset(sessionId: string, input: Arg<'photo_edit_save_generated_asset', 'input'>) {
    return this.invokeCommand('photo_edit_save_generated_asset', { sessionId, input })
  }
  requestQuickRemove(sessionId: string, request: Arg<'photo_edit_quick_remove', 'request'>) {
    return this.invokeCommand('photo_edit_quick_remove', { sessionId, request })
  }
  cancelQuickRemove(sessionId: string, generation: string) {
    return this.invokeCommand('photo_edit_cancel_quick_remove', { sessionId, generation })
  }
  preparePhotoShare(photoId: string) {
    return this.cloud.shares.preparePhotoShare(photoId)
  }
  exportPanorama(photoId: string) {
    return this.invokeCommand('photo_export_panorama', { photoId })
  }
  exportPanoramas(photoIds: string[]) {
    return this.invokeCommand('photo_export_panoramas', { photoIds })
  }

  // Storage
  getCacheStats() {
    return this.invokeCommand('cache_stats')
  }
  clearCache() {
    return this.invokeCommand('cache_clear')
  }
  getDeviceStorageUsage() {
    return this.invokeCommand('storage_usage')
  }
  scanAbandonedData(request: Arg<'storage_scan_abandoned', 'request'>) {
    return this.invokeCommand('storage_scan_abandoned', { request })
  }
  cancelAbandonedDataScan(generation: string) {
    return this.invokeCommand('storage_cancel_abandoned_scan', { generation })
  }
  cleanupAbandonedData(input: Arg<'storage_cleanup_abandoned', 'input'>) {
    return this.invokeCommand('storage_cleanup_abandoned', { input })
  }
  listTransfers() {
    return this.cloud.shares.listTransfers()
  }
  startPhotoShare(input: { photoId: string; title: string; preparedAsset?: PreparedShareAsset }) {
    return this.cloud.shares.startPhotoShare(input)
  }
  retryTransfer(transferId: string): Promise<TransferRecord> {
    return this.cloud.shares.retryTransfer(transferId)
  }
  cancelTransfer(transferId: string): Promise<TransferRecord> {
    return this.cloud.shares.cancelTransfer(transferId)
  }

  // Sign-in and the cloud service
  private get cloud(): CloudSession {
    this.cloudSession ??= createCloudSession(
      this.bridge,
      (command, ...args) => this.invokeCommand(command, ...args),
      (command, ...args) => this.invokeRaw(command, args[0]),
    )
    return this.cloudSession
  }
  getAuthState() {
    return this.cloud.auth.getAuthState()
  }
  refreshAuthState() {
    return this.cloud.auth.refreshAuthState()
  }
  login() {
    return this.cloud.auth.login()
  }
  cancelLogin() {
    return this.cloud.auth.cancelLogin()
  }
  logout() {
    return this.cloud.auth.logout()
  }
  requestAccountDeletionChallenge() {
    return this.cloud.client.requestAccountDeletionChallenge()
  }
  async confirmAccountDeletion(code: string) {
    const document = await this.cloud.client.confirmAccountDeletion(code)
    await this.cloud.auth.signedOutAfterDeletion()
    return document
  }
  listCloudProjects(scope: ProjectScope, cursor?: string, search?: string) {
    return this.cloud.client.listProjects(scope, cursor, search)
  }
  createProjectViewSession(projectId: string) {
    return this.cloud.client.createProjectViewSession(projectId)
  }
  /** The tour-publication client of the signed-in user. */
  get tourShares() {
    return this.cloud.tourShares
  }

  // Updates
  getUpdateStatus() {
    return this.invokeCommand('updater_status')
  }
  checkForUpdates() {
    return this.invokeCommand('updater_check')
  }
  downloadUpdate() {
    return this.invokeCommand('updater_download')
  }
  cancelUpdateDownload() {
    return this.invokeCommand('updater_cancel_download')
  }
  installDownloadedUpdate() {
    return this.invokeCommand('updater_install')
  }
  saveDownloadedInstaller() {
    return this.invokeCommand('updater_save_installer')
  }
  repairInstallation() {
    return this.invokeCommand('updater_repair')
  }
  openUpdateDownloadPage() {
    return this.invokeCommand('updater_open_download_page')
  }

  // Settings and snapshots
  // The program keeps only the page's three theme texts.
  getSettings() {
    return this.invokeCommand('settings_get') as Promise<AppSettings>
  }
  updateSettings(patch: AppSettingsPatch) {
    return this.invokeCommand('settings_update', { patch }) as Promise<AppSettings>
  }
  saveSnapshot(input: Arg<'snapshot_save', 'input'>) {
    return this.invokeCommand('snapshot_save', { input })
  }
  revealSnapshot(path: string) {
    return this.invokeCommand('snapshot_reveal', { path })
  }

  // Video export
  chooseVideoExport(suggestedFileName: string) {
    return this.invokeCommand('video_export_choose', { suggestedFileName })
  }
  startVideoExport(input: Arg<'video_export_start', 'input'>) {
    return this.invokeCommand('video_export_start', { input })
  }
  finishVideoExport(id: string, description: Arg<'video_export_finish', 'input'>['description']) {
    return this.invokeCommand('video_export_finish', { input: { id, description } })
  }
  cancelVideoExport(id: string) {
    return this.invokeCommand('video_export_cancel', { id })
  }

  /**
   * Encoded frames laid end to end; the frame list travels in a header so the body stays raw.
   * `at` (where the bytes start among the export's) places a batch that overtook an earlier one.
   */
  async appendVideoExport(exportId: string, frames: ExportFrame[], bytes: Uint8Array, at?: number): Promise<void> {
    await this.invokeRaw('video_export_append', bytes, {
      'x-export-id': exportId,
      'x-export-frames': JSON.stringify(frames),
      ...(at === undefined ? {} : { 'x-export-at': String(at) }),
    })
  }

  // Tours
  findTourScenes(sessionId: string, tourId: string) {
    return this.invokeCommand('tour_find', { sessionId, tourId })
  }
  cancelTourScenes(tourId: string) {
    return this.invokeCommand('tour_cancel', { tourId })
  }
  pickTourScenes(tourId: string, density: Arg<'tour_pick', 'density'>) {
    return this.invokeCommand('tour_pick', { tourId, density })
  }
  renderTourScenes(tourId: string, rows: Arg<'tour_render', 'rows'>) {
    return this.invokeCommand('tour_render', { tourId, rows })
  }
  saveTourPhotos(tourId: string, title: string, photos: Arg<'tour_save_photos', 'photos'>) {
    return this.invokeCommand('tour_save_photos', { tourId, title, photos })
  }
  async tourSceneThumbnail(tourId: string, row: number): Promise<Blob> {
    const bytes = await this.invokeCommand('tour_scene_thumbnail', { tourId, row })
    return new Blob([bytes as BlobPart], { type: 'image/jpeg' })
  }
  uploadTourScene(input: Arg<'tour_upload', 'input'>) {
    return this.invokeCommand('tour_upload', { input })
  }
  cancelTourUpload(uploadId: string) {
    return this.invokeCommand('tour_upload_cancel', { uploadId })
  }
  discardTour(tourId: string) {
    return this.invokeCommand('tour_discard', { tourId })
  }
  keepTourPublish(tourId: string, record: Arg<'tour_publish_keep', 'record'>) {
    return this.invokeCommand('tour_publish_keep', { tourId, record })
  }
  forgetTourPublish(tourId: string) {
    return this.invokeCommand('tour_publish_forget', { tourId })
  }
  savedTourPublishes() {
    return this.invokeCommand('tour_publishes_saved')
  }
  reopenTourPublish(tourId: string) {
    return this.invokeCommand('tour_publish_reopen', { tourId })
  }

  // Slideshow music: the picker answers a handle, the bytes come in a second call.
  async chooseSlideshowMusic(): Promise<SlideshowMusic | null> {
    const picked = await this.invokeCommand('slideshow_choose_music')
    if (picked === null || picked === undefined) return null
    const bytes = await this.invokeCommand('slideshow_read_music', { id: picked.id })
    return { name: picked.fileName, data: new Blob([bytes as BlobPart], { type: picked.contentType }) }
  }

  // Outside the page
  openExternal(destination: string) {
    return this.invokeCommand('app_open_external', { destination })
  }
  openCloudProject(projectUrl: string) {
    return this.invokeCommand('app_open_cloud_project', { projectUrl })
  }
  setFullscreen(fullscreen: boolean) {
    return this.invokeCommand('app_set_fullscreen', { fullscreen })
  }
  /** Asks the desktop window to close; the page's before-unload handlers are asked again. */
  closeWindow() {
    return this.invokeCommand('app_close_window')
  }

  // The current window
  async getFullscreen(): Promise<boolean> {
    try {
      return await this.window.isFullscreen()
    } catch (reason) {
      throw toError(reason)
    }
  }

  async setWindowTheme(theme: ThemePreference): Promise<void> {
    try {
      await this.window.setTheme(theme === 'system' ? null : theme)
    } catch (reason) {
      throw toError(reason)
    }
  }

  /** Window drag regions: a press moves the window, a double click maximises or restores it. */
  startWindowDrag() {
    return this.window.startDragging().catch((reason) => Promise.reject(toError(reason)))
  }
  toggleWindowMaximize() {
    return this.window.toggleMaximize().catch((reason) => Promise.reject(toError(reason)))
  }

  /** Resolves to the function that ends the subscription; the program's events carry their generated payloads. */
  async subscribe<E extends string>(eventName: E, callback: (payload: PayloadOf<E>) => void): Promise<Unlisten> {
    const listener = callback as Listener
    switch (eventName) {
      case 'auth:changed':
        return authEvents.on(eventName, listener)
      case 'window:fullscreen-changed':
        return this.subscribeFullscreen(listener)
      case 'app:file-drop':
        return this.subscribeFileDrop(listener)
      default: {
        // Event payloads name pictures (previews, filmstrips) as records do.
        const make = this.schemeUrl
        return await this.bridge.listen(
          eventName,
          make ? (payload) => listener(mapSchemeUrls(payload, make)) : listener,
        )
      }
    }
  }

  // A missed change is corrected by the next resize, since every resize asks again.
  private async subscribeFullscreen(callback: Listener): Promise<Unlisten> {
    let active = true
    const report = () => {
      this.window
        .isFullscreen()
        .then((fullscreen) => active && callback({ fullscreen }))
        .catch((error) => console.warn('[backend] fullscreen query', { error: String(error) }))
    }
    const stop = await this.window.onResize(report)
    report()
    return () => {
      active = false
      stop()
    }
  }

  private async subscribeFileDrop(callback: Listener): Promise<Unlisten> {
    return await this.window.onFileDrag((event) => {
      if (event.type === 'over') return
      const payload: FileDropEvent =
        event.type === 'leave' ? { type: 'leave' } : { type: event.type, paths: [...(event.paths ?? [])] }
      callback(payload)
    })
  }
}

export type Backend = DesktopBackend

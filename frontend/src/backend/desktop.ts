import type { ProjectScope } from '../cloud/client'
import { createCloudSession, type CloudSession } from './cloudSession'
import type { PreparedShareAsset, TransferRecord } from '../cloud/share'
import { bytesToBase64 } from './base64'
import { toError, unwrapAnswer, type ShellBridge, type Unlisten } from './bridge'
import { authEvents, type Listener } from './pageEvents'
import { mapSchemeUrls, type SchemeUrlMaker } from '../shared/schemeUrls'
import { CommandCalls } from './generated/commandCalls'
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

/** The page's backend: the generated calls that only send a command, and below the calls that do more. */
export class DesktopBackend extends CommandCalls {
  readonly mode = 'desktop'
  private readonly schemeUrl: SchemeUrlMaker | null
  private cloudSession: CloudSession | null = null

  constructor(
    private readonly bridge: ShellBridge,
    private readonly window: ShellWindow,
  ) {
    super()
    const make = bridge.schemeUrl
    this.schemeUrl = typeof make === 'function' ? (scheme, path) => make.call(bridge, scheme, path) : null
  }

  /** Invoke a command by name, as the generated calls do. */
  invokeCommand<K extends CommandName>(command: K, ...args: ArgsOf<K>): Promise<CommandAnswer<K>> {
    return this.send(command, args[0] as CommandArgs<K> | undefined)
  }

  /** Sends a command, unwraps {data} answers and turns rejections into errors. */
  protected async send<K extends CommandName>(command: K, args?: CommandArgs<K>): Promise<CommandAnswer<K>> {
    let answer: unknown
    try {
      answer = unwrapAnswer(await this.bridge.invoke(command, args ?? {}))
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

  // Library and photos: with no query the page asks for everything, sent as an empty one.
  listPhotos(query: Arg<'photo_list', 'query'> = {}) {
    return this.invokeCommand('photo_list', { query })
  }

  // The poster's bytes travel as base64 text.
  saveVideoThumbnail(photoId: string, fingerprint: string, jpegBytes: Uint8Array) {
    return this.invokeCommand('library_video_thumbnail_save', {
      photoId,
      fingerprint,
      jpeg: bytesToBase64(jpegBytes),
    })
  }

  // Sharing and transfers go through the cloud session.
  preparePhotoShare(photoId: string) {
    return this.cloud.shares.preparePhotoShare(photoId)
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

  // Settings: the program keeps only the page's three theme texts.
  getSettings() {
    return this.invokeCommand('settings_get') as Promise<AppSettings>
  }
  updateSettings(patch: AppSettingsPatch) {
    return this.invokeCommand('settings_update', { patch }) as Promise<AppSettings>
  }

  // Video export
  finishVideoExport(id: string, description: Arg<'video_export_finish', 'input'>['description']) {
    return this.invokeCommand('video_export_finish', { input: { id, description } })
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

  // Tours: the scan's keys are sent session first.
  findTourScenes(sessionId: string, tourId: string) {
    return this.invokeCommand('tour_find', { sessionId, tourId })
  }
  async tourSceneThumbnail(tourId: string, row: number): Promise<Blob> {
    const bytes = await this.invokeCommand('tour_scene_thumbnail', { tourId, row })
    return new Blob([bytes as BlobPart], { type: 'image/jpeg' })
  }

  // Slideshow music: the picker answers a handle, the bytes come in a second call.
  async chooseSlideshowMusic(): Promise<SlideshowMusic | null> {
    const picked = await this.invokeCommand('slideshow_choose_music')
    if (picked === null || picked === undefined) return null
    const bytes = await this.invokeCommand('slideshow_read_music', { id: picked.id })
    return { name: picked.fileName, data: new Blob([bytes as BlobPart], { type: picked.contentType }) }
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

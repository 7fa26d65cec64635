// Publishing a tour, the dialog's state and steps: the sign-in and storage checks, the tour's
// name, the publisher's progress with its pauses, and the link at the end. A publish cut short
// by closing the program continues from its saved record.
import { computed, nextTick, onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { newUuid } from '../../shared/uuid'
import type { QuotaCheck } from '../../cloud/errors'
import { storageCheck } from '../../cloud/share'
import { tourPublisherDependencies } from '../../cloud/tourPublishDependencies'
import {
  publishedLink,
  TourPublisher,
  type PublishNotice,
  type PublishScene,
  type PublishSnapshot,
} from '../../cloud/tourPublisher'
import { recordKeeper, type PublishPreview, type PublishRecord } from '../../cloud/tourPublishRecords'
import { useAuthStore } from '../../stores/auth'
import { tourPublishing, useTourPublishesStore } from '../../stores/tourPublishes'
import { useTransfersStore } from '../../stores/transfers'
import { buildTourPublishRequest, tourUploadBytes, type TourDraft } from './tourDraft'
import { currentScene, percentOf, publishBytes } from './tourPublishText'
import { failureText } from '../../shared/failureText'
import { desktopShell } from '../../commands/desktopCommands'

type Step = 'sign-in' | 'checking' | 'storage' | 'name' | 'interrupted' | 'run'
interface Job {
  request: unknown
  scenes: PublishScene[]
}

export interface TourPublishProps {
  tourId: string
  draft?: TourDraft
  saved?: PublishRecord
  defaultTitle: string
  publishedUrl?: string
}

export interface TourPublishEmit {
  (event: 'close'): void
  (event: 'published', url: string): void
}

const PHOTOS_GONE = 'This tour’s photos are no longer on this computer. Open its video and publish it again.'
const RUNNING = new Set(['starting', 'publishing', 'finishing', 'storage-full', 'offline', 'cancelling'])
const NOTICE_MS = 5000

type Auth = ReturnType<typeof useAuthStore>

/** What the dialog shows, and the publish it runs (kept out of reactivity, as the publisher is). */
function publishState(props: TourPublishProps, auth: Auth) {
  const signedIn = () => auth.state.status === 'signed-in' || auth.state.status === 'offline'
  return {
    signedIn,
    step: ref<Step>(props.publishedUrl ? 'run' : props.saved ? 'interrupted' : signedIn() ? 'checking' : 'sign-in'),
    snapshot: ref<PublishSnapshot | null>(
      props.publishedUrl
        ? { phase: 'published', url: props.publishedUrl, done: 0, total: 0, bytesSent: 0, bytesTotal: 0 }
        : null,
    ),
    confirming: ref(false),
    title: ref(props.defaultTitle),
    nameError: ref<string | null>(null),
    nameField: ref<HTMLInputElement | null>(null),
    preCheck: ref<QuotaCheck | null>(null),
    noChange: ref<PublishNotice | null>(null),
    upgraded: ref(false),
    photosGone: ref(false),
    shownNotice: ref<PublishNotice | null>(null),
    copied: ref(false),
    openError: ref<string | null>(null),
    body: ref<HTMLElement | null>(null),
    run: {
      publisher: null as TourPublisher | null,
      job: null as Job | null,
      idempotencyKey: props.saved?.idempotencyKey ?? newUuid(),
      knownShareId: props.saved?.shareId,
      startAt: props.saved ? { done: props.saved.done, bytesSent: props.saved.bytesSent } : undefined,
      keeper: null as ReturnType<typeof recordKeeper> | null,
      continueAfterSignIn: false,
      continued: false,
      noticeTimer: null as ReturnType<typeof setTimeout> | null,
    },
  }
}
type PublishState = ReturnType<typeof publishState>

/** The publish's progress as the dialog shows it. */
function progressViews(s: PublishState, props: TourPublishProps) {
  const { snapshot, step } = s
  const phase = computed(() => snapshot.value?.phase ?? null)
  const scenes = computed(() => props.draft?.scenes ?? [])
  const count = computed(
    () => snapshot.value?.total || s.run.job?.scenes.length || props.saved?.scenes.length || scenes.value.length,
  )
  const done = computed(() => snapshot.value?.done ?? 0)
  const nextScene = computed(() => currentScene(done.value, count.value))
  return {
    phase,
    running: computed(() => step.value === 'run' && phase.value !== null && RUNNING.has(phase.value)),
    scenes,
    firstPicture: computed(() => scenes.value[0]?.image ?? null),
    count,
    done,
    nextScene,
    percent: computed(() => percentOf(snapshot.value?.bytesSent ?? 0, snapshot.value?.bytesTotal ?? 0)),
    bytesLine: computed(
      () => `${publishBytes(snapshot.value?.bytesSent ?? 0)} of ${publishBytes(snapshot.value?.bytesTotal ?? 0)}`,
    ),
    totalPictureBytes: computed(() => scenes.value.reduce((sum, sc) => sum + (sc.image?.fileSize ?? 0), 0)),
    runHeading: computed(() => (phase.value === 'cancelling' ? 'Stopping…' : 'Publishing your tour…')),
    runStatus: computed(() => {
      if (phase.value === 'cancelling') return 'Removing the scenes already uploaded'
      if (phase.value === 'finishing') return 'Finishing your link'
      if (phase.value === 'starting') return 'Starting…'
      return `Scene ${nextScene.value} of ${count.value}`
    }),
  }
}
type ProgressViews = ReturnType<typeof progressViews>

/** The plan figures shown: the pause's, else the profile's while running, else the check's before starting. */
function storageFigures(s: PublishState, views: ProgressViews, auth: Auth) {
  return computed(() => {
    const paused = s.snapshot.value?.storage
    if (views.phase.value === 'storage-full' && paused)
      return {
        limit: paused.limitBytes,
        used: paused.usedBytes,
        available: paused.availableBytes,
        required: paused.requiredBytes,
      }
    const profile = auth.state.profile
    if (s.step.value === 'run' && profile)
      return {
        limit: profile.storageLimitBytes,
        used: profile.usedStorageBytes,
        available: profile.remainingStorageBytes,
        required: Math.max(0, (s.snapshot.value?.bytesTotal ?? 0) - (s.snapshot.value?.bytesSent ?? 0)),
      }
    const check = s.preCheck.value
    return check
      ? {
          limit: check.limitBytes,
          used: check.usedBytes,
          available: check.availableBytes,
          required: check.requiredBytes,
        }
      : { limit: 0, used: 0, available: 0, required: 0 }
  })
}

/** The dialog's title, description, close label and notices. */
function dialogTexts(s: PublishState, views: ProgressViews) {
  const { step, upgraded, noChange, shownNotice } = s
  return {
    dialogTitle: computed(() => (step.value === 'storage' ? 'Not enough storage' : 'Publish tour')),
    description: computed(() => {
      if (step.value === 'storage')
        return upgraded.value
          ? 'The pricing page is open in your browser. After you upgrade, come back and refresh.'
          : 'Upgrade your plan or free some cloud storage before publishing this tour.'
      if (step.value === 'name') return 'Each scene becomes a 360° photo in a new tour.'
      return undefined
    }),
    closeLabel: computed(() => (views.running.value ? 'Stop publishing' : 'Close')),
    noChangeText: computed(() =>
      noChange.value
        ? `No change yet: your plan still has ${publishBytes(noChange.value.limitBytes ?? 0)}. If you just paid, wait a moment and refresh again.`
        : null,
    ),
    noticeText: computed(() => {
      const notice = shownNotice.value
      if (!notice) return null
      const from = notice.from ?? views.nextScene.value
      if (notice.kind === 'plan')
        return `Your plan now has ${publishBytes(notice.limitBytes ?? 0)}. Continuing from scene ${from}.`
      return `${notice.after === 'unreachable' ? 'Lumivora answers again.' : 'Back online.'} Continuing from scene ${from}.`
    }),
  }
}

/** Starting, retrying and stopping the publisher; a resume notice shows for a while. */
function publishRunning(s: PublishState, views: ProgressViews, props: TourPublishProps, emit: TourPublishEmit) {
  const publishes = useTourPublishesStore()
  const { snapshot, step, run } = s

  function listen(next: PublishSnapshot) {
    snapshot.value = next
    if (next.phase === 'published' && next.url) emit('published', next.url)
    if (next.phase !== 'storage-full') s.noChange.value = null
  }

  watch(
    () => snapshot.value?.notice,
    (notice) => {
      if (!notice || notice.kind === 'no-change') return
      s.shownNotice.value = notice
      if (run.noticeTimer) clearTimeout(run.noticeTimer)
      run.noticeTimer = setTimeout(() => (s.shownNotice.value = null), NOTICE_MS)
    },
  )

  function preview(): PublishPreview | undefined {
    if (props.saved?.preview) return props.saved.preview
    const first = views.scenes.value[0]
    return first?.image ? { url: first.image.thumbnailUrl, yaw: first.forwardYaw } : undefined
  }

  function begin(work: Job) {
    run.job = work
    step.value = 'run'
    run.keeper ??= recordKeeper(
      tourPublishing,
      props.tourId,
      props.saved && run.idempotencyKey === props.saved.idempotencyKey ? props.saved.createdAt : undefined,
      preview(),
      () => Date.now(),
    )
    const publisher = new TourPublisher(
      tourPublisherDependencies(tourPublishing, props.tourId, run.keeper),
      work.request,
      work.scenes,
      run.idempotencyKey,
      listen,
      { shareId: run.knownShareId, startAt: run.startAt },
    )
    run.publisher = publisher
    run.startAt = undefined
    snapshot.value = publisher.state
    void publisher.start()
  }

  function tryAgain() {
    if (snapshot.value?.expired) {
      run.idempotencyKey = newUuid()
      run.keeper = null
      run.knownShareId = undefined
    } else run.knownShareId = run.publisher?.shareId ?? run.knownShareId
    run.publisher = null
    if (run.job) begin(run.job)
    else step.value = 'name'
  }

  async function stop() {
    s.confirming.value = false
    const publisher = run.publisher
    if (publisher) {
      await publisher.cancel()
      if (publisher.state.phase !== 'published') emit('close')
      return
    }
    const saved = props.saved
    if (!saved || run.continued) return emit('close')
    step.value = 'run'
    snapshot.value = {
      phase: 'cancelling',
      done: saved.done,
      total: saved.scenes.length,
      bytesSent: saved.bytesSent,
      bytesTotal: saved.bytesTotal,
    }
    const completed = await publishes.cancel(saved)
    const url = completed ? publishedLink(completed) : undefined
    if (!url) return emit('close')
    snapshot.value = { ...snapshot.value, phase: 'published', url, projectId: completed?.projectId }
    emit('published', url)
  }

  return { begin, tryAgain, stop, tryNow: () => run.publisher?.tryNow() }
}

/** The steps before the run: sign-in and storage checks, the name, and continuing a saved publish. */
function publishSteps(s: PublishState, props: TourPublishProps, begin: (work: Job) => void, auth: Auth) {
  const transfers = useTransfersStore()
  const publishes = useTourPublishesStore()
  const { step, signedIn, preCheck } = s

  async function check() {
    step.value = 'checking'
    await auth.refreshProfile().catch(() => undefined)
    if (!signedIn()) {
      step.value = 'sign-in'
      return
    }
    preCheck.value = storageCheck(
      auth.state.profile,
      transfers.transfers,
      props.draft ? tourUploadBytes(props.draft) : 0,
    )
    step.value = preCheck.value.blocked ? 'storage' : 'name'
  }

  async function submitName() {
    const name = s.title.value.trim()
    s.nameError.value = null
    if (!name) {
      s.nameError.value = 'Enter a name for the tour.'
      await nextTick()
      s.nameField.value?.focus()
      return
    }
    let work: Job
    try {
      const draft = props.draft!
      work = {
        request: buildTourPublishRequest(name, draft),
        scenes: draft.scenes.map((sc) => ({ localId: sc.id, row: sc.row, fileSize: sc.image?.fileSize ?? 0 })),
      }
    } catch (error) {
      s.nameError.value = failureText(error, 'The tour isn’t ready yet.')
      return
    }
    begin(work)
  }

  async function whenAuthLoaded() {
    if (!auth.isLoading) return
    await new Promise<void>((resolve) => {
      const stop = watch(
        () => auth.isLoading,
        (loading) => {
          if (loading) return
          stop()
          resolve()
        },
      )
    })
  }

  async function continueSaved() {
    const saved = props.saved
    if (!saved) return
    await whenAuthLoaded()
    if (!signedIn()) {
      s.run.continueAfterSignIn = true
      step.value = 'sign-in'
      return
    }
    s.run.continued = true
    try {
      await tourPublishing.reopenTourPublish(props.tourId)
    } catch {
      void publishes.cancel(saved)
      s.photosGone.value = true
      step.value = 'run'
      s.snapshot.value = {
        phase: 'failed',
        error: PHOTOS_GONE,
        done: saved.done,
        total: saved.scenes.length,
        bytesSent: saved.bytesSent,
        bytesTotal: saved.bytesTotal,
      }
      return
    }
    publishes.take(props.tourId)
    begin({ request: saved.request, scenes: saved.scenes })
  }

  watch(
    () => auth.state.status,
    () => {
      if (step.value !== 'sign-in' || !signedIn()) return
      if (s.run.continueAfterSignIn) void continueSaved()
      else void check()
    },
  )

  async function refreshBeforeStart() {
    await auth.refreshProfile().catch(() => undefined)
    preCheck.value = storageCheck(
      auth.state.profile,
      transfers.transfers,
      props.draft ? tourUploadBytes(props.draft) : 0,
    )
    if (!preCheck.value.blocked) step.value = 'name'
    else s.noChange.value = { kind: 'no-change', limitBytes: auth.state.profile?.storageLimitBytes ?? 0 }
  }

  return { check, submitName, continueSaved, refreshBeforeStart }
}

/** The storage pause's way out: the pricing page, then a refresh that resumes once the plan grew. */
function storagePause(s: PublishState, auth: Auth) {
  function upgrade() {
    s.upgraded.value = true
    desktopShell.openExternal('pricing').catch((error) => console.warn('[tour] pricing page', { error: String(error) }))
  }

  async function refreshPaused() {
    const profile = await auth
      .refreshProfile()
      .then((state) => state.profile)
      .catch(() => auth.state.profile)
    const paused = s.snapshot.value?.storage
    const grew =
      profile &&
      (!paused ||
        profile.storageLimitBytes > paused.limitBytes ||
        profile.remainingStorageBytes >= paused.requiredBytes)
    if (grew) s.run.publisher?.resume({ kind: 'plan', limitBytes: profile.storageLimitBytes })
    else s.noChange.value = { kind: 'no-change', limitBytes: profile?.storageLimitBytes ?? 0 }
  }

  return { upgrade, refreshPaused }
}

/** The published link: copied, or opened in the browser. */
function linkActions(s: PublishState) {
  async function copyLink() {
    const url = s.snapshot.value?.url
    if (!url) return
    await navigator.clipboard.writeText(url)
    s.copied.value = true
    setTimeout(() => (s.copied.value = false), 1800)
  }

  async function openLink() {
    const url = s.snapshot.value?.url
    if (!url) return
    s.openError.value = null
    try {
      await desktopShell.openCloudProject(url)
    } catch {
      s.openError.value = 'Could not open this link in your browser. Copy the link and try again.'
    }
  }

  return { copyLink, openLink }
}

export function useTourPublish(props: TourPublishProps, emit: TourPublishEmit) {
  const auth = useAuthStore()
  const s = publishState(props, auth)
  const views = progressViews(s, props)
  const texts = dialogTexts(s, views)
  const figures = storageFigures(s, views, auth)
  const publishing = publishRunning(s, views, props, emit)
  const steps = publishSteps(s, props, publishing.begin, auth)
  const { step, confirming, body } = s

  function onClose() {
    if (views.running.value) {
      if (views.phase.value !== 'cancelling') confirming.value = !confirming.value
    } else if (step.value === 'interrupted' && confirming.value) confirming.value = false
    else emit('close')
  }

  watch([step, views.phase, confirming], async () => {
    await nextTick()
    body.value?.querySelector<HTMLElement>('[data-initial-focus]')?.focus()
  })

  onMounted(() => {
    window.addEventListener('online', publishing.tryNow)
    if (step.value === 'checking') void steps.check()
    void nextTick(() => body.value?.querySelector<HTMLElement>('[data-initial-focus]')?.focus())
  })

  onBeforeUnmount(() => {
    window.removeEventListener('online', publishing.tryNow)
    if (s.run.noticeTimer) clearTimeout(s.run.noticeTimer)
    if (views.running.value) void s.run.publisher?.cancel()
  })

  return {
    ...s,
    ...views,
    ...texts,
    figures,
    ...publishing,
    ...steps,
    ...storagePause(s, auth),
    ...linkActions(s),
    onClose,
  }
}

// What the player's buttons and keys do to the playing video and its view, said aloud for
// screen readers.
import { ref, type Ref } from 'vue'
import { desktopShell } from '../../commands/desktopCommands'
import type { VideoSession } from '../../model/types'
import type { Viewer } from '../../engine'
import { saveMotionSettings, type MotionSettings } from '../../video/motion'
import type { Playback } from '../../video/playback'
import { stepFrames } from '../../video/timecode'
import { INITIAL_VIEW } from './videoScenes'

export interface VideoActionsOptions {
  session: VideoSession | null
  playback: Playback
  viewer: Ref<Viewer | null>
  duration: Ref<number>
  motionSettings: Ref<MotionSettings>
}

export function useVideoActions(options: VideoActionsOptions) {
  const { session, playback, viewer, duration, motionSettings } = options
  const announcement = ref('')

  function announce(text: string) {
    announcement.value = ''
    queueMicrotask(() => (announcement.value = text))
  }

  function togglePlay() {
    const wasPlaying = playback.playing.value
    playback.toggle()
    announce(wasPlaying ? 'Paused' : 'Playing')
  }

  function toggleMute() {
    playback.setMuted(!playback.muted.value)
    announce(playback.muted.value ? 'Sound off' : 'Sound on')
  }

  function step(n: number) {
    playback.pause()
    const rate = session?.frameRate && session.frameRate > 0 ? session.frameRate : undefined
    playback.seek(stepFrames(playback.currentTime.value, n, duration.value, rate))
  }

  function look(dyaw: number, dpitch: number) {
    const v = viewer.value
    if (!v) return
    v.view.set({ yaw: v.state.yaw + dyaw, pitch: v.state.pitch + dpitch })
  }

  function zoom(zoomIn: boolean) {
    const v = viewer.value
    if (!v) return
    v.view.set({ fov: zoomIn ? v.state.fov * 0.85 : v.state.fov / 0.85 })
  }

  function resetView() {
    viewer.value?.view.set({ yaw: INITIAL_VIEW.yaw, pitch: INITIAL_VIEW.pitch, fov: INITIAL_VIEW.fov })
  }

  async function openCodecPage() {
    try {
      await desktopShell.openExternal('hevc-codec')
    } catch {
      announce(
        'The codec page could not be opened. Install the HEVC decoder (GStreamer libav) from your distribution’s packages.',
      )
    }
  }

  function toggleMotion(which: 'stabilize' | 'level') {
    motionSettings.value = { ...motionSettings.value, [which]: !motionSettings.value[which] }
    saveMotionSettings(motionSettings.value)
    viewer.value?.invalidate()
    announce(
      `${which === 'stabilize' ? 'Stabilization' : 'Level horizon'} ${motionSettings.value[which] ? 'on' : 'off'}`,
    )
  }

  return { announcement, announce, togglePlay, toggleMute, step, look, zoom, resetView, openCodecPage, toggleMotion }
}

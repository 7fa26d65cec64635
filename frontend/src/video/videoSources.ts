// The video picture sources a viewer is given (`createViewer(host, { sources: videoSources })`).
import { FisheyeSource, type FisheyeOptions } from './fisheyeSource'
import type { ImageSpec, SourceFactory } from '../engine/scene'
import { VideoSphereSource, type VideoSphereOptions } from './videoSphereSource'

export const videoSources: Record<'video' | 'fisheye', SourceFactory> = {
  video: (host, image: ImageSpec) => new VideoSphereSource(host, image as unknown as VideoSphereOptions),
  fisheye: (host, image: ImageSpec) => new FisheyeSource(host, image as unknown as FisheyeOptions),
}

export { FisheyeSource, VideoSphereSource }
export { LiveTexture, isFrameFeed, type FrameFeed, type LivePicture } from './liveTexture'

// The scene record a viewer loads and the source made for its picture type.
import { CubeMultiresSource, parseMultires } from './cubeSource'
import { CylinderSource, FlatSource } from './flatSources'
import type { PictureSource, SourceHost } from './source'
import { SphereSource } from './sphereSource'
import type { Blend } from './transitions'
import type { ViewState } from './viewState'

export interface ImageSpec {
  type: string
  url?: string
  preview?: string
  multires?: string
  hfov?: number
  vfov?: number
  voffset?: number
  /** Sphere pictures: the width of the photo a reduced picture stands for. */
  pixelWidth?: number
  [extra: string]: unknown
}

export interface Scene {
  image: ImageSpec
  view?: Partial<ViewState>
  transition?: string | Blend
  walk?: unknown
  keepView?: boolean
  keepHotspots?: string
  preload?: boolean
  depthMap?: unknown
}

export type SourceFactory = (host: SourceHost, image: ImageSpec) => PictureSource

export function createSource(
  host: SourceHost,
  image: ImageSpec,
  factories: Record<string, SourceFactory> = {},
): PictureSource {
  const url = image.url ?? ''
  switch (image.type) {
    case 'cube': {
      const multires = parseMultires(image.multires)
      if (!multires) throw new Error('Unreadable multires value ' + JSON.stringify(image.multires ?? null))
      return new CubeMultiresSource(host, { url, ...multires, previewUrl: image.preview, vfov: image.vfov })
    }
    case 'cylinder':
      return new CylinderSource(host, url, image.hfov)
    case 'flat':
      return new FlatSource(host, url, image.hfov)
    case 'sphere':
      return new SphereSource(host, url, image.preview, {
        hfov: image.hfov,
        vfov: image.vfov,
        voffset: image.voffset,
        pixelWidth: image.pixelWidth,
      })
  }
  const factory = Object.prototype.hasOwnProperty.call(factories, image.type) ? factories[image.type] : undefined
  if (!factory)
    throw new Error(`This viewer can't show ${image.type} scenes: give createViewer their sources (\`sources\`)`)
  return factory(host, image)
}

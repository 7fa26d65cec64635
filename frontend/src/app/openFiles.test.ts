import { describe, expect, it } from 'vitest'
import { planOpen, splitPath } from './openFiles'

describe('planOpen', () => {
  it.each([
    ['one photo', ['/p/a.jpg'], { kind: 'photo', path: '/p/a.jpg' }],
    ['one video', ['/v/clip.MP4'], { kind: 'video', path: '/v/clip.MP4' }],
    [
      'dual-lens pair opens the 00 file',
      ['/c/VID_x_10_1.insv', '/c/VID_x_00_1.insv'],
      { kind: 'video', path: '/c/VID_x_00_1.insv' },
    ],
    [
      'dual-lens pair in two folders',
      ['/c/VID_x_00_1.insv', '/d/VID_x_10_1.insv'],
      { kind: 'refuse', media: 'video', message: 'Open one video at a time.' },
    ],
    [
      'pair with the same mark',
      ['/c/VID_x_00_1.insv', '/c/VID_y_00_1.insv'],
      { kind: 'refuse', media: 'video', message: 'Open one video at a time.' },
    ],
    [
      'pair differing elsewhere',
      ['/c/VID_x_00_1.insv', '/c/VID_y_10_1.insv'],
      { kind: 'refuse', media: 'video', message: 'Open one video at a time.' },
    ],
    [
      'mark in the first part is no mark',
      ['/c/00_1.insv', '/c/10_1.insv'],
      { kind: 'refuse', media: 'video', message: 'Open one video at a time.' },
    ],
    [
      'lrv proxy beside its video',
      ['/c/VID_a_00_5.insv', '/c/LRV_a_01_5.lrv'],
      { kind: 'video', path: '/c/VID_a_00_5.insv' },
    ],
    ['lrv proxy alone is a photo path', ['/c/LRV_a_01_5.lrv'], { kind: 'photo', path: '/c/LRV_a_01_5.lrv' }],
    [
      'lrv proxy in another folder stays',
      ['/c/VID_a_00_5.insv', '/d/LRV_a_01_5.lrv'],
      { kind: 'refuse', media: 'video', message: 'Open one video at a time.' },
    ],
    [
      'lrv without the LRV mark stays',
      ['/c/VID_a_00_5.insv', '/c/VID_a_01_5.lrv'],
      { kind: 'refuse', media: 'video', message: 'Open one video at a time.' },
    ],
    [
      'lrv differing in another part stays',
      ['/c/VID_a_00_5.insv', '/c/LRV_b_01_5.lrv'],
      { kind: 'refuse', media: 'video', message: 'Open one video at a time.' },
    ],
    [
      'lrf proxy with the same stem',
      ['/d/DJI_0001.osv', '/d/DJI_0001.LRF'],
      { kind: 'video', path: '/d/DJI_0001.osv' },
    ],
    [
      'pair plus both proxies',
      ['/c/VID_a_00_5.insv', '/c/VID_a_10_5.insv', '/c/LRV_a_01_5.lrv'],
      { kind: 'video', path: '/c/VID_a_00_5.insv' },
    ],
    ['two photos', ['/p/a.jpg', '/p/b.jpg'], { kind: 'refuse', media: 'photo', message: 'Open one photo at a time.' }],
    ['nothing', [], { kind: 'refuse', media: 'photo', message: 'Open one photo at a time.' }],
    [
      'a video and a photo',
      ['/v/a.mov', '/p/b.jpg'],
      { kind: 'refuse', media: 'video', message: 'Open one video at a time.' },
    ],
    [
      'windows paths',
      ['C:\\cam\\VID_x_00_1.insv', 'C:\\cam\\VID_x_10_1.insv'],
      { kind: 'video', path: 'C:\\cam\\VID_x_00_1.insv' },
    ],
  ])('%s', (_name, paths, expected) => {
    expect(planOpen(paths)).toEqual(expected)
  })

  it('splits names whose only dot leads as having no extension', () => {
    expect(splitPath('/home/a/.hidden')).toMatchObject({ folder: '/home/a/', stem: '.hidden', extension: '' })
    expect(splitPath('clip.tar.MOV')).toMatchObject({ folder: '', stem: 'clip.tar', extension: 'mov' })
  })
})

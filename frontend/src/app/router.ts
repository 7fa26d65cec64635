import { createRouter, createWebHashHistory, type RouteLocationNormalized, type RouteRecordRaw } from 'vue-router'
import { windowTitle } from '../shared/windowTitle'

declare module 'vue-router' {
  interface RouteMeta {
    title?: string
    immersive?: boolean
    /** The page names the window itself; moving within the route keeps its last name meanwhile. */
    namesItself?: boolean
  }
}

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/library' },
  {
    path: '/library/:rootId?',
    name: 'library',
    component: () => import('../views/LibraryView.vue'),
    meta: { title: 'Library', immersive: false },
  },
  {
    path: '/photo/:photoId',
    name: 'photo',
    component: () => import('../views/PhotoViewerView.vue'),
    meta: { title: 'Photo', immersive: true, namesItself: true },
  },
  {
    path: '/video/:sessionId',
    name: 'video',
    component: () => import('../views/VideoViewerView.vue'),
    meta: { title: 'Video', immersive: true },
  },
  {
    path: '/cloud',
    name: 'cloud',
    component: () => import('../views/CloudView.vue'),
    meta: { title: 'Projects', immersive: false },
  },
  {
    path: '/cloud/project/:projectId',
    name: 'cloud-project',
    component: () => import('../views/CloudProjectViewerView.vue'),
    meta: { title: 'Project', immersive: true },
  },
  { path: '/transfers', redirect: '/library' },
  {
    path: '/settings',
    name: 'settings',
    component: () => import('../views/SettingsView.vue'),
    meta: { title: 'Settings', immersive: false },
  },
  {
    path: '/:pathMatch(.*)*',
    name: 'not-found',
    component: () => import('./NotFoundView.vue'),
    meta: { title: 'Not found', immersive: false },
  },
]

// The document never scrolls; the main region does. Positions are kept per
// history entry so back and forward restore them.
const MAIN_SCROLLER = 'main-content'
const savedScroll = new Map<number, number>()

function historyPosition(): number | null {
  const position = (window.history.state as { position?: unknown } | null)?.position
  return typeof position === 'number' ? position : null
}

export function rememberScroll(scrollTop: number): void {
  const position = historyPosition()
  if (position !== null) savedScroll.set(position, scrollTop)
}

function scrollTarget(to: RouteLocationNormalized, restoring: boolean): number {
  const position = historyPosition()
  if (restoring && position !== null && savedScroll.has(position)) return savedScroll.get(position) ?? 0
  if (to.name === 'library' && typeof to.query.scroll === 'string') {
    const value = Number.parseInt(to.query.scroll, 10)
    return Number.isFinite(value) ? value : 0
  }
  return 0
}

export const router = createRouter({
  history: createWebHashHistory(),
  routes,
  scrollBehavior(to, _from, savedPosition) {
    const scroller = document.getElementById(MAIN_SCROLLER)
    if (scroller) scroller.scrollTop = scrollTarget(to, savedPosition !== null)
    return false
  },
})

router.afterEach((to, from) => {
  if (to.meta.namesItself && to.name === from.name) return
  document.title = windowTitle(to)
})

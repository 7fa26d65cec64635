import type { RouteLocationNormalized } from 'vue-router'

/** The window's name on a route: its title with the program's name, or the program's name alone. */
export function windowTitle(route: RouteLocationNormalized): string {
  return route.meta.title ? `${route.meta.title} — Lumivora` : 'Lumivora'
}

/** Where a newly opened photo or video returns to. */
export function returnPath(route: { name?: unknown; query: Record<string, unknown>; fullPath: string }): string {
  const local = (value: unknown): value is string =>
    typeof value === 'string' && value.startsWith('/') && !value.startsWith('//')
  if ((route.name === 'photo' || route.name === 'video') && local(route.query.from)) return route.query.from
  if (local(route.fullPath)) return route.fullPath
  return '/library'
}

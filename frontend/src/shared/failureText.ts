/**
 * The text to show for a failure: an Error's message, a rejection's own text, else the fallback.
 * The backend rejects with Errors; text comes from the page's own promises and the native dialogs.
 */
export function failureText(error: unknown, fallback = ''): string {
  if (error instanceof Error && error.message) return error.message
  if (typeof error === 'string' && error) return error
  return fallback
}

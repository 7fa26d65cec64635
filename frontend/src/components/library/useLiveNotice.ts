// A sentence for the screen reader's live region, optionally taken back after a while.
import { onBeforeUnmount, ref } from 'vue'

export function useLiveNotice() {
  const text = ref('')
  let timer: ReturnType<typeof setTimeout> | null = null

  function say(sentence: string, ms?: number) {
    text.value = sentence
    if (timer) clearTimeout(timer)
    timer = ms
      ? setTimeout(() => {
          if (text.value === sentence) text.value = ''
          timer = null
        }, ms)
      : null
  }

  onBeforeUnmount(() => {
    if (timer) clearTimeout(timer)
  })

  return { text, say }
}

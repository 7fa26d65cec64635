import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { QuotaCheck } from '../cloud/errors'

/** The explanation of an upload refused for lack of cloud storage. */
export const useStorageQuotaStore = defineStore('storage-quota', () => {
  const isOpen = ref(false)
  const details = ref<QuotaCheck | null>(null)

  function show(check: QuotaCheck) {
    details.value = { ...check, blocked: true }
    isOpen.value = true
  }

  function close() {
    isOpen.value = false
  }

  return { isOpen, details, show, close }
})

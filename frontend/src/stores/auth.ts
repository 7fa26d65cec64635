import { defineStore } from 'pinia'
import { ref } from 'vue'
import { backend } from '../backend'
import type { AuthState } from '../cloud/auth'
import { cloudFailureText } from '../cloud/errors'
import { failureText } from '../shared/failureText'

/** The signed-in account, as every screen that needs one sees it. */
export const useAuthStore = defineStore('auth', () => {
  const state = ref<AuthState>({ status: 'signed-out' })
  const isLoading = ref(true)
  const error = ref<string | null>(null)
  let subscribed: Promise<unknown> | null = null

  function apply(next: AuthState) {
    state.value = next
    isLoading.value = false
    error.value = next.errorMessage ?? null
  }

  async function initialize() {
    subscribed ??= backend
      .subscribe('auth:changed', (payload) => apply(payload as AuthState))
      .catch((reason) => console.warn('[auth] subscribe', { error: String(reason) }))
    await subscribed
    try {
      state.value = await backend.getAuthState()
    } catch (reason) {
      error.value = cloudFailureText(reason, 'Your account could not be loaded.')
      state.value = { status: 'signed-out' }
    } finally {
      isLoading.value = false
    }
  }

  async function login() {
    isLoading.value = true
    error.value = null
    try {
      state.value = await backend.login()
    } catch (reason) {
      state.value = { status: 'signed-out' }
      error.value = cloudFailureText(reason, 'Sign in could not start.')
    } finally {
      isLoading.value = false
    }
  }

  async function refreshProfile() {
    try {
      state.value = await backend.refreshAuthState()
    } catch (reason) {
      error.value = cloudFailureText(reason, 'Your account could not be loaded.')
      throw reason
    }
    error.value = state.value.errorMessage ?? null
    return state.value
  }

  async function logout() {
    isLoading.value = true
    try {
      state.value = await backend.logout()
      error.value = null
    } catch (reason) {
      error.value = failureText(reason, 'You could not be signed out.')
    } finally {
      isLoading.value = false
    }
  }

  async function cancelLogin() {
    state.value = await backend.cancelLogin()
    error.value = null
    isLoading.value = false
  }

  return {
    state,
    isLoading,
    error,
    initialize,
    login,
    refreshProfile,
    logout,
    cancelLogin,
    requestDeletionCode: () => backend.requestAccountDeletionChallenge(),
    confirmDeletion: (code: string) => backend.confirmAccountDeletion(code),
  }
})

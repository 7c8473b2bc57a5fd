// The main window's notices: a queue, oldest first, each entry leaving on its
// own timer whatever happens meanwhile. No limit and no merging of equal texts.
import { ref } from 'vue'

export const TOAST_LIFETIME_MS = 4600

export function toastIcon(kind) {
  if (kind === 'error' || kind === 'warning') return 'alert'
  if (kind === 'success') return 'check'
  return 'info'
}

export function useToasts() {
  const toasts = ref([])
  let nextToastId = 1

  function pushToast(kind, message) {
    // Components emit (kind, message); accept an object too.
    if (kind && typeof kind === 'object') ({ kind, message } = kind)
    const id = nextToastId++
    toasts.value.push({ id, kind: String(kind ?? 'info'), message: String(message ?? '') })
    setTimeout(() => {
      toasts.value = toasts.value.filter((t) => t.id !== id)
    }, TOAST_LIFETIME_MS)
  }

  return { toasts, pushToast }
}

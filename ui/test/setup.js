import { beforeEach, vi } from 'vitest'
import { installFakeShell } from './fake-shell.js'
import { installMediaStub } from './media-stub.js'

// Every test starts with a fresh fake back end, a dark colour scheme and a
// confirmation dialog that says yes. Tests that need more replace them.
beforeEach(() => {
  installFakeShell(window)
  installMediaStub(window, 'dark')
  window.confirm = vi.fn(() => true)
  document.documentElement.removeAttribute('data-theme')
  document.documentElement.classList.remove('recorder-mode')
})

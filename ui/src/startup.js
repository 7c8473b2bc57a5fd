// Start-up decisions of the script module, kept apart from main.js so they can
// be exercised without mounting anything.

export function isRecorderPage(hash) {
  return typeof hash === 'string' && hash.startsWith('#/recorder')
}

// The webview's own menu stays available where text is edited or copied.
export function allowsNativeMenu(target) {
  let el = target
  if (el && el.nodeType !== 1) el = el.parentElement
  return !!(el && el.closest && el.closest('input, textarea, code'))
}

export function installContextMenuRule(win) {
  const listener = (event) => {
    if (!allowsNativeMenu(event.target)) event.preventDefault()
  }
  win.addEventListener('contextmenu', listener)
  return () => win.removeEventListener('contextmenu', listener)
}

// jsdom has no matchMedia; this one answers "(prefers-color-scheme: dark)"
// from a switch the test can flip, and notifies change listeners.
export function installMediaStub(win, scheme = 'dark') {
  const queries = []
  let current = scheme
  const matches = (query) => (/prefers-color-scheme:\s*dark/.test(query) ? current === 'dark' : /prefers-color-scheme:\s*light/.test(query) ? current === 'light' : false)
  win.matchMedia = (query) => {
    const listeners = new Set()
    const mql = {
      media: query,
      get matches() {
        return matches(query)
      },
      onchange: null,
      addEventListener: (type, fn) => type === 'change' && listeners.add(fn),
      removeEventListener: (type, fn) => listeners.delete(fn),
      addListener: (fn) => listeners.add(fn),
      removeListener: (fn) => listeners.delete(fn),
      dispatchEvent: () => true,
      _listeners: listeners,
    }
    queries.push(mql)
    return mql
  }
  return {
    setScheme(next) {
      current = next
      for (const mql of queries) {
        const evt = { matches: mql.matches, media: mql.media }
        mql._listeners.forEach((fn) => fn(evt))
        if (mql.onchange) mql.onchange(evt)
      }
    },
    listenerCount: () => queries.reduce((n, q) => n + q._listeners.size, 0),
  }
}

// Scrolling helpers for content inside a scrolling area (the editor drawer's
// body): find the area, keep a piece of it in sight, pass on a wheel turn.

// Pixels per wheel notch that is counted in lines, as the browsers scroll them.
const LINE_PX = 40
// Room left between revealed content and the area's edge.
const REVEAL_MARGIN = 8

function scrollsVertically(el) {
  const oy = getComputedStyle(el).overflowY
  return oy === 'auto' || oy === 'scroll'
}

// The nearest ancestor of `el` that scrolls vertically, or null.
export function scrollParent(el) {
  for (let p = el && el.parentElement; p; p = p.parentElement) {
    if (scrollsVertically(p)) return p
  }
  return null
}

// The part of the window in which `scroller` shows its content (the whole
// window without one), in viewport coordinates.
export function visibleBand(scroller) {
  if (!scroller) return { top: 0, bottom: window.innerHeight }
  const r = scroller.getBoundingClientRect()
  const top = Math.max(0, r.top + scroller.clientTop)
  return { top, bottom: Math.min(window.innerHeight, r.top + scroller.clientTop + scroller.clientHeight) }
}

// Scrolls `scroller` the least distance that shows the vertical stretch
// top..bottom (viewport coordinates); a stretch taller than the area shows
// from its top.
export function revealStretch(scroller, top, bottom) {
  if (!scroller) return
  const band = visibleBand(scroller)
  let by = 0
  if (top < band.top || bottom - top > band.bottom - band.top) by = top - band.top - REVEAL_MARGIN
  else if (bottom > band.bottom) by = bottom - band.bottom + REVEAL_MARGIN
  if (by) scroller.scrollTop += by
}

export function revealElement(el) {
  const r = el.getBoundingClientRect()
  revealStretch(scrollParent(el), r.top, r.bottom)
}

function canScroll(el, dy) {
  return dy < 0 ? el.scrollTop > 0 : el.scrollTop + el.clientHeight < el.scrollHeight - 1
}

// A wheel turn that landed on `layer` (a transparent layer that catches
// clicks) scrolls what lies under it, as it would without the layer: the
// nearest area under the pointer that can still move that way.
export function passWheelThrough(event, layer) {
  const dy = event.deltaY
  if (!dy || typeof document.elementsFromPoint !== 'function') return
  const under = document.elementsFromPoint(event.clientX, event.clientY).find((el) => el !== layer && !layer.contains(el))
  for (let el = under; el; el = el.parentElement) {
    if (el === document.body || el === document.documentElement) return
    if (!scrollsVertically(el) || !canScroll(el, dy)) continue
    const unit = event.deltaMode === 1 ? LINE_PX : event.deltaMode === 2 ? el.clientHeight : 1
    event.preventDefault()
    el.scrollTop += dy * unit
    return
  }
}

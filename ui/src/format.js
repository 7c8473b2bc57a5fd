// Text formatting: shortened texts, delays as seconds, the age and hue of a card.

// Cuts by UTF-16 units like the rest of the page, but never between the two
// halves of a surrogate pair: a lone half would show as a replacement glyph.
export function truncateText(text, max) {
  const s = text == null ? '' : String(text)
  if (s.length <= max) return s
  let end = max
  if (end > 0) {
    const last = s.charCodeAt(end - 1)
    const next = s.charCodeAt(end)
    if (last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) end -= 1
  }
  return s.slice(0, end) + '…'
}

export function totalDelayMs(events) {
  let sum = 0
  for (const ev of events || []) sum += Number(ev && ev.delayMs) || 0
  return sum
}

// Milliseconds as seconds with one decimal, rounded half up on the exact
// millisecond count (so 8,450 ms reads 8.5, not the float-rounded 8.4).
export function secondsText(ms) {
  return (Math.round(ms / 100) / 10).toFixed(1)
}

export function relativeTime(updatedAt) {
  const d = Date.now() - updatedAt
  if (d < 60000) return '刚刚'
  if (d < 3600000) return `${Math.floor(d / 60000)} 分钟前`
  if (d < 86400000) return `${Math.floor(d / 3600000)} 小时前`
  const date = new Date(updatedAt)
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()}`
}

export function cardHue(id) {
  let s = 0
  // for...of walks code points; an astral character counts once, by its first unit.
  for (const ch of id == null ? '' : String(id)) s = (s * 31 + ch.charCodeAt(0)) % 360
  return 210 + (s % 60)
}

export const TIMER_TICK_MS = 1000

// mm:ss with unbounded minutes: 6000 s reads "100:00".
export function formatElapsed(seconds) {
  const s = Math.max(0, Math.floor(seconds))
  const pad = (n) => String(n).padStart(2, '0')
  return pad(Math.floor(s / 60)) + ':' + pad(s % 60)
}

// Outline drawings on a 24 x 24 grid, one path per stroke. The Icon component
// renders these as <path> elements; nothing here is ever parsed as markup.

const circle = (cx, cy, r) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`

export const ICONS = Object.freeze({
  keyboard: [
    'M3 6h18a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1z',
    'M6 9.5h.01M9.5 9.5h.01M13 9.5h.01M16.5 9.5h.01',
    'M7.5 12.5h.01M11 12.5h.01M14.5 12.5h.01M18 12.5h.01',
    'M8 15.2h8',
  ],
  play: ['M7 4.5v15l12-7.5z'],
  stop: ['M7.5 5.5h9a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-9a2 2 0 0 1-2-2v-9a2 2 0 0 1 2-2z'],
  record: [circle(12, 12, 7)],
  plus: ['M12 5v14', 'M5 12h14'],
  search: [circle(11, 11, 6.5), 'M20 20l-4.3-4.3'],
  settings: [
    circle(12, 12, 3),
    circle(12, 12, 6.5),
    'M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3',
    'M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1',
  ],
  info: [circle(12, 12, 9), 'M12 11v5.5', 'M12 7.8h.01'],
  edit: ['M4 20h4L19 9a2.8 2.8 0 0 0-4-4L4 16z', 'M13.5 6.5l4 4'],
  copy: [
    'M10 8h9a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-9a2 2 0 0 1-2-2v-9a2 2 0 0 1 2-2z',
    'M16 8V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h3',
  ],
  trash: ['M4 7h16', 'M9 7V4.5h6V7', 'M6 7l1 13h10l1-13', 'M10 11v5.5', 'M14 11v5.5'],
  share: ['M12 15V3.5', 'M7.5 8L12 3.5 16.5 8', 'M5 12v7a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-7'],
  lock: ['M6 11h12a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1v-8a1 1 0 0 1 1-1z', 'M8 11V7.5a4 4 0 0 1 8 0V11'],
  unlock: ['M6 11h12a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1v-8a1 1 0 0 1 1-1z', 'M8 11V7.5a4 4 0 0 1 7.7-1.6'],
  check: ['M5 12.5l4.5 4.5L19 7.5'],
  x: ['M6 6l12 12', 'M18 6L6 18'],
  chevronRight: ['M9 5l7 7-7 7'],
  chevronDown: ['M5 9l7 7 7-7'],
  grip: ['M9 6h.01M15 6h.01', 'M9 12h.01M15 12h.01', 'M9 18h.01M15 18h.01'],
  up: ['M12 19V5', 'M6 11l6-6 6 6'],
  down: ['M12 5v14', 'M6 13l6 6 6-6'],
  app: ['M4 4h6v6H4z', 'M14 4h6v6h-6z', 'M4 14h6v6H4z', 'M14 14h6v6h-6z'],
  globe: [circle(12, 12, 9), 'M3 12h18', 'M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9S9.5 5.6 12 3z'],
  type: ['M5 7V4.5h14V7', 'M12 4.5v15', 'M9 19.5h6'],
  command: ['M15 6v12a3 3 0 1 0 3-3H6a3 3 0 1 0 3 3V6a3 3 0 1 0-3 3h12a3 3 0 1 0-3-3z'],
  clock: [circle(12, 12, 9), 'M12 7v5l3.2 2'],
  mouse: ['M12 3a6 6 0 0 1 6 6v6a6 6 0 0 1-12 0V9a6 6 0 0 1 6-6z', 'M12 7v3.5'],
  scroll: ['M12 3a4.5 4.5 0 0 1 4.5 4.5v9a4.5 4.5 0 0 1-9 0v-9A4.5 4.5 0 0 1 12 3z', 'M12 7.5v4'],
  repeat: ['M17 2.5l3.5 3.5L17 9.5', 'M3.5 11.5V10a4 4 0 0 1 4-4h13', 'M7 21.5L3.5 18 7 14.5', 'M20.5 12.5V14a4 4 0 0 1-4 4h-13'],
  braces: [
    'M8 3.5H7a2 2 0 0 0-2 2V10a2 2 0 0 1-2 2 2 2 0 0 1 2 2v4.5a2 2 0 0 0 2 2h1',
    'M16 3.5h1a2 2 0 0 1 2 2V10a2 2 0 0 0 2 2 2 2 0 0 0-2 2v4.5a2 2 0 0 1-2 2h-1',
  ],
  monitor: ['M4 4h16a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z', 'M8 20h8', 'M12 16v4'],
  shield: ['M12 3l8 3v6c0 4.5-3.4 8-8 9-4.6-1-8-4.5-8-9V6z', 'M8.5 12l2.5 2.5 4.5-5'],
  key: [circle(7.5, 15.5, 4.5), 'M10.7 12.3L20 3', 'M15.5 7.5l3 3', 'M13.5 9.5l2 2'],
  zap: ['M13 2L4 14h7l-1 8 9-12h-7z'],
  folder: ['M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'],
  refresh: ['M20 12a8 8 0 1 1-2.3-5.7', 'M20 4v5h-5'],
  sparkles: ['M10 3l1.5 4.5L16 9l-4.5 1.5L10 15l-1.5-4.5L4 9l4.5-1.5z', 'M18 14l.8 2.2L21 17l-2.2.8L18 20l-.8-2.2L15 17l2.2-.8z'],
  download: ['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14'],
  upload: ['M12 16V5', 'M7 10l5-5 5 5', 'M5 20h14'],
  external: ['M14 4h6v6', 'M20 4l-9 9', 'M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5'],
  alert: ['M12 3.5L2.5 20h19z', 'M12 10v4.5', 'M12 17.3h.01'],
  timer: [circle(12, 13.5, 7.5), 'M12 10v3.5l2 2', 'M10 2.5h4', 'M12 2.5V6'],
  dots: ['M5 12h.01M12 12h.01M19 12h.01'],
  list: ['M9 6h11', 'M9 12h11', 'M9 18h11', 'M4.5 6h.01M4.5 12h.01M4.5 18h.01'],
  arrowRight: ['M5 12h14', 'M13 6l6 6-6 6'],
  wand: ['M3.5 20.5l11-11', 'M13 8l3 3', 'M18 3v3.5M16.3 4.8h3.5', 'M8 3.5v2M7 4.5h2', 'M19.5 12.5v2M18.5 13.5h2'],
  text: ['M4 6h16', 'M4 12h16', 'M4 18h10'],
  power: ['M12 3v8.5', 'M6.4 6.6a8 8 0 1 0 11.2 0'],
})

export const FALLBACK_ICON = 'keyboard'

export function iconPaths(name) {
  return Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : ICONS[FALLBACK_ICON]
}

const SAMPLE_RATE_LABELS = ['48 kHz', '96 kHz', '192 kHz'];

export function sampleRateLabel(code) {
  return SAMPLE_RATE_LABELS[code];
}

/** How long ago the device was last heard from, by the browser's clock. */
export function formatLastSeen(lastSeen, now = Date.now()) {
  if (!lastSeen) return '—';
  const age = now - Date.parse(lastSeen);
  // A server clock ahead of the browser's gives a negative age.
  if (!(age >= 5000)) return 'just now';
  if (age < 60_000) return `${Math.floor(age / 1000)}s ago`;
  if (age < 3_600_000) return `${Math.floor(age / 60_000)}m ago`;
  return `${Math.floor(age / 3_600_000)}h ago`;
}

export const GAIN_RANGE_MIN_DB = 0;
export const GAIN_RANGE_MAX_DB = 60;

/** The whole dB a gain-range field holds, or null when it holds no leading integer. */
export function gainRangeEntry(text) {
  const n = Number.parseInt(text, 10);
  if (Number.isNaN(n)) return null;
  return Math.min(GAIN_RANGE_MAX_DB, Math.max(GAIN_RANGE_MIN_DB, n));
}

/** The pot range to send after one bound was committed, or null when nothing changes. */
export function nextPotRange(shown, which, value) {
  let min = which === 'min' ? value : shown.min;
  let max = which === 'max' ? value : shown.max;
  if (min > max) [min, max] = [max, min];
  if (min === shown.min && max === shown.max) return null;
  return { min, max };
}

import { useMemo } from 'react';

/** How a device's meters are drawn: their span below 0 dBFS and the two colour thresholds. */
export const DEFAULT_METER_SETTINGS = Object.freeze({ range: 48, yellowDb: -18, redDb: -6 });

export const METER_GRADUATIONS = Object.freeze([24, 36, 48, 60, 72]);

const LOWEST_THRESHOLD_DB = -60;
const MIN_THRESHOLD_GAP_DB = 1;
export const UNITS_PER_DB = 256;

const present = (value) => typeof value === 'number' && Number.isFinite(value);

/** A dB value as the program takes it: 1/256 dB, halves rounded towards positive infinity. */
export function toWire(db) {
  return Math.round(db * UNITS_PER_DB);
}

export function nearestGraduation(range) {
  if (METER_GRADUATIONS.includes(range)) return range;
  let best = METER_GRADUATIONS[0];
  let distance = Math.abs(range - best);
  for (const graduation of METER_GRADUATIONS) {
    const d = Math.abs(range - graduation);
    // Strictly smaller only: on a tie the smaller graduation, met first, stays.
    if (d < distance) {
      best = graduation;
      distance = d;
    }
  }
  return best;
}

export function meterSettingsOf(device) {
  const mref = device?.monitoring?.mref;
  if (!Array.isArray(mref)) return { ...DEFAULT_METER_SETTINGS };
  const [rawYellow, rawRed, rawRange] = mref;
  const range = present(rawRange) ? nearestGraduation(rawRange / UNITS_PER_DB) : DEFAULT_METER_SETTINGS.range;
  const floor = Math.max(LOWEST_THRESHOLD_DB, -range);
  const within = (db) => Math.min(0, Math.max(floor, db));
  let yellow = within(present(rawYellow) ? rawYellow / UNITS_PER_DB : DEFAULT_METER_SETTINGS.yellowDb);
  let red = within(present(rawRed) ? rawRed / UNITS_PER_DB : DEFAULT_METER_SETTINGS.redDb);
  if (red <= yellow + MIN_THRESHOLD_GAP_DB) {
    red = Math.min(0, yellow + MIN_THRESHOLD_GAP_DB);
    if (red - yellow < MIN_THRESHOLD_GAP_DB) yellow = red - MIN_THRESHOLD_GAP_DB;
  }
  return { range, yellowDb: yellow, redDb: red };
}

/** Height on the meter, in percent of the bar, of a level in dB. */
export function meterPercent(db, range) {
  return ((db + range) / range) * 100;
}

/**
 * The device's `MeterSettings` as one record for all its strips, new only when its thresholds or
 * range move: every report brings a new `monitoring`, and a new record would render every strip.
 */
export function useMeterSettings(device) {
  const mref = device?.monitoring?.mref;
  const hasMref = Array.isArray(mref);
  const [yellow, red, range] = hasMref ? mref : [];
  return useMemo(
    () => meterSettingsOf(hasMref ? { monitoring: { mref: [yellow, red, range] } } : null),
    [hasMref, yellow, red, range],
  );
}

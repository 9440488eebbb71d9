// The rules of one channel strip that need no React: gain readings, the button cycles, the
// follower position and the channel settings sent with every edit.

export const GAIN_OFF = -32768;
export const GAIN_STEP = 128;
export const DEFAULT_POT_MIN = -15360;
export const DEFAULT_POT_MAX = 1536;
const HPF_SETTINGS = 3;

export const potMinOf = (channel) => channel?.pot_min_pdb ?? DEFAULT_POT_MIN;
export const potMaxOf = (channel) => channel?.pot_max_pdb ?? DEFAULT_POT_MAX;
export const offPositionOf = (channel) => potMinOf(channel) - GAIN_STEP;
export const linkTargetOf = (channel, index) => channel?.link_id ?? index;

/** The fader position of a gain from the program: off sits one step below the pot minimum. */
export function faderPosition(pdb, potMin) {
  return pdb === GAIN_OFF ? potMin - GAIN_STEP : pdb;
}

/** Gain in dB at 0.5 dB resolution with one decimal, or null when the fader is at off. */
export function gainReading(pdb, potMin, potMax) {
  if (pdb < potMin - GAIN_STEP / 2) return null;
  const limited = Math.min(potMax, Math.max(potMin, pdb));
  return Math.round(limited / GAIN_STEP) / 2;
}

export const MINUS_INFINITY = '\u2212\u221e';

export function formatReading(db, { signed = false } = {}) {
  if (db === null) return MINUS_INFINITY;
  const text = db.toFixed(1);
  return signed && db > 0 ? `+${text}` : text;
}

export const HPF_NAMES = ['HPF', '60', '120'];

export function hpfName(lfcut) {
  return HPF_NAMES[lfcut] ?? 'HPF';
}

export function nextHpf(lfcut) {
  return (lfcut + 1) % HPF_SETTINGS;
}

/** The next leader offered: a channel that follows nobody, past the last one back to unlinked. */
export function nextLinkTarget(target, index, channelCount, channels) {
  const followsSomeone = (c) => linkTargetOf(channels[c], c) !== c;
  let candidate = target === index ? 0 : target + 1;
  while (candidate < channelCount && (candidate === index || followsSomeone(candidate))) candidate += 1;
  return candidate >= channelCount ? index : candidate;
}

/** Where a follower stands while its leader is held in the same rack. */
export function followerPosition(leaderHeld, leaderPotMin, offset, potMin, potMax) {
  if (leaderHeld < leaderPotMin) return potMin - GAIN_STEP;
  return Math.min(potMax, Math.max(potMin, leaderHeld + offset));
}

/** The whole channel setting the program expects, in its key order, with `change` applied. */
export function channelSettings(view, change) {
  const pick = (key) => (Object.hasOwn(change, key) ? change[key] : view[key]);
  const state = {
    power: pick('power'),
    pdb: pick('pdb'),
    phantom: pick('phantom'),
    pad: pick('pad'),
    phase: pick('phase'),
    lfcut: pick('lfcut'),
    link_id: pick('link_id'),
    bypass: pick('bypass'),
    pot_min_pdb: pick('pot_min_pdb'),
    pot_max_pdb: pick('pot_max_pdb'),
  };
  if (state.pdb < state.pot_min_pdb) state.pdb = GAIN_OFF;
  return state;
}

export function channelLabel(index, customName) {
  if (typeof customName === 'string' && customName !== '') return customName;
  return `CH ${String(index + 1).padStart(2, '0')}`;
}

// What a device's report changes from one to the next while nothing else happens: its readings,
// the time of the report and its counters. No view takes the readings from the client state (the
// meters read them from `meterLevels`, the clip latch looks at every event as it arrives), and
// the rest shows no difference from one report to the next while the device keeps reporting.
const LIVE_DEVICE_FIELDS = new Set(['last_seen', 'last_seq', 'packets_lost']);
const LIVE_MONITORING_FIELDS = new Set(['mp', 'mh', 'insta']);
/** What a channel's readings change from one report to the next. */
export const CHANNEL_READING_FIELDS = new Set(['meter_peak', 'meter_hold', 'overload']);

// Loops rather than `Object.keys(…).every(…)`: this runs for every device report, on records of a
// few hundred values, and allocating key lists and callbacks for each made it most of the cost.
// Most of those values are equal numbers, strings and booleans: `identical` settles them where
// they stand, and only the rest take a call of `sameValue` of their own.

/** `Object.is` for two values that are `===`; false for any other pair. */
const identical = (x, y) => x === y && (x !== 0 || 1 / x === 1 / y);

/** Equal JSON values: the same primitives, arrays and objects with equal members. */
function sameValue(a, b, ignored = null) {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const array = Array.isArray(a);
  if (array !== Array.isArray(b)) return false;
  if (array) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i += 1) if (!identical(a[i], b[i]) && !sameValue(a[i], b[i])) return false;
    return true;
  }
  let keys = 0;
  for (const key in a) {
    keys += 1;
    if (ignored !== null && ignored.has(key)) continue;
    const x = a[key];
    const y = b[key];
    if (identical(x, y) && x !== undefined) continue;
    if (!Object.hasOwn(b, key) || !sameValue(x, y)) return false;
  }
  return keys === countKeys(b);
}

function countKeys(object) {
  let keys = 0;
  // eslint-disable-next-line no-unused-vars
  for (const key in object) keys += 1;
  return keys;
}

/** Whether two records of one device differ in nothing but their readings, time and counters. */
export function sameApartFromReadings(a, b) {
  if (a === b) return true;
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
  for (const key in a) {
    if (!Object.hasOwn(b, key)) return false;
    if (LIVE_DEVICE_FIELDS.has(key)) continue;
    if (key === 'monitoring') {
      if (!sameValue(a.monitoring, b.monitoring, LIVE_MONITORING_FIELDS)) return false;
    } else if (key === 'channels' && Array.isArray(a.channels) && Array.isArray(b.channels)) {
      if (!sameChannels(a.channels, b.channels)) return false;
    } else if (!sameValue(a[key], b[key])) {
      return false;
    }
  }
  return countKeys(a) === countKeys(b);
}

function sameChannels(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (!sameValue(a[i], b[i], CHANNEL_READING_FIELDS)) return false;
  return true;
}

/**
 * Whether `event`, taking the client state from `before` to `after`, brought a known device's
 * new readings and nothing else.
 */
export function bringsOnlyReadings(before, after, event) {
  if (event?.type !== 'DeviceOnline') return false;
  const address = event.payload?.address;
  if (typeof address !== 'string' || !Object.hasOwn(before.devices, address)) return false;
  if (
    after.interfaces !== before.interfaces ||
    after.activeInterface !== before.activeInterface ||
    after.channelNames !== before.channelNames
  ) {
    return false;
  }
  return sameApartFromReadings(before.devices[address], after.devices[address]);
}

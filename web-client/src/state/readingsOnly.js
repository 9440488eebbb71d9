// What a device's report changes from one to the next while nothing else happens: its readings,
// the time of the report and its counters. No view takes the readings from the client state (the
// meters read them from `meterLevels`, the clip latch looks at every event as it arrives), and
// the rest shows no difference from one report to the next while the device keeps reporting.
const LIVE_DEVICE_FIELDS = new Set(['last_seen', 'last_seq', 'packets_lost']);
const LIVE_MONITORING_FIELDS = new Set(['mp', 'mh', 'insta']);
/** What a channel's readings change from one report to the next. */
export const CHANNEL_READING_FIELDS = new Set(['meter_peak', 'meter_hold', 'overload']);

/** Equal JSON values: the same primitives, arrays and objects with equal members. */
function sameValue(a, b, ignored = null) {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) return a.length === b.length && a.every((item, i) => sameValue(item, b[i]));
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => ignored?.has(key) || (Object.hasOwn(b, key) && sameValue(a[key], b[key])));
}

/** Whether two records of one device differ in nothing but their readings, time and counters. */
export function sameApartFromReadings(a, b) {
  if (a === b) return true;
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => {
    if (!Object.hasOwn(b, key)) return false;
    if (LIVE_DEVICE_FIELDS.has(key)) return true;
    if (key === 'monitoring') return sameValue(a.monitoring, b.monitoring, LIVE_MONITORING_FIELDS);
    if (key === 'channels' && Array.isArray(a.channels) && Array.isArray(b.channels)) {
      return a.channels.length === b.channels.length && a.channels.every((channel, i) => sameValue(channel, b.channels[i], CHANNEL_READING_FIELDS));
    }
    return sameValue(a[key], b[key]);
  });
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

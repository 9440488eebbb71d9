import { sameStripChannels } from '../strip/ChannelStrip.jsx';
import { sameProductId } from './identity.js';

const sameMref = (a, b) =>
  a === b || (Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((value, i) => Object.is(value, b[i])));

/**
 * Whether a device's rack view (its frame, strips and not-broadcasting hint, as the desktop panel
 * and the phone show them) shows the same of two records of one device. Every report brings a new
 * record, mostly with new readings alone, which the meters take from `meterLevels` when there is
 * one.
 */
export function sameShownDevice(a, b, meterLevels) {
  return (
    a === b ||
    (a.address === b.address &&
      a.device_name === b.device_name &&
      a.firmware_version === b.firmware_version &&
      a.online === b.online &&
      sameProductId(a.product_id, b.product_id) &&
      sameMref(a.monitoring?.mref, b.monitoring?.mref) &&
      sameStripChannels(a.channels, b.channels, meterLevels))
  );
}

/**
 * A comparison for `memo` of a rack view whose props are `device`, `meterLevels` and values kept
 * by identity: the view renders again only when something it shows changed.
 */
export function sameRackViewProps(before, after) {
  if (!sameShownDevice(before.device, after.device, after.meterLevels)) return false;
  for (const key of Object.keys(after)) {
    if (key !== 'device' && !Object.is(before[key], after[key])) return false;
  }
  return Object.keys(before).length === Object.keys(after).length;
}

export const RECONNECTING_TEXT = 'Reconnecting…';

/**
 * What a view says about a device: live only while the page is connected and the device
 * broadcasts. A lost connection looks like a device that does not broadcast, in the words the
 * phone's connection icon uses for it.
 */
export function deviceStatus(device, connected) {
  if (!connected) return { live: false, text: RECONNECTING_TEXT };
  return device?.online ? { live: true, text: 'Live' } : { live: false, text: 'Not broadcasting' };
}

export const statusDotClass = (live) => (live ? 'status-dot status-dot-online' : 'status-dot status-dot-stalled');

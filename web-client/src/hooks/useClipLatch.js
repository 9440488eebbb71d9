import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';

const NO_LATCHES = new Map();

export const ClipLatchContext = createContext({
  isClipped: () => false,
  clearClip: () => {},
});

export function useClipLatchContext() {
  return useContext(ClipLatchContext);
}

function redThresholdDb(device) {
  const red = device?.monitoring?.mref?.[1];
  return typeof red === 'number' && Number.isFinite(red) ? red / 256 : null;
}

/** The clip condition of each channel of one device record. */
function channelClips(device) {
  const threshold = redThresholdDb(device);
  const channels = Array.isArray(device.channels) ? device.channels : [];
  return channels.map((channel) => {
    if (!channel || !channel.power) return false;
    if (channel.overload) return true;
    const hold = channel.meter_hold;
    return threshold !== null && typeof hold === 'number' && Number.isFinite(hold) && hold >= threshold;
  });
}

/**
 * Keeps the clip conditions of the listed devices from one evaluation to the next and tells the
 * channels whose condition holds now and did not before. A device's record is replaced whenever
 * anything in it changes, so a record seen before has the conditions it had then: only the
 * device that reported is evaluated again, not every device at every report.
 */
function createClipEdges() {
  const seen = new Map(); // address → { device, clips, round }
  let round = 0;

  return (devices) => {
    round += 1;
    const edges = [];
    for (const device of devices) {
      const entry = seen.get(device.address);
      if (entry !== undefined && entry.device === device) {
        entry.round = round;
        continue;
      }
      const clips = channelClips(device);
      const before = entry?.clips ?? [];
      clips.forEach((holds, channel) => {
        if (holds && !before[channel]) edges.push([device.address, channel]);
      });
      seen.set(device.address, { device, clips, round });
    }
    // A device that has left is forgotten, so that it latches anew when it returns clipping.
    if (seen.size > devices.length) {
      for (const [address, entry] of seen) if (entry.round !== round) seen.delete(address);
    }
    return edges;
  };
}

export function withLatches(latched, edges) {
  let next = latched;
  for (const [address, channel] of edges) {
    if (next.get(address)?.has(channel)) continue;
    if (next === latched) next = new Map(latched);
    const channels = new Set(next.get(address) ?? []);
    channels.add(channel);
    next.set(address, channels);
  }
  return next;
}

export function useClipLatch(devices) {
  const [latched, setLatched] = useState(NO_LATCHES);
  const clipEdges = useRef(null);
  if (clipEdges.current === null) clipEdges.current = createClipEdges();

  // `observe` is meant to be called with the devices after every server event: React renders
  // events that arrive back to back only once, so a clip that rises and falls between them
  // would otherwise never be seen. The effect covers whatever reached the list another way.
  // State is set only when a latch is added, so a report that latches nothing costs no render.
  const observe = useCallback((current) => {
    const edges = clipEdges.current(current);
    if (edges.length > 0) setLatched((state) => withLatches(state, edges));
  }, []);

  useEffect(() => {
    observe(devices);
  }, [devices, observe]);

  const isClipped = useCallback(
    (address, channel) => latched.get(address)?.has(channel) ?? false,
    [latched],
  );

  const clearClip = useCallback((address, channel) => {
    setLatched((state) => {
      const channels = state.get(address);
      if (!channels?.has(channel)) return state;
      const next = new Map(state);
      const rest = new Set(channels);
      rest.delete(channel);
      if (rest.size === 0) next.delete(address);
      else next.set(address, rest);
      return next;
    });
  }, []);

  const value = useMemo(() => ({ isClipped, clearClip }), [isClipped, clearClip]);
  const clippedAddresses = useMemo(() => new Set(latched.keys()), [latched]);
  return { value, clippedAddresses, observe };
}

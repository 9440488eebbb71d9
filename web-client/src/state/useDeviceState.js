import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { INITIAL_CLIENT_STATE, applyServerEvent, sortedDevices } from './clientState.js';
import { createMeterLevels } from './meterLevels.js';
import { bringsOnlyReadings } from './readingsOnly.js';

// A report that brings nothing but readings is rendered at most this long after it came,
// together with whatever came meanwhile; a report that changes anything else renders at once.
// A device reports many times a second, and rendering the page for every report was most of
// the page's work on a slow phone, though such a render changes nothing on the screen.
export const READINGS_RENDER_DELAY_MS = 250;

export function useDeviceState() {
  const [state, setState] = useState(INITIAL_CLIENT_STATE);
  // Applied here, not inside a state updater, so that each event is reduced exactly once and in
  // arrival order even when React replays updaters.
  const current = useRef(INITIAL_CLIENT_STATE);
  const levels = useRef(null);
  if (levels.current === null) levels.current = createMeterLevels();
  const laterRender = useRef(null);

  const renderLatest = useCallback(() => {
    clearTimeout(laterRender.current);
    laterRender.current = null;
    // A hidden page (a minimised window, a tab in the background) shows nothing: every event
    // is still merged and logged, but the page renders only once it is shown again.
    if (!document.hidden) setState(current.current);
  }, []);

  const handleEvent = useCallback(
    (event) => {
      const previous = current.current;
      const next = applyServerEvent(previous, event);
      if (next !== previous) {
        // The meters see a reading at their next frame, whenever React gets to render.
        for (const address in next.devices) {
          if (next.devices[address] !== previous.devices[address]) levels.current.record(next.devices[address]);
        }
        current.current = next;
        // A hidden page renders nothing (see renderLatest), whatever the event brought.
        if (document.hidden) return next;
        if (!bringsOnlyReadings(previous, next, event)) renderLatest();
        else if (laterRender.current === null) {
          laterRender.current = setTimeout(renderLatest, READINGS_RENDER_DELAY_MS);
        }
      }
      return next;
    },
    [renderLatest],
  );

  useEffect(() => {
    const onVisibilityChange = () => {
      if (!document.hidden) renderLatest();
    };
    document.addEventListener('visibilitychange', onVisibilityChange);
    return () => {
      document.removeEventListener('visibilitychange', onVisibilityChange);
      clearTimeout(laterRender.current);
    };
  }, [renderLatest]);

  const devices = useMemo(() => sortedDevices(state.devices), [state.devices]);
  return {
    devices,
    deviceCount: devices.length,
    interfaces: state.interfaces,
    activeInterface: state.activeInterface,
    channelNames: state.channelNames,
    meterLevels: levels.current,
    handleEvent,
  };
}

import { useCallback, useMemo, useRef, useState } from 'react';
import { INITIAL_CLIENT_STATE, applyServerEvent, sortedDevices } from './clientState.js';
import { createMeterLevels } from './meterLevels.js';

export function useDeviceState() {
  const [state, setState] = useState(INITIAL_CLIENT_STATE);
  // Applied here, not inside a state updater, so that each event is reduced exactly once and in
  // arrival order even when React replays updaters.
  const current = useRef(INITIAL_CLIENT_STATE);
  const levels = useRef(null);
  if (levels.current === null) levels.current = createMeterLevels();

  const handleEvent = useCallback((event) => {
    const previous = current.current;
    const next = applyServerEvent(previous, event);
    if (next !== previous) {
      // The meters see a reading at their next frame, whenever React gets to render.
      for (const address in next.devices) {
        if (next.devices[address] !== previous.devices[address]) levels.current.record(next.devices[address]);
      }
      current.current = next;
      setState(next);
    }
    return next;
  }, []);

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

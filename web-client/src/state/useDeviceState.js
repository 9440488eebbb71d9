import { useCallback, useMemo, useRef, useState } from 'react';
import { INITIAL_CLIENT_STATE, applyServerEvent, sortedDevices } from './clientState.js';

export function useDeviceState() {
  const [state, setState] = useState(INITIAL_CLIENT_STATE);
  // Applied here, not inside a state updater, so that each event is reduced exactly once and in
  // arrival order even when React replays updaters.
  const current = useRef(INITIAL_CLIENT_STATE);

  const handleEvent = useCallback((event) => {
    const next = applyServerEvent(current.current, event);
    if (next !== current.current) {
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
    handleEvent,
  };
}

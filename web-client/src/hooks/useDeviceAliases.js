import { useCallback } from 'react';
import { useStoredMap } from './storedMap.js';

export const ALIASES_KEY = 'QM_DEVICE_ALIASES_V2';

export function withAlias(aliases, deviceName, text) {
  if (!deviceName) return aliases;
  const alias = (text ?? '').trim();
  if (alias === '') {
    if (!Object.hasOwn(aliases, deviceName)) return aliases;
    const next = { ...aliases };
    delete next[deviceName];
    return next;
  }
  if (aliases[deviceName] === alias) return aliases;
  return { ...aliases, [deviceName]: alias };
}

export function useDeviceAliases() {
  const [aliases, setAliases] = useStoredMap(ALIASES_KEY);
  const setAlias = useCallback(
    (deviceName, text) => setAliases((current) => withAlias(current, deviceName, text)),
    [setAliases],
  );
  return { aliases, setAlias };
}

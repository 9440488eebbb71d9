import { useCallback, useMemo } from 'react';
import { useStoredMap } from './storedMap.js';

export const LOCKS_KEY = 'QM_DEVICE_LOCKS_V1';

export function withLock(locks, deviceName, locked) {
  if (!deviceName) return locks;
  const isLocked = Boolean(locks[deviceName]);
  if (locked) return isLocked ? locks : { ...locks, [deviceName]: true };
  if (!isLocked) return locks;
  const next = { ...locks };
  delete next[deviceName];
  return next;
}

export function useDeviceLocks() {
  const [locks, setLocks] = useStoredMap(LOCKS_KEY);
  const setLock = useCallback(
    (deviceName, locked) => setLocks((current) => withLock(current, deviceName, locked)),
    [setLocks],
  );
  const isLocked = useCallback((deviceName) => Boolean(deviceName) && Boolean(locks[deviceName]), [locks]);
  // One object per lock change, so the views that take it whole keep their memoised renders.
  return useMemo(() => ({ setLock, isLocked }), [setLock, isLocked]);
}

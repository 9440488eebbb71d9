import { useCallback, useEffect, useRef, useState } from 'react';

export const OPTIMISTIC_HOLD_MS = 250;

/** Shows a value the user just chose for a moment, until the program's state has caught up. */
export function useOptimisticValue(serverValue) {
  const [local, setLocalState] = useState(null);
  const timer = useRef(null);

  const setLocal = useCallback((value) => {
    setLocalState(value);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setLocalState(null);
    }, OPTIMISTIC_HOLD_MS);
  }, []);

  useEffect(() => () => clearTimeout(timer.current), []);

  return [local ?? serverValue, setLocal];
}

import { useCallback, useRef } from 'react';

/**
 * Forwards calls to the latest `callback` at most once per `intervalMs`: the first call of a
 * burst at once, then the newest arguments at each interval boundary, so the end of a gesture
 * always arrives.
 *
 * The held-back call is delivered even when the component has gone meanwhile (its device was
 * deselected or vanished): a gesture's last step must not be lost. So callers pass everything a
 * send needs, the device's address included, as arguments taken when the step was made, and
 * the callback only forwards them: the latest render may show another device.
 */
export function useThrottle(callback, intervalMs) {
  const latest = useRef(callback);
  latest.current = callback;
  const lastCall = useRef(0);
  const timer = useRef(null);
  const pending = useRef(null);

  return useCallback(
    (...args) => {
      const now = Date.now();
      const elapsed = now - lastCall.current;
      if (elapsed >= intervalMs) {
        lastCall.current = now;
        clearTimeout(timer.current);
        timer.current = null;
        pending.current = null;
        latest.current(...args);
        return;
      }
      pending.current = args;
      if (timer.current !== null) return;
      timer.current = setTimeout(() => {
        timer.current = null;
        const due = pending.current;
        if (due === null) return;
        lastCall.current = Date.now();
        pending.current = null;
        latest.current(...due);
      }, intervalMs - elapsed);
    },
    [intervalMs],
  );
}

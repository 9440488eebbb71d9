import { useEffect, useRef, useState } from 'react';

export const ECHO_HOLD_MS = 250;

/**
 * Shows the echoed value for `holdMs` after each new echo stamp, so device reports that still
 * carry the old value cannot make the control jump back meanwhile.
 */
export function useEchoHold(value, echoStamp, holdMs = ECHO_HOLD_MS) {
  const [held, setHeld] = useState(null);
  const timer = useRef(null);

  useEffect(() => {
    if (echoStamp === null || echoStamp === undefined) return;
    setHeld(value);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setHeld(null);
    }, holdMs);
    // Only a new stamp starts a hold; the value is the one rendered together with it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [echoStamp]);

  useEffect(() => () => clearTimeout(timer.current), []);

  return held ?? value;
}

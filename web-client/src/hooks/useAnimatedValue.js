import { useEffect, useRef, useState } from 'react';

/** Glides the displayed number linearly to `target` over `durationMs` while `enabled`. */
export function useAnimatedValue(target, durationMs, enabled) {
  const [shown, setShown] = useState(target);
  const lastShown = useRef(target);
  const frame = useRef(null);

  useEffect(() => {
    const cancel = () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    };
    if (!enabled) {
      cancel();
      lastShown.current = target;
      setShown(target);
      return undefined;
    }
    const from = lastShown.current;
    if (from === target) return undefined;
    const start = performance.now();
    const step = (timestamp) => {
      // A frame's timestamp may precede the moment the glide was started; never move backwards.
      const progress = Math.min(1, Math.max(0, (timestamp - start) / durationMs));
      const value = progress === 1 ? target : from + (target - from) * progress;
      lastShown.current = value;
      setShown(value);
      frame.current = progress < 1 ? requestAnimationFrame(step) : null;
    };
    cancel();
    frame.current = requestAnimationFrame(step);
    return cancel;
  }, [target, durationMs, enabled]);

  return enabled ? shown : target;
}

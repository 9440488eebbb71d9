import { useLayoutEffect, useState } from 'react';

/** The factor that fits `rack` (its unscaled layout size) into `box`, or null while unsized. */
export function fitScale(box, rack) {
  if (!(box.width > 0 && box.height > 0 && rack.width > 0 && rack.height > 0)) return null;
  return Math.min(box.width / rack.width, box.height / rack.height);
}

/**
 * Scales a rack to fill its box, with no upper limit unless `scaleOf` (box and rack sizes → the
 * factor, or null to keep the last one) sets one. The rack is drawn with a transform, so its
 * layout size never depends on the factor and measuring cannot feed back into itself. `scaleOf`
 * is read when `deps` change.
 */
export function useFitScale(boxRef, rackRef, deps, scaleOf = fitScale) {
  const [scale, setScale] = useState(1);
  useLayoutEffect(() => {
    const box = boxRef.current;
    const rack = rackRef.current;
    if (!box || !rack) return undefined;
    const measure = () => {
      const next = scaleOf(
        { width: box.clientWidth, height: box.clientHeight },
        { width: rack.offsetWidth, height: rack.offsetHeight },
      );
      if (next !== null) setScale(next);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    observer.observe(rack);
    return () => observer.disconnect();
    // The refs are stable; the callers name what changes the rack.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return scale;
}

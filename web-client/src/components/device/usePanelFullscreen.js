import { useCallback, useEffect, useState } from 'react';

const DOUBLE_TAP_MS = 300;
const GESTURES = ['gesturestart', 'gesturechange', 'gestureend'];

/**
 * An in-page fullscreen: the host covers the viewport while it is on. The page stops scrolling
 * and zooming meanwhile, so a touch on the rack never moves the page under it.
 */
export function usePanelFullscreen() {
  const [fullscreen, setFullscreen] = useState(false);
  const toggle = useCallback(() => setFullscreen((on) => !on), []);
  const exit = useCallback(() => setFullscreen(false), []);

  useEffect(() => {
    if (!fullscreen) return undefined;
    const root = document.documentElement;
    const { body } = document;
    const saved = {
      rootOverflow: root.style.overflow,
      bodyOverflow: body.style.overflow,
      overscroll: body.style.overscrollBehavior,
    };
    root.style.overflow = 'hidden';
    body.style.overflow = 'hidden';
    body.style.overscrollBehavior = 'none';

    let lastTouchEnd = 0;
    const cancel = (event) => event.preventDefault();
    const onTouchMove = (event) => {
      if (event.touches && event.touches.length > 1) event.preventDefault();
    };
    const onTouchEnd = (event) => {
      const now = Date.now();
      if (now - lastTouchEnd < DOUBLE_TAP_MS) event.preventDefault();
      lastTouchEnd = now;
    };
    const onKey = (event) => {
      if (event.key === 'Escape') setFullscreen(false);
    };
    const options = { passive: false };
    for (const type of GESTURES) document.addEventListener(type, cancel, options);
    document.addEventListener('touchmove', onTouchMove, options);
    document.addEventListener('touchend', onTouchEnd, options);
    window.addEventListener('keydown', onKey);
    return () => {
      root.style.overflow = saved.rootOverflow;
      body.style.overflow = saved.bodyOverflow;
      body.style.overscrollBehavior = saved.overscroll;
      for (const type of GESTURES) document.removeEventListener(type, cancel, options);
      document.removeEventListener('touchmove', onTouchMove, options);
      document.removeEventListener('touchend', onTouchEnd, options);
      window.removeEventListener('keydown', onKey);
    };
  }, [fullscreen]);

  return { fullscreen, setFullscreen, toggle, exit };
}

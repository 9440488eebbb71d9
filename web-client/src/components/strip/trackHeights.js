/**
 * The inner height of meter tracks in CSS pixels, from one size observer for all of them. A
 * meter that moves its bar by scroll positions needs its track's height to turn a level into
 * pixels, and reading layout in every frame would stall the page; the height changes only when
 * the page is laid out anew, and the observer reports it then (and once when watching starts).
 */
let observer = null;
const listeners = new WeakMap();

/** Calls `onHeight` with `element`'s content height now and after every change; returns the stop. */
export function watchHeight(element, onHeight) {
  if (typeof ResizeObserver === 'undefined') {
    onHeight(element.clientHeight);
    return () => {};
  }
  if (observer === null) {
    observer = new ResizeObserver((entries) => {
      for (const entry of entries) listeners.get(entry.target)?.(entry.contentRect.height);
    });
  }
  listeners.set(element, onHeight);
  observer.observe(element);
  return () => {
    listeners.delete(element);
    observer.unobserve(element);
  };
}

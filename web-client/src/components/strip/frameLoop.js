/**
 * One animation-frame loop that runs every registered step once per frame. The page shows up to
 * 32 meters at once; one browser callback for all of them costs a fraction of one per meter, and
 * each meter still gets its own step with the frame's time. The loop asks for frames only while a
 * step is registered.
 */
export function createFrameLoop(
  request = (callback) => requestAnimationFrame(callback),
  cancel = (handle) => cancelAnimationFrame(handle),
) {
  const steps = new Set();
  let pending = null;

  const run = (timestamp) => {
    pending = null;
    for (const step of steps) step(timestamp);
    if (steps.size > 0 && pending === null) pending = request(run);
  };

  /** Registers `step`; the returned function removes it again. */
  const add = (step) => {
    steps.add(step);
    if (pending === null) pending = request(run);
    return () => {
      steps.delete(step);
      if (steps.size === 0 && pending !== null) {
        cancel(pending);
        pending = null;
      }
    };
  };

  return { add };
}

/** The loop of the page's meters. */
export const meterFrames = createFrameLoop();

/**
 * One animation-frame loop that runs every registered step once per frame. The page shows up to
 * 32 meters at once; one browser callback for all of them costs a fraction of one per meter, and
 * each meter still gets its own step with the frame's time. The loop asks for frames only while a
 * step is registered.
 *
 * The steps move their layers through `scroll`, which watches the frame's first move. That move
 * waits while the compositor has not yet taken in the previous frame. A page that changes
 * something in every frame can settle into having each frame taken in one display interval late:
 * its moves then reach the screen a frame later, and the first move of every frame waits. It
 * leaves that state only after a frame that brings nothing to take in. So when a first move has
 * waited, the loop lets the next frame pass without running its steps (each step's own clock
 * catches up at the frame after), at most once in `LATE_COMMIT_PAUSE_MS`.
 */
export const LATE_COMMIT_MS = 0.25;
export const LATE_COMMIT_PAUSE_MS = 2000;

export function createFrameLoop(
  request = (callback) => requestAnimationFrame(callback),
  cancel = (handle) => cancelAnimationFrame(handle),
  now = () => performance.now(),
) {
  const steps = new Set();
  let pending = null;
  let firstMove = true;
  let passNextFrame = false;
  let nextPassAllowedAt = -Infinity;

  const run = (timestamp) => {
    pending = null;
    if (passNextFrame) passNextFrame = false;
    else {
      firstMove = true;
      for (const step of steps) step(timestamp);
    }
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

  /** Sets `element`'s scroll position from a step. */
  const scroll = (element, top) => {
    if (!firstMove) {
      element.scrollTop = top;
      return;
    }
    firstMove = false;
    const start = now();
    element.scrollTop = top;
    if (now() - start >= LATE_COMMIT_MS && start >= nextPassAllowedAt) {
      passNextFrame = true;
      nextPassAllowedAt = start + LATE_COMMIT_PAUSE_MS;
    }
  };

  return { add, scroll };
}

/** The loop of the page's meters. */
export const meterFrames = createFrameLoop();

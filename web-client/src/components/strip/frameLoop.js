/**
 * One animation-frame loop that runs every registered step once per frame. The page shows up to
 * 32 meters at once; one browser callback for all of them costs a fraction of one per meter, and
 * each meter still gets its own step with the frame's time. The loop asks for frames only while a
 * step is registered.
 *
 * The steps move their layers through `scroll`, which times each frame's first move. That move
 * waits while the compositor has not yet taken in the previous frame. A page that changes
 * something in every frame can settle into having each frame taken in one display interval late:
 * its moves then reach the screen later, and the first move of every frame waits (about a
 * millisecond where the compositor draws in software). It leaves that state only after a frame
 * that brings nothing to take in. So when the first move has waited in `LATE_FRAMES_BEFORE_PASS`
 * frames in a row, the loop lets the next frame pass without running its steps (each step's own
 * clock catches up at the frame after), at most once in `LATE_COMMIT_PAUSE_MS`. A few slow moves
 * tell nothing: on a slow or busy processor a first move is now and then slow for other reasons,
 * but seldom more than three frames in a row.
 */
export const LATE_COMMIT_MS = 0.25;
export const LATE_FRAMES_BEFORE_PASS = 8;
export const LATE_COMMIT_PAUSE_MS = 2000;

export function createFrameLoop(
  request = (callback) => requestAnimationFrame(callback),
  cancel = (handle) => cancelAnimationFrame(handle),
  now = () => performance.now(),
) {
  const steps = new Set();
  let pending = null;
  let firstMove = true;
  let lateFrames = 0;
  let passNextFrame = false;
  let nextPassAllowedAt = -Infinity;

  const run = (timestamp) => {
    pending = null;
    if (passNextFrame) passNextFrame = false;
    else {
      // A frame that moved nothing brought nothing to take in either.
      if (firstMove) lateFrames = 0;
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
    lateFrames = now() - start >= LATE_COMMIT_MS ? lateFrames + 1 : 0;
    if (lateFrames >= LATE_FRAMES_BEFORE_PASS && start >= nextPassAllowedAt) {
      passNextFrame = true;
      lateFrames = 0;
      nextPassAllowedAt = start + LATE_COMMIT_PAUSE_MS;
    }
  };

  return { add, scroll };
}

/** The loop of the page's meters. */
export const meterFrames = createFrameLoop();

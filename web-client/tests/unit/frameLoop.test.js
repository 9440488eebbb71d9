import { describe, expect, it } from 'vitest';
import { LATE_COMMIT_PAUSE_MS, LATE_FRAMES_BEFORE_PASS, createFrameLoop } from '../../src/components/strip/frameLoop.js';

/** A hand-driven stand-in for the browser's animation frames. */
function frames() {
  const pending = new Map();
  let next = 1;
  return {
    request: (callback) => {
      pending.set(next, callback);
      return next++;
    },
    cancel: (handle) => pending.delete(handle),
    get waiting() {
      return pending.size;
    },
    fire(timestamp) {
      const due = [...pending.values()];
      pending.clear();
      for (const callback of due) callback(timestamp);
    },
  };
}

describe('shared frame loop', () => {
  it('runs every step once per frame with the frame time, on one browser frame', () => {
    const browser = frames();
    const loop = createFrameLoop(browser.request, browser.cancel);
    const seen = [];
    loop.add((t) => seen.push(['a', t]));
    loop.add((t) => seen.push(['b', t]));
    expect(browser.waiting).toBe(1);
    browser.fire(16);
    browser.fire(33);
    expect(seen).toEqual([['a', 16], ['b', 16], ['a', 33], ['b', 33]]);
    expect(browser.waiting).toBe(1);
  });

  it('stops asking for frames when the last step leaves, and starts again with the next', () => {
    const browser = frames();
    const loop = createFrameLoop(browser.request, browser.cancel);
    const seen = [];
    const removeA = loop.add(() => seen.push('a'));
    const removeB = loop.add(() => seen.push('b'));
    removeA();
    browser.fire(16);
    expect(seen).toEqual(['b']);
    removeB();
    expect(browser.waiting).toBe(0);
    loop.add(() => seen.push('c'));
    browser.fire(33);
    expect(seen).toEqual(['b', 'c']);
  });

  it('a step that removes itself or another during a frame leaves the loop consistent', () => {
    const browser = frames();
    const loop = createFrameLoop(browser.request, browser.cancel);
    const seen = [];
    let removeB = null;
    const removeA = loop.add(() => {
      seen.push('a');
      removeA();
      removeB();
    });
    removeB = loop.add(() => seen.push('b'));
    browser.fire(16);
    expect(seen).toEqual(['a']);
    expect(browser.waiting).toBe(0);
  });

  it('lets one frame pass after first moves that waited in frames in a row, at most once in a pause', () => {
    const browser = frames();
    // The clock moves only inside a move: by what the frame's moves are to take, in milliseconds.
    let clock = 0;
    const moveTakes = [];
    const element = {
      set scrollTop(_) {
        clock += moveTakes.shift() ?? 0;
      },
    };
    const loop = createFrameLoop(browser.request, browser.cancel, () => clock);
    let moving = true;
    const ran = [];
    loop.add((t) => {
      ran.push(t);
      if (!moving) return;
      loop.scroll(element, 1);
      loop.scroll(element, 2);
    });
    let t = 0;
    const frame = (first, second = 0) => {
      t += 1;
      moveTakes.push(first, second);
      browser.fire(t);
      moveTakes.length = 0;
      return t;
    };
    const late = (count) => Array.from({ length: count }, () => frame(1));

    // Slow moves that are not the frame's first, and late frames broken by a quick one or by a
    // frame that moves nothing, tell nothing.
    frame(0.1, 5);
    late(LATE_FRAMES_BEFORE_PASS - 1);
    frame(0);
    late(LATE_FRAMES_BEFORE_PASS - 1);
    moving = false;
    frame(0);
    moving = true;
    late(LATE_FRAMES_BEFORE_PASS - 1);
    expect(ran).toHaveLength(t);

    // One more late frame in a row: the next frame passes, and the one after runs again.
    frame(1);
    const passed = frame(0);
    const after = frame(0);
    expect(ran).not.toContain(passed);
    expect(ran.at(-1)).toBe(after);

    // Late again within the pause: every frame runs; still late once the pause is over, the
    // next frame passes.
    late(3 * LATE_FRAMES_BEFORE_PASS);
    expect(ran.at(-1)).toBe(t);
    clock += LATE_COMMIT_PAUSE_MS;
    frame(1);
    const passedAgain = frame(0);
    expect(ran).not.toContain(passedAgain);
    expect(ran).toHaveLength(t - 2);
    expect(browser.waiting).toBe(1);
  });
});

import { describe, expect, it } from 'vitest';
import { createFrameLoop } from '../../src/components/strip/frameLoop.js';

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
});

import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useThrottle } from '../../src/hooks/useThrottle.js';
import { useEchoHold } from '../../src/hooks/useEchoHold.js';
import { useOptimisticValue } from '../../src/hooks/useOptimisticValue.js';
import { useAnimatedValue } from '../../src/hooks/useAnimatedValue.js';

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
});
afterEach(() => {
  vi.useRealTimers();
});

/** Advances fake time to `ms` after the start of the test. */
function at(ms) {
  const target = 1_000_000 + ms;
  act(() => {
    vi.advanceTimersByTime(target - Date.now());
  });
}

describe('useThrottle', () => {
  function throttled() {
    const sends = [];
    const { result, unmount, rerender } = renderHook(
      ({ cb }) => useThrottle(cb, 50),
      { initialProps: { cb: (v) => sends.push([Date.now() - 1_000_000, v]) } },
    );
    return { call: (v) => result.current(v), sends, unmount, rerender, result };
  }

  it('a burst gives the leading call and the newest arguments at each interval boundary', () => {
    const t = throttled();
    for (const ms of [0, 10, 20, 30]) {
      at(ms);
      t.call(`at ${ms}`);
    }
    at(59);
    expect(t.sends).toEqual([[0, 'at 0'], [50, 'at 30']]);
    at(60);
    t.call('at 60');
    at(99);
    expect(t.sends).toHaveLength(2);
    at(100);
    expect(t.sends.at(-1)).toEqual([100, 'at 60']);
  });

  it('a single call after a quiet period goes at once and schedules nothing', () => {
    const t = throttled();
    for (const ms of [0, 10, 20, 30]) {
      at(ms);
      t.call(ms);
    }
    at(120);
    t.call(120);
    expect(t.sends).toEqual([[0, 0], [50, 30], [120, 120]]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a trailing call uses the callback of the latest render and outlives the component, on time', () => {
    const t = throttled();
    const later = [];
    t.call(1);
    at(10);
    t.call(2);
    t.rerender({ cb: (v) => later.push([Date.now() - 1_000_000, v]) });
    at(50);
    expect(later).toEqual([[50, 2]]);

    at(60);
    t.call(3);
    at(70);
    t.unmount();
    at(99);
    expect(later).toHaveLength(1);
    at(200);
    expect(later).toEqual([[50, 2], [100, 3]]);
    expect(t.sends).toEqual([[0, 1]]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('keeps its identity while the interval stays', () => {
    const t = throttled();
    const first = t.result.current;
    t.rerender({ cb: () => {} });
    expect(t.result.current).toBe(first);
  });
});

describe('useEchoHold', () => {
  const render = (initialProps) =>
    renderHook(({ value, stamp }) => useEchoHold(value, stamp), { initialProps });

  it('holds the echoed value for 250 ms against later live values, then shows the latest', () => {
    const h = render({ value: 0, stamp: undefined });
    h.rerender({ value: 5, stamp: 1 });
    at(100);
    h.rerender({ value: 3, stamp: 1 });
    h.rerender({ value: 4, stamp: 1 });
    expect(h.result.current).toBe(5);
    at(249);
    expect(h.result.current).toBe(5);
    at(250);
    expect(h.result.current).toBe(4);
  });

  it('a second echo restarts the hold with its own value', () => {
    const h = render({ value: 0, stamp: undefined });
    h.rerender({ value: 5, stamp: 1 });
    at(100);
    h.rerender({ value: 6, stamp: 2 });
    h.rerender({ value: 1, stamp: 2 });
    at(349);
    expect(h.result.current).toBe(6);
    at(350);
    expect(h.result.current).toBe(1);
  });

  it('without a stamp the live value shows at once; a null echo holds nothing', () => {
    const h = render({ value: 1, stamp: undefined });
    h.rerender({ value: 2, stamp: undefined });
    expect(h.result.current).toBe(2);
    h.rerender({ value: null, stamp: 7 });
    h.rerender({ value: 3, stamp: 7 });
    expect(h.result.current).toBe(3);
  });

  it('holds false like any other value, and a stamp present at mount holds the first value', () => {
    const h = render({ value: false, stamp: 9 });
    h.rerender({ value: true, stamp: 9 });
    expect(h.result.current).toBe(false);
    at(250);
    expect(h.result.current).toBe(true);
  });
});

describe('useOptimisticValue', () => {
  it('shows the local value for 250 ms after the last setLocal, then the server value', () => {
    const h = renderHook(({ server }) => useOptimisticValue(server), { initialProps: { server: 0 } });
    const setLocal = h.result.current[1];
    act(() => setLocal(1));
    at(100);
    act(() => setLocal(2));
    h.rerender({ server: 7 });
    expect(h.result.current[0]).toBe(2);
    at(349);
    expect(h.result.current[0]).toBe(2);
    at(350);
    expect(h.result.current[0]).toBe(7);
    expect(h.result.current[1]).toBe(setLocal);
  });
});

describe('useAnimatedValue', () => {
  // Animation frames driven by hand, with explicit timestamps on the performance clock.
  let frames;
  let nextHandle;
  let perfNow;
  beforeEach(() => {
    frames = new Map();
    nextHandle = 1;
    perfNow = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => perfNow);
    vi.stubGlobal('requestAnimationFrame', (cb) => {
      frames.set(nextHandle, cb);
      return nextHandle++;
    });
    vi.stubGlobal('cancelAnimationFrame', (handle) => frames.delete(handle));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });
  function frameAt(t) {
    const pending = [...frames.values()];
    frames.clear();
    act(() => pending.forEach((cb) => cb(t)));
  }

  const render = (initialProps) =>
    renderHook(({ target, enabled }) => useAnimatedValue(target, 50, enabled), { initialProps });

  it('disabled, it is the target itself and requests no frame', () => {
    const h = render({ target: 0, enabled: false });
    h.rerender({ target: 100, enabled: false });
    expect(h.result.current).toBe(100);
    expect(frames.size).toBe(0);
  });

  it('glides linearly, lands exactly on the target and then stops', () => {
    const h = render({ target: 0, enabled: true });
    expect(frames.size).toBe(0);
    perfNow = 1000;
    h.rerender({ target: 100, enabled: true });
    frameAt(1025);
    expect(h.result.current).toBe(50);
    frameAt(1060);
    expect(h.result.current).toBe(100);
    expect(frames.size).toBe(0);
  });

  it('a new target mid-glide starts a full glide from the position shown', () => {
    const h = render({ target: 0, enabled: true });
    perfNow = 1000;
    h.rerender({ target: 100, enabled: true });
    frameAt(1020);
    expect(h.result.current).toBe(40);
    perfNow = 1020;
    h.rerender({ target: 0, enabled: true });
    frameAt(1045);
    expect(h.result.current).toBe(20);
    frameAt(1070);
    expect(h.result.current).toBe(0);
  });

  it('a frame stamped before the glide started does not move it backwards', () => {
    const h = render({ target: 0, enabled: true });
    perfNow = 1000;
    h.rerender({ target: 100, enabled: true });
    frameAt(990);
    expect(h.result.current).toBe(0);
  });
});

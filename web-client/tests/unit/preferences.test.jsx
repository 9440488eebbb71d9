import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTheme } from '../../src/hooks/useTheme.js';
import { useDeviceAliases } from '../../src/hooks/useDeviceAliases.js';
import { useDeviceLocks } from '../../src/hooks/useDeviceLocks.js';
import { useDeviceOrder } from '../../src/hooks/useDeviceOrder.js';
import { CHANNEL_NAME_MAX, trimChannelName, useChannelNames } from '../../src/hooks/useChannelNames.js';
import { useClipLatch } from '../../src/hooks/useClipLatch.js';

function prefersDark(dark) {
  window.matchMedia = (query) => ({
    matches: dark && query === '(prefers-color-scheme: dark)',
    addEventListener() {},
    removeEventListener() {},
  });
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = '';
  prefersDark(false);
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.matchMedia;
});

describe('useTheme', () => {
  it.each([
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['Dark', true, 'dark'],
    ['Dark', false, 'light'],
    [null, true, 'dark'],
    ['', true, 'dark'],
  ])('stored %j with the system dark=%s gives %s, written back at once', (stored, dark, expected) => {
    if (stored !== null) localStorage.setItem('QM_THEME', stored);
    prefersDark(dark);
    const { result } = renderHook(() => useTheme());
    expect(result.current.theme).toBe(expected);
    expect(localStorage.getItem('QM_THEME')).toBe(expected);
    expect(document.documentElement.classList.contains('dark')).toBe(expected === 'dark');
  });

  it('toggles and stores; without media queries or storage it starts light', () => {
    const { result } = renderHook(() => useTheme());
    act(() => result.current.toggle());
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(localStorage.getItem('QM_THEME')).toBe('dark');

    delete window.matchMedia;
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    const fallback = renderHook(() => useTheme());
    expect(fallback.result.current.theme).toBe('light');
  });
});

describe('stored maps and order', () => {
  it.each([
    ['QM_DEVICE_LOCKS_V1', 'not json', '{}'],
    ['QM_DEVICE_LOCKS_V1', 'null', '{}'],
    ['QM_DEVICE_LOCKS_V1', '"text"', '{}'],
    ['QM_DEVICE_ALIASES_V2', '{"KV8-a":"Stage"}', '{"KV8-a":"Stage"}'],
    ['qm.deviceOrder.v1', '["a",3,"","b"]', '["a","b"]'],
    ['qm.deviceOrder.v1', '{"a":1}', '[]'],
  ])('%s holding %s is normalised to %s', (key, stored, written) => {
    localStorage.setItem(key, stored);
    renderHook(() => [useDeviceLocks(), useDeviceAliases(), useDeviceOrder()]);
    expect(localStorage.getItem(key)).toBe(written);
  });

  it('setAlias trims, removes on blank text and keeps the same map when nothing changes', () => {
    const { result } = renderHook(() => useDeviceAliases());
    act(() => result.current.setAlias('KV8-a', '  Stage left  '));
    expect(result.current.aliases).toEqual({ 'KV8-a': 'Stage left' });
    const before = result.current.aliases;
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    act(() => result.current.setAlias('KV8-a', 'Stage left'));
    act(() => result.current.setAlias('', 'x'));
    expect(result.current.aliases).toBe(before);
    expect(setItem).not.toHaveBeenCalled();
    act(() => result.current.setAlias('KV8-a', '   '));
    expect(result.current.aliases).toEqual({});
  });

  it('locks: set, clear, and nothing for a device without a name', () => {
    const { result } = renderHook(() => useDeviceLocks());
    act(() => result.current.setLock('', true));
    expect(result.current.isLocked('')).toBe(false);
    act(() => result.current.setLock('KV8-a', true));
    expect(result.current.isLocked('KV8-a')).toBe(true);
    expect(localStorage.getItem('QM_DEVICE_LOCKS_V1')).toBe('{"KV8-a":true}');
    act(() => result.current.setLock('KV8-a', false));
    expect(localStorage.getItem('QM_DEVICE_LOCKS_V1')).toBe('{}');
  });

  it('order: apply, swap and reset', () => {
    const devs = ['a', 'b', 'c'].map((name, i) => ({ address: `10.0.0.${i}`, device_name: name }));
    const unnamed = { address: '10.0.0.9', device_name: null };
    localStorage.setItem('qm.deviceOrder.v1', '["b","gone","a"]');
    const { result } = renderHook(() => useDeviceOrder());
    expect(result.current.apply([...devs, unnamed]).map((d) => d.device_name)).toEqual(['b', 'a', 'c', null]);
    expect(result.current.isCustomised).toBe(true);

    act(() => result.current.reset());
    expect(localStorage.getItem('qm.deviceOrder.v1')).toBe('[]');
    expect(result.current.isCustomised).toBe(false);
    act(() => result.current.swap(devs, 'a', 'a'));
    act(() => result.current.swap(devs, 'a', 'nowhere'));
    expect(localStorage.getItem('qm.deviceOrder.v1')).toBe('[]');
    act(() => result.current.swap(devs, 'a', 'c'));
    expect(localStorage.getItem('qm.deviceOrder.v1')).toBe('["c","b","a"]');
  });
});

describe('channel names', () => {
  it.each([
    ['Kickdrum', 'Kickdr'],
    ['  ab  ', 'ab'],
    ['    ', ''],
    [undefined, ''],
    ['😀😀😀😀😀😀😀', '😀😀😀😀😀😀'],
    // A family emoji is five code points (three faces and two joiners): it uses five of the six.
    ['👨‍👩‍👧xy', '👨‍👩‍👧x'],
  ])('trimChannelName(%j) is %j', (text, expected) => {
    expect(trimChannelName(text)).toBe(expected);
    expect(Array.from(trimChannelName(text)).length).toBeLessThanOrEqual(CHANNEL_NAME_MAX);
  });

  it('setChannelName sends the trimmed name, or null when blank; getChannelName reads the map', () => {
    const send = vi.fn();
    const names = { 'KV8-a': { 3: 'Snare' } };
    const { result } = renderHook(() => useChannelNames(names, send));
    act(() => result.current.setChannelName('KV8-a', 2, ' Overheads '));
    act(() => result.current.setChannelName('KV8-a', 2, '   '));
    act(() => result.current.setChannelName('', 2, 'x'));
    act(() => result.current.setChannelName('KV8-a', 'two', 'x'));
    expect(send.mock.calls).toEqual([
      ['set_channel_name', { device_name: 'KV8-a', channel: 2, name: 'Overhe' }],
      ['set_channel_name', { device_name: 'KV8-a', channel: 2, name: null }],
    ]);
    expect(result.current.getChannelName('KV8-a', 3)).toBe('Snare');
    expect(result.current.getChannelName('KV8-a', 4)).toBeNull();
    expect(result.current.getChannelName('', 3)).toBeNull();
  });
});

describe('useClipLatch', () => {
  const ch = (overrides) => ({ power: true, overload: false, meter_hold: -30, ...overrides });
  const dev = (channels, mref = [-4608, -1536, 15360]) => ({
    address: '10.0.0.1', monitoring: mref ? { mref } : {}, channels,
  });

  it('latches rising edges only, keeps the same state otherwise, and clears on request', () => {
    let renders = 0;
    const { result, rerender } = renderHook(({ devices }) => {
      renders += 1;
      return useClipLatch(devices);
    }, {
      initialProps: { devices: [dev([ch({ overload: true }), ch({ power: false, overload: true }), ch({ meter_hold: -6 })])] },
    });
    expect(result.current.value.isClipped('10.0.0.1', 0)).toBe(true);
    expect(result.current.value.isClipped('10.0.0.1', 1)).toBe(false);
    expect(result.current.value.isClipped('10.0.0.1', 2)).toBe(true);
    expect([...result.current.clippedAddresses]).toEqual(['10.0.0.1']);

    const settled = renders;
    const value = result.current.value;
    rerender({ devices: [dev([ch({ overload: true }), ch(), ch({ meter_hold: -6 })])] });
    expect(renders).toBe(settled + 1);
    expect(result.current.value).toBe(value);

    act(() => result.current.value.clearClip('10.0.0.1', 0));
    act(() => result.current.value.clearClip('10.0.0.1', 2));
    expect(result.current.clippedAddresses.size).toBe(0);
    rerender({ devices: [dev([ch({ overload: true }), ch(), ch()])] });
    expect(result.current.value.isClipped('10.0.0.1', 0)).toBe(false);
    rerender({ devices: [dev([ch(), ch(), ch()])] });
    rerender({ devices: [dev([ch({ overload: true }), ch(), ch()])] });
    expect(result.current.value.isClipped('10.0.0.1', 0)).toBe(true);
  });

  it('uses the raw red threshold: equal latches, no mref latches on overload only', () => {
    const { result, rerender } = renderHook(({ devices }) => useClipLatch(devices), {
      initialProps: { devices: [dev([ch({ meter_hold: -6 }), ch({ meter_hold: -6.1 })], [0, -1536, 0])] },
    });
    expect(result.current.value.isClipped('10.0.0.1', 0)).toBe(true);
    expect(result.current.value.isClipped('10.0.0.1', 1)).toBe(false);
    rerender({ devices: [{ ...dev([ch({ meter_hold: 0 })], null), address: '10.0.0.2' }] });
    expect(result.current.value.isClipped('10.0.0.2', 0)).toBe(false);
  });

  it('a device that leaves keeps its latches and latches anew when it returns clipping', () => {
    const clipping = [dev([ch({ overload: true })])];
    const { result, rerender } = renderHook(({ devices }) => useClipLatch(devices), {
      initialProps: { devices: clipping },
    });
    rerender({ devices: [] });
    expect(result.current.value.isClipped('10.0.0.1', 0)).toBe(true);
    act(() => result.current.value.clearClip('10.0.0.1', 0));
    rerender({ devices: clipping });
    expect(result.current.value.isClipped('10.0.0.1', 0)).toBe(true);
  });
});

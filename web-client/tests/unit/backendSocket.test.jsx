import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backendSocketUrl, useBackendSocket } from '../../src/connection/useBackendSocket.js';
import { SHELL_BRIDGE_GLOBAL, isDesktopShell, openExternal } from '../../src/connection/desktopShell.js';
import { FakeSocket } from './support/fakeSocket.js';

let warn;
beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.all = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  for (const m of ['log', 'debug', 'error']) vi.spyOn(console, m).mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window[SHELL_BRIDGE_GLOBAL];
});

describe('backendSocketUrl', () => {
  it('is /ws of the page host in a browser and the fixed local server in the window', () => {
    expect(backendSocketUrl()).toBe(`ws://${window.location.host}/ws`);
    window[SHELL_BRIDGE_GLOBAL] = { invoke: async () => null };
    expect(isDesktopShell()).toBe(true);
    expect(backendSocketUrl()).toBe('ws://localhost:8080/ws');
  });
});

describe('useBackendSocket', () => {
  it('backs off 2000, 3000, 4500, 6750, 10125 and then 15000 ms, and starts over after an open', () => {
    renderHook(() => useBackendSocket(() => {}));
    const waits = [];
    for (let i = 0; i < 8; i += 1) {
      const socket = FakeSocket.all.at(-1);
      socket.close();
      const before = FakeSocket.all.length;
      let waited = 0;
      while (FakeSocket.all.length === before) {
        act(() => vi.advanceTimersByTime(1));
        waited += 1;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([2000, 3000, 4500, 6750, 10125, 15000, 15000, 15000]);

    FakeSocket.all.at(-1).open();
    FakeSocket.all.at(-1).close();
    act(() => vi.advanceTimersByTime(1999));
    const count = FakeSocket.all.length;
    act(() => vi.advanceTimersByTime(1));
    expect(FakeSocket.all.length).toBe(count + 1);
  });

  it('hands each parsed frame to the callback and survives frames that fail', () => {
    const events = [];
    const onEvent = (event) => {
      if (event.type === 'Explode') throw new Error('handler failed');
      events.push(event);
    };
    const { result } = renderHook(() => useBackendSocket(onEvent));
    const socket = FakeSocket.all[0];
    socket.open();
    expect(result.current.connected).toBe(true);
    socket.receive('{"type":"DeviceList","payload":[]}');
    socket.receive('{oops');
    socket.receive('{"type":"Explode","payload":{}}');
    socket.receive('{"type":"InterfaceList","payload":[]}');
    expect(events.map((e) => e.type)).toEqual(['DeviceList', 'InterfaceList']);
    expect(socket.readyState).toBe(FakeSocket.OPEN);
  });

  it('drops commands unless open: readyState 0 while connecting, none while waiting', () => {
    const { result } = renderHook(() => useBackendSocket(() => {}));
    const { send } = result.current;
    send('set_fs', { address: 'a', fs: 1 });
    const socket = FakeSocket.all[0];
    socket.open();
    send('set_fs', { address: 'a', fs: 2 });
    expect(socket.sent).toEqual(['{"action":"set_fs","payload":{"address":"a","fs":2}}']);
    socket.close();
    send('set_fs', { address: 'a', fs: 3 });
    const drops = warn.mock.calls.filter((c) => c.includes('Cannot send, WebSocket not open')).map((c) => c.at(-1));
    expect(drops).toEqual([{ action: 'set_fs', readyState: 0 }, { action: 'set_fs' }]);
    expect(result.current.send).toBe(send);
  });

  it('closes with 1000 "unmount" and makes no further attempt', () => {
    const { unmount } = renderHook(() => useBackendSocket(() => {}));
    const socket = FakeSocket.all[0];
    const close = vi.spyOn(socket, 'close');
    unmount();
    expect(close).toHaveBeenCalledWith(1000, 'unmount');
    act(() => vi.advanceTimersByTime(60000));
    expect(FakeSocket.all).toHaveLength(1);
  });
});

describe('openExternal', () => {
  it('opens a new tab in a browser', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    await openExternal('https://example.invalid/');
    expect(open).toHaveBeenCalledWith('https://example.invalid/', '_blank', 'noopener,noreferrer');
  });

  it('asks the window in the desktop shell and reports a refusal on the console only', async () => {
    const invoke = vi.fn().mockRejectedValue('refusing to open non-http(s) URL: ftp://x');
    window[SHELL_BRIDGE_GLOBAL] = { invoke };
    await expect(openExternal('ftp://x')).resolves.toBeUndefined();
    expect(invoke).toHaveBeenCalledWith('cmd_open_external', { url: 'ftp://x' });
    expect(console.error).toHaveBeenCalledWith('openExternal failed', 'ftp://x', 'refusing to open non-http(s) URL: ftp://x');
  });
});

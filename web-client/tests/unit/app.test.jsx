import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/components/App.jsx';
import { FakeSocket } from './support/fakeSocket.js';

const device = (address, name) => ({ address, device_name: name, online: true, monitoring: null, channels: [] });
const event = (type, payload) => JSON.stringify({ type, payload });
// The selected device's list entry is the one marked with the accent border.
const shown = () => document.querySelector('nav button.border-qm-accent[data-address]:not([data-address="__overview__"])')?.dataset.address ?? null;

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.all = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  for (const m of ['log', 'debug', 'warn', 'error']) vi.spyOn(console, m).mockImplementation(() => {});
  localStorage.clear();
  document.body.innerHTML = '<div id="splash"></div>';
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('App', () => {
  it('selects the first device in sorted order and moves on only when it leaves', () => {
    render(<App />);
    const socket = FakeSocket.all[0];
    socket.open();
    socket.receive(event('InterfaceChanged', { name: 'eth0', ip: '10.0.0.5' }));
    socket.receive(event('DeviceList', [device('10.0.0.2', 'b-2'), device('10.0.0.1', 'a-1')]));
    expect(shown()).toBe('10.0.0.1');

    socket.receive(event('DeviceOnline', device('10.0.0.3', '0-first')));
    expect(shown()).toBe('10.0.0.1');

    socket.receive(event('DeviceOffline', { address: '10.0.0.1' }));
    expect(shown()).toBe('10.0.0.3');

    socket.receive(event('DeviceOffline', { address: '10.0.0.3' }));
    socket.receive(event('DeviceOffline', { address: '10.0.0.2' }));
    expect(shown()).toBeNull();
    expect(screen.getByRole('heading', { level: 2, name: 'Scanning for devices…' })).toBeTruthy();
  });

  it('keeps the last devices on screen while disconnected', () => {
    render(<App />);
    const socket = FakeSocket.all[0];
    socket.open();
    socket.receive(event('DeviceList', [device('10.0.0.1', 'a-1')]));
    socket.close();
    expect(shown()).toBe('10.0.0.1');
  });

  it('hides the splash 600 ms after connecting, restarting the wait when connected changes', () => {
    render(<App />);
    const socket = FakeSocket.all[0];
    act(() => vi.advanceTimersByTime(200));
    socket.open();
    act(() => vi.advanceTimersByTime(500));
    // Closed again before the splash went: the wait starts over at 5 s.
    socket.close();
    act(() => vi.advanceTimersByTime(4999));
    const splash = document.getElementById('splash');
    expect(splash.classList.contains('hidden')).toBe(false);
    act(() => vi.advanceTimersByTime(1));
    expect(splash.classList.contains('hidden')).toBe(true);
    act(() => vi.advanceTimersByTime(349));
    expect(document.getElementById('splash')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(document.getElementById('splash')).toBeNull();
  });
});

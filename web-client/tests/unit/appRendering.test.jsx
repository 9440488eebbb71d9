import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/components/App.jsx';
import { displayName } from '../../src/components/device/identity.js';
import { FakeSocket } from './support/fakeSocket.js';

// Counting name look-ups counts list-entry renders: each entry asks for its name once per render.
vi.mock('../../src/components/device/identity.js', async (importOriginal) => {
  const original = await importOriginal();
  return { ...original, displayName: vi.fn(original.displayName) };
});

const channel = (overload = false) => ({
  power: true, phantom: false, pad: false, phase: false, lfcut: 0, bypass: false, link_id: 0,
  link_offset_pdb: 0, pdb: 0, pot_min_pdb: -15360, pot_max_pdb: 1536, meter_peak: -30, meter_hold: -30, overload,
});
const device = (address, name, channels = [channel()]) => ({
  address, device_name: name, product_id: 'QmKv8p', online: true,
  monitoring: { mref: [-4608, -1536, 12288] }, channels,
});
const frame = (type, payload) => ({ data: JSON.stringify({ type, payload }) });

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.all = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('ResizeObserver', class { observe() {} disconnect() {} });
  for (const m of ['log', 'debug', 'warn', 'error']) vi.spyOn(console, m).mockImplementation(() => {});
  localStorage.clear();
  displayName.mockClear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function start(devices) {
  render(<App />);
  const socket = FakeSocket.all[0];
  socket.open();
  socket.receive(frame('DeviceList', devices).data);
  return socket;
}

const namesLookedUp = () => displayName.mock.calls.map(([d]) => d.address);

describe('App rendering under a stream of device reports', () => {
  it('renders again only the list entry of the device that reported', () => {
    const socket = start([device('10.0.0.1', 'a-1'), device('10.0.0.2', 'b-2')]);
    displayName.mockClear();
    socket.receive(frame('DeviceOnline', { ...device('10.0.0.1', 'a-1'), last_seq: 1 }).data);
    socket.receive(frame('DeviceOnline', { ...device('10.0.0.1', 'a-1'), last_seq: 2 }).data);
    const entryRenders = namesLookedUp().filter((address) => address === '10.0.0.2');
    expect(entryRenders).toEqual([]);
    expect(namesLookedUp()).toContain('10.0.0.1');
  });

  it('latches a clip that rises and falls within one batch of reports, until its pad is clicked', () => {
    const socket = start([device('10.0.0.1', 'a-1')]);
    act(() => {
      socket.onmessage(frame('DeviceOnline', device('10.0.0.1', 'a-1', [channel(true)])));
      socket.onmessage(frame('DeviceOnline', device('10.0.0.1', 'a-1', [channel(false)])));
    });
    const pad = document.querySelector('.clip-pad');
    expect(pad.classList.contains('is-clipping')).toBe(true);
    expect(document.querySelector('[aria-label="Clip detected"]')).not.toBeNull();

    fireEvent.click(pad);
    expect(pad.classList.contains('is-clipping')).toBe(false);
    expect(document.querySelector('[aria-label="Clip detected"]')).toBeNull();
  });
});

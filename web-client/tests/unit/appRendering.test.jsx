import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/components/App.jsx';
import { displayName } from '../../src/components/device/identity.js';
import { channelLabel } from '../../src/components/strip/channelControls.js';
import { FakeSocket } from './support/fakeSocket.js';

// Counting look-ups counts renders: each list entry (and the panel's header) asks for its name
// once per render, each channel strip for its label.
vi.mock('../../src/components/device/identity.js', async (importOriginal) => {
  const original = await importOriginal();
  return { ...original, displayName: vi.fn(original.displayName) };
});
vi.mock('../../src/components/strip/channelControls.js', async (importOriginal) => {
  const original = await importOriginal();
  return { ...original, channelLabel: vi.fn(original.channelLabel) };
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
  channelLabel.mockClear();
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
  it('renders a list entry again only when what it shows changed', () => {
    // The first device is the selected one; the panel and settings look up its name too.
    const socket = start([device('10.0.0.1', 'a-1'), device('10.0.0.2', 'b-2')]);
    displayName.mockClear();
    socket.receive(frame('DeviceOnline', { ...device('10.0.0.2', 'b-2'), last_seq: 1 }).data);
    socket.receive(frame('DeviceOnline', { ...device('10.0.0.2', 'b-2'), last_seq: 2 }).data);
    expect(namesLookedUp()).toEqual([]);

    socket.receive(frame('DeviceOnline', { ...device('10.0.0.2', 'b-3'), last_seq: 3 }).data);
    expect(namesLookedUp()).toEqual(['10.0.0.2']);
  });

  it('renders again only the strips whose channel changed', () => {
    const channels = (peaks) => peaks.map((meter_peak) => ({ ...channel(), meter_peak }));
    const socket = start([device('10.0.0.1', 'a-1', channels([-30, -30, -30]))]);
    const stripsRendered = () => channelLabel.mock.calls.map(([index]) => index);
    expect(document.querySelectorAll('.channel-strip')).toHaveLength(3);

    const cases = [
      { peaks: [-30, -30, -30], rendered: [] },
      { peaks: [-30, -12, -30], rendered: [1] },
      { peaks: [-20, -12, -6], rendered: [0, 2] },
    ];
    cases.forEach(({ peaks, rendered }, seq) => {
      channelLabel.mockClear();
      socket.receive(frame('DeviceOnline', { ...device('10.0.0.1', 'a-1', channels(peaks)), last_seq: seq }).data);
      expect(stripsRendered(), `meters ${peaks}`).toEqual(rendered);
    });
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

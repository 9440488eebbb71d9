import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/components/App.jsx';
import { FakeSocket } from './support/fakeSocket.js';

// Two converters of one channel each; the list sorts a-1 (A) before b-2 (B), so A is selected
// first and B takes over when A leaves.
const A = '10.0.0.1';
const B = '10.0.0.2';
const channel = () => ({
  power: true, phantom: false, pad: false, phase: false, lfcut: 0, bypass: false, link_id: 0,
  link_offset_pdb: 0, pdb: 0, pot_min_pdb: -15360, pot_max_pdb: 1536, meter_peak: -30, meter_hold: -30, overload: false,
});
const converter = (address, name, phantom) => ({
  address, device_name: name, product_id: 'QmKv8p', online: true,
  monitoring: { fs: 0, led: 50, pot_lock: false, mref: [-4608, -1536, 12288] },
  channels: [{ ...channel(), phantom }],
});
const event = (type, payload) => JSON.stringify({ type, payload });

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  FakeSocket.all = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  for (const m of ['log', 'debug', 'warn', 'error']) vi.spyOn(console, m).mockImplementation(() => {});
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function startWithTwoDevices() {
  render(<App />);
  const socket = FakeSocket.all[0];
  socket.open();
  // A's channel has phantom power on, B's has it off: a frame built from the wrong strip shows.
  socket.receive(event('DeviceList', [converter(B, 'b-2', false), converter(A, 'a-1', true)]));
  const frames = (action) => socket.sent.map((text) => JSON.parse(text)).filter((f) => f.action === action).map((f) => f.payload);
  return { socket, frames };
}

const wait = (ms) => act(() => vi.advanceTimersByTime(ms));

const moveSelectionToB = {
  'a click on B': () => fireEvent.click(document.querySelector(`nav button[data-address="${B}"]`)),
  'A vanishing': (socket) => socket.receive(event('DeviceOffline', { address: A })),
};

// Each gesture makes two steps on A 10 ms apart, the second held back by the 50 ms throttle
// where there is one, then moves on as if the pointer were still down.
const gestures = {
  fader: {
    action: 'set_channel',
    start() {
      const fader = document.querySelector('[data-testid="device-panel"] .fader-input');
      fader.setPointerCapture = () => {};
      fireEvent.pointerDown(fader, { pointerId: 1 });
      fireEvent.change(fader, { target: { value: '-1280' } });
      wait(10);
      fireEvent.change(fader, { target: { value: '-2560' } });
      return fader;
    },
    resume: (fader) => fireEvent.change(fader, { target: { value: '-3840' } }),
    lastStep: { address: A, channel: 0, pdb: -2560, phantom: true },
    view: (payload) => ({ address: payload.address, channel: payload.channel, pdb: payload.state.pdb, phantom: payload.state.phantom }),
  },
  'LED slider': {
    action: 'set_led',
    start() {
      const slider = screen.getByRole('slider', { name: 'LED intensity' });
      fireEvent.pointerDown(slider, { pointerId: 1 });
      fireEvent.change(slider, { target: { value: '30' } });
      wait(10);
      fireEvent.change(slider, { target: { value: '20' } });
      return slider;
    },
    resume: (slider) => fireEvent.change(slider, { target: { value: '10' } }),
    lastStep: { address: A, led: 20 },
    view: (payload) => payload,
  },
  'threshold handle': {
    action: 'set_mref',
    start() {
      // A track 480 px wide from x = 100: 10 px per dB at range 48.
      document.querySelector('.vu-colour-track').getBoundingClientRect = () => ({ left: 100, width: 480, top: 0, height: 24 });
      const handle = screen.getByRole('slider', { name: 'Yellow threshold' });
      handle.setPointerCapture = () => {};
      fireEvent.pointerDown(handle, { clientX: 340, pointerId: 1 });
      wait(10);
      fireEvent.pointerMove(handle, { clientX: 330, pointerId: 1 });
      return handle;
    },
    resume: (handle) => {
      document.querySelector('.vu-colour-track').getBoundingClientRect = () => ({ left: 100, width: 480, top: 0, height: 24 });
      fireEvent.pointerMove(handle, { clientX: 320, pointerId: 1 });
    },
    lastStep: { address: A, index: 0, value: -25 * 256 },
    view: (payload) => payload,
  },
};

describe('the last step of a gesture reaches the device it was made on', () => {
  for (const [control, gesture] of Object.entries(gestures)) {
    for (const [how, move] of Object.entries(moveSelectionToB)) {
      it(`${control}, selection moved within 50 ms by ${how}`, () => {
        const { socket, frames } = startWithTwoDevices();
        const element = gesture.start();
        wait(5);
        move(socket);
        gesture.resume(element);
        wait(100);
        const sent = frames(gesture.action).map(gesture.view);
        expect(sent.at(-1)).toEqual(gesture.lastStep);
        expect(sent.filter((payload) => payload.address !== A)).toEqual([]);
      });
    }
  }
});

import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/components/App.jsx';
import { displayName, needsFirmwareUpgrade } from '../../src/components/device/identity.js';
import { channelLabel } from '../../src/components/strip/channelControls.js';
import { READINGS_RENDER_DELAY_MS } from '../../src/state/useDeviceState.js';
import { FakeSocket } from './support/fakeSocket.js';
import { stubBoxHeights } from './support/boxHeights.js';

// Counting look-ups counts renders: each list entry (and the panel's header, each entry of the
// phone's device select) asks for its name once per render, each channel strip for its label,
// the phone's device view and its not-broadcasting hint for the firmware check.
vi.mock('../../src/components/device/identity.js', async (importOriginal) => {
  const original = await importOriginal();
  return {
    ...original,
    displayName: vi.fn(original.displayName),
    needsFirmwareUpgrade: vi.fn(original.needsFirmwareUpgrade),
  };
});
vi.mock('../../src/components/strip/channelControls.js', async (importOriginal) => {
  const original = await importOriginal();
  return { ...original, channelLabel: vi.fn(original.channelLabel) };
});

// Each settings section, the sample-rate row standing for the device's facts, and the "Last seen"
// text count their renders the same way.
const SECTIONS = {
  DisplayNameEditor: '../../src/components/settings/DisplayNameEditor.jsx',
  SampleRateSelector: '../../src/components/settings/SampleRateSelector.jsx',
  VuMeterSettings: '../../src/components/strip/VuMeterSettings.jsx',
  LedIntensity: '../../src/components/settings/LedIntensity.jsx',
  GainRangeEditor: '../../src/components/settings/GainRangeEditor.jsx',
  PotLockControl: '../../src/components/settings/PotLockControl.jsx',
  ChannelNamesEditor: '../../src/components/settings/ChannelNamesEditor.jsx',
};
const { countedExport } = vi.hoisted(() => ({
  countedExport: (name) => async (importOriginal) => {
    const original = await importOriginal();
    return { ...original, [name]: vi.fn(original[name]) };
  },
}));
vi.mock('../../src/components/settings/DisplayNameEditor.jsx', countedExport('DisplayNameEditor'));
vi.mock('../../src/components/settings/SampleRateSelector.jsx', countedExport('SampleRateSelector'));
vi.mock('../../src/components/strip/VuMeterSettings.jsx', countedExport('VuMeterSettings'));
vi.mock('../../src/components/settings/LedIntensity.jsx', countedExport('LedIntensity'));
vi.mock('../../src/components/settings/GainRangeEditor.jsx', countedExport('GainRangeEditor'));
vi.mock('../../src/components/settings/PotLockControl.jsx', countedExport('PotLockControl'));
vi.mock('../../src/components/settings/ChannelNamesEditor.jsx', countedExport('ChannelNamesEditor'));
vi.mock('../../src/components/settings/settingsText.js', countedExport('formatLastSeen'));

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
  // Every observed box is 1000 px high, so a meter's scroll position is its level in 1/10 %.
  stubBoxHeights(1000);
  for (const m of ['log', 'debug', 'warn', 'error']) vi.spyOn(console, m).mockImplementation(() => {});
  localStorage.clear();
  displayName.mockClear();
  channelLabel.mockClear();
});

async function settingsRenderCounter() {
  const spies = {};
  for (const [name, path] of Object.entries(SECTIONS)) spies[name] = (await import(path))[name];
  const { formatLastSeen } = await import('../../src/components/settings/settingsText.js');
  spies.formatLastSeen = formatLastSeen;
  return {
    reset: () => Object.values(spies).forEach((spy) => spy.mockClear()),
    rendered: () => Object.keys(spies).filter((name) => spies[name].mock.calls.length > 0),
  };
}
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
  it('renders a list entry and the panel again only when what they show changed', () => {
    // The first device is the selected one; the panel and settings look up its name too.
    const socket = start([device('10.0.0.1', 'a-1'), device('10.0.0.2', 'b-2')]);
    displayName.mockClear();
    socket.receive(frame('DeviceOnline', { ...device('10.0.0.2', 'b-2'), last_seq: 1 }).data);
    socket.receive(frame('DeviceOnline', { ...device('10.0.0.2', 'b-2'), last_seq: 2 }).data);
    expect(namesLookedUp()).toEqual([]);
    // New readings of the selected device render neither its entry nor its panel.
    socket.receive(frame('DeviceOnline', device('10.0.0.1', 'a-1', [{ ...channel(), meter_peak: -3 }])).data);
    expect(namesLookedUp()).toEqual([]);

    socket.receive(frame('DeviceOnline', { ...device('10.0.0.2', 'b-3'), last_seq: 3 }).data);
    expect(namesLookedUp()).toEqual(['10.0.0.2']);
  });

  it('renders a strip again only when a setting of its channel changed, while the meters follow every reading', () => {
    const socket = start([device('10.0.0.1', 'a-1', [channel(), channel(), channel()])]);
    const stripsRendered = () => channelLabel.mock.calls.map(([index]) => index);
    const meterLevels = () =>
      [...document.querySelectorAll('.vu-layer-host')]
        .map((host) => host.shadowRoot.querySelector('.vu-cover'))
        .filter(Boolean)
        .map((cover) => Math.round(cover.scrollTop / 10));
    expect(document.querySelectorAll('.channel-strip')).toHaveLength(3);

    // The range is 48 dB: -30 dB stands at 37.5 %, -12 dB at 75 %.
    const cases = [
      { what: 'the same record', changes: [{}, {}, {}], rendered: [], levels: [38, 38, 38] },
      {
        what: 'a new reading and hold',
        changes: [{}, { meter_peak: -12, meter_hold: -10 }, {}],
        rendered: [],
        levels: [38, 75, 38],
      },
      { what: 'phantom power', changes: [{}, { meter_peak: -12, phantom: true }, {}], rendered: [1], levels: [38, 75, 38] },
      {
        what: 'a gain and a filter',
        changes: [{ pdb: 256 }, { meter_peak: -12, phantom: true }, { lfcut: 1 }],
        rendered: [0, 2],
        levels: [38, 75, 38],
      },
    ];
    cases.forEach(({ what, changes, rendered, levels }, seq) => {
      channelLabel.mockClear();
      const channels = changes.map((change) => ({ ...channel(), ...change }));
      act(() => {
        socket.receive(frame('DeviceOnline', { ...device('10.0.0.1', 'a-1', channels), last_seq: seq }).data);
      });
      expect(stripsRendered(), what).toEqual(rendered);
      act(() => vi.advanceTimersByTime(1000));
      expect(meterLevels(), what).toEqual(levels);
    });
  });

  it('merges and logs every report while the page is hidden, renders nothing, and shows the latest once shown', () => {
    const socket = start([device('10.0.0.1', 'a-1'), device('10.0.0.2', 'b-2')]);
    const report = (seq, name) => frame('DeviceOnline', { ...device('10.0.0.2', name), last_seq: seq }).data;
    const entry = () => document.querySelector('nav button[data-address="10.0.0.2"]').textContent;
    let hidden = true;
    vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
    const lines = () => console.log.mock.calls.filter((call) => call.includes('Device online')).length;
    const linesBefore = lines();
    displayName.mockClear();

    act(() => {
      socket.receive(report(1, 'B-NEXT'));
      socket.receive(report(2, 'B-LAST'));
    });
    expect(namesLookedUp()).toEqual([]);
    expect(entry()).toContain('b-2');
    expect(lines() - linesBefore).toBe(2);

    hidden = false;
    act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    expect(entry()).toContain('B-LAST');
  });

  it('renders no strip of an Overview tile or of the phone view for a report of new readings alone', () => {
    const report = (seq, changes = {}) =>
      frame('DeviceOnline', { ...device('10.0.0.1', 'a-1', [channel(), { ...channel(), meter_peak: -3 - seq, ...changes }]), last_seq: seq }).data;
    const stripsRendered = () => channelLabel.mock.calls.map(([index]) => index);
    const phone = () => {
      window.matchMedia = (query) => ({ matches: true, media: query, addEventListener() {}, removeEventListener() {} });
    };
    const overview = () => fireEvent.click(document.querySelector('nav button[data-address="__overview__"]'));
    const hosts = { 'an Overview tile': [() => {}, overview], 'the phone view': [phone, () => {}] };
    for (const [host, [before, after]] of Object.entries(hosts)) {
      FakeSocket.all = [];
      before();
      try {
        const socket = start([device('10.0.0.1', 'a-1', [channel(), channel()])]);
        after();
        expect(document.querySelectorAll('.channel-strip'), host).toHaveLength(2);
        channelLabel.mockClear();
        socket.receive(report(1));
        socket.receive(report(2));
        expect(stripsRendered(), host).toEqual([]);
        socket.receive(report(3, { phantom: true }));
        expect(stripsRendered(), host).toEqual([1]);
      } finally {
        cleanup();
        delete window.matchMedia;
      }
    }
  });

  it('renders no Overview tile for a report of new readings alone', () => {
    const socket = start([device('10.0.0.1', 'a-1'), device('10.0.0.2', 'b-2')]);
    fireEvent.click(document.querySelector('nav button[data-address="__overview__"]'));
    expect(document.querySelectorAll('[data-testid="overview"] .channel-strip')).toHaveLength(2);
    displayName.mockClear();
    socket.receive(frame('DeviceOnline', device('10.0.0.1', 'a-1', [{ ...channel(), meter_peak: -3 }])).data);
    socket.receive(frame('DeviceOnline', device('10.0.0.2', 'b-2', [{ ...channel(), meter_peak: -9 }])).data);
    expect(namesLookedUp()).toEqual([]);
    // Its list entry and its tile.
    socket.receive(frame('DeviceOnline', { ...device('10.0.0.2', 'b-2'), online: false }).data);
    expect(namesLookedUp()).toEqual(['10.0.0.2', '10.0.0.2']);
  });

  it('renders nothing of the phone view but the meters for reports of new readings, of either device', () => {
    window.matchMedia = (query) => ({ matches: true, media: query, addEventListener() {}, removeEventListener() {} });
    try {
      const reading = (peak) => [channel(), { ...channel(), meter_peak: peak }];
      const socket = start([device('10.0.0.1', 'a-1', reading(-30)), device('10.0.0.2', 'b-2', reading(-30))]);
      const report = (address, name, seq, channels = reading(-3 - seq), changes = {}) =>
        frame('DeviceOnline', { ...device(address, name, channels), last_seq: seq, last_seen: `2026-01-01T00:00:0${seq}Z`, ...changes }).data;
      const rendered = () => ({
        names: namesLookedUp(),
        deviceView: needsFirmwareUpgrade.mock.calls.length > 0,
        strips: channelLabel.mock.calls.map(([index]) => index),
      });
      const cases = [
        { what: 'new readings of the shown device', report: report('10.0.0.1', 'a-1', 1), names: [], deviceView: false, strips: [] },
        { what: 'new readings of the other device', report: report('10.0.0.2', 'b-2', 2), names: [], deviceView: false, strips: [] },
        {
          what: 'the other device stops broadcasting',
          report: report('10.0.0.2', 'b-2', 3, reading(-30), { online: false }),
          names: ['10.0.0.1', '10.0.0.2'],
          deviceView: false,
          strips: [],
        },
        {
          what: 'phantom power on the shown device',
          report: report('10.0.0.1', 'a-1', 4, [channel(), { ...channel(), phantom: true }]),
          names: [],
          deviceView: true,
          strips: [1],
        },
      ];
      for (const { what, report: data, ...expected } of cases) {
        displayName.mockClear();
        needsFirmwareUpgrade.mockClear();
        channelLabel.mockClear();
        socket.receive(data);
        expect(rendered(), what).toEqual(expected);
      }
    } finally {
      delete window.matchMedia;
    }
  });

  it('renders of the settings only the sections whose fields changed, and "Last seen" for every report', async () => {
    const settings = await settingsRenderCounter();
    const selected = (changes = {}) => ({
      ...device('10.0.0.1', 'a-1', [channel(), channel()]),
      port: 50000,
      firmware_version: '9.0.0',
      last_seen: '2026-01-01T00:00:00Z',
      ...changes,
      monitoring: { fs: 0, led: 50, pot_lock: false, mref: [-4608, -1536, 12288], ...changes.monitoring },
    });
    settings.reset();
    const socket = start([selected(), { ...device('10.0.0.2', 'b-2'), last_seq: 8 }]);
    expect(settings.rendered()).toEqual(Object.keys(SECTIONS).concat('formatLastSeen'));

    // A report that brings only readings renders within the delay, the others at once.
    const cases = [
      {
        what: 'new meter readings and time',
        record: selected({ channels: [{ ...channel(), meter_peak: -3 }, channel()], last_seen: '2026-01-01T00:00:01Z' }),
        later: ['formatLastSeen'],
      },
      { what: 'another device', record: { ...device('10.0.0.2', 'b-2'), last_seq: 9 }, later: ['formatLastSeen'] },
      { what: 'the LED', record: selected({ monitoring: { led: 60 } }), rendered: ['LedIntensity', 'formatLastSeen'] },
      { what: 'the sample rate', record: selected({ monitoring: { fs: 1 } }), rendered: ['SampleRateSelector', 'formatLastSeen'] },
      {
        what: 'a gain range',
        record: selected({ channels: [{ ...channel(), pot_max_pdb: 0 }, channel()] }),
        rendered: ['GainRangeEditor', 'formatLastSeen'],
      },
      {
        what: 'the meter settings',
        record: selected({ monitoring: { mref: [-4608, -1536, 6144] } }),
        rendered: ['VuMeterSettings', 'formatLastSeen'],
      },
      { what: 'the pot lock', record: selected({ monitoring: { pot_lock: true } }), rendered: ['PotLockControl', 'formatLastSeen'] },
      {
        what: 'the network name',
        record: selected({ device_name: 'a-9' }),
        rendered: ['DisplayNameEditor', 'SampleRateSelector', 'ChannelNamesEditor', 'formatLastSeen'],
      },
    ];
    const wait = (ms) => act(() => vi.advanceTimersByTime(ms));
    // Each case starts from the first record, so the case before it is undone first.
    for (const { what, record, rendered = [], later = [] } of cases) {
      socket.receive(frame('DeviceOnline', selected()).data);
      wait(READINGS_RENDER_DELAY_MS);
      settings.reset();
      socket.receive(frame('DeviceOnline', record).data);
      expect(settings.rendered(), `${what}, at once`).toEqual(rendered);
      wait(READINGS_RENDER_DELAY_MS - 1);
      expect(settings.rendered(), `${what}, before the delay`).toEqual(rendered);
      wait(1);
      expect(settings.rendered(), `${what}, after the delay`).toEqual([...rendered, ...later]);
    }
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

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { INITIAL_CLIENT_STATE, applyServerEvent, sortedDevices } from '../../src/state/clientState.js';
import { clearGrabbedFaders, isFaderGrabbed, setFaderGrabbed } from '../../src/state/grabbedFaders.js';

const NOW = 1_700_000_000_000;

function channel(overrides = {}) {
  return {
    power: true, phantom: false, pad: false, phase: false, lfcut: 0, bypass: false,
    link_id: 0, link_offset_pdb: 0, pdb: 0, pot_min_pdb: 0, pot_max_pdb: 15360,
    meter_peak: -20, meter_hold: -18, overload: false,
    ...overrides,
  };
}

function device(address, overrides = {}) {
  return {
    address, port: 1312, instance_name: `KV8-${address}._veltano._udp.local.`,
    device_name: `KV8-${address.replaceAll('.', '')}`, model: 'KV8', product_id: 'QmKv8p',
    firmware_version: '1.2.3', last_seen: '2026-01-01T00:00:00Z', online: true,
    monitoring: { fs: 0, led: 50, pot_lock: false, mref: [-4608, -1536, 15360] },
    last_seq: 1, packets_lost: 0,
    channels: [channel({ link_id: 0 }), channel({ link_id: 1 })],
    ...overrides,
  };
}

const apply = (state, type, payload, now = NOW) => applyServerEvent(state, { type, payload }, now);
const withDevices = (...devices) => apply(INITIAL_CLIENT_STATE, 'DeviceList', devices);

let consoleSpies;
beforeEach(() => {
  consoleSpies = ['log', 'debug', 'warn', 'error'].map((m) => vi.spyOn(console, m).mockImplementation(() => {}));
});
afterEach(() => {
  consoleSpies.forEach((spy) => spy.mockRestore());
  clearGrabbedFaders('10.0.0.1');
  clearGrabbedFaders('10.0.0.10');
});

describe('DeviceList and InterfaceList', () => {
  it('replaces devices wholesale, keyed by address, a repeated address keeping its first place', () => {
    const first = apply(withDevices(device('10.0.0.1')), 'ChannelUpdate', {
      address: '10.0.0.1', channel: 0, state: channel({ pdb: 256 }),
    });
    const later = device('10.0.0.2', { port: 2 });
    const next = apply(first, 'DeviceList', [device('10.0.0.2'), device('10.0.0.3'), later]);
    expect(Object.keys(next.devices)).toEqual(['10.0.0.2', '10.0.0.3']);
    expect(next.devices['10.0.0.2'].port).toBe(2);
    expect(next.devices['10.0.0.1']).toBeUndefined();
  });

  it('drops earlier echo stamps and keeps the other properties', () => {
    let state = apply(INITIAL_CLIENT_STATE, 'InterfaceChanged', { name: 'eth0', ip: '10.0.0.5' });
    state = apply(state, 'ChannelNamesSnapshot', { 'KV8-a': { 0: 'Kick' } });
    state = apply(apply(state, 'DeviceList', [device('10.0.0.1')]), 'FsUpdate', { address: '10.0.0.1', fs: 1 });
    const next = apply(state, 'DeviceList', [device('10.0.0.1')]);
    expect(next.devices['10.0.0.1']._fsControlEchoAt).toBeUndefined();
    expect(next.activeInterface).toBe('eth0');
    expect(next.channelNames).toEqual({ 'KV8-a': { 0: 'Kick' } });
  });

  it('replaces the interface list and leaves the active interface alone', () => {
    const state = apply(INITIAL_CLIENT_STATE, 'InterfaceChanged', { name: 'eth0', ip: '10.0.0.5' });
    const list = [{ name: 'eth1', ip: '10.0.1.5' }];
    const next = apply(state, 'InterfaceList', list);
    expect(next.interfaces).toBe(list);
    expect(next.activeInterface).toBe('eth0');
  });

  it('ignores payloads of the wrong kind without failing', () => {
    for (const type of ['DeviceList', 'InterfaceList', 'DeviceOnline', 'DeviceOffline', 'InterfaceChanged']) {
      expect(apply(INITIAL_CLIENT_STATE, type, 'nonsense')).toBe(INITIAL_CLIENT_STATE);
      expect(apply(INITIAL_CLIENT_STATE, type, null)).toBe(INITIAL_CLIENT_STATE);
    }
  });
});

describe('DeviceOnline merge', () => {
  it('adds a new device last and keeps a known address in its place', () => {
    const state = withDevices(device('10.0.0.2'), device('10.0.0.1'));
    const added = apply(state, 'DeviceOnline', device('10.0.0.0'));
    expect(Object.keys(added.devices)).toEqual(['10.0.0.2', '10.0.0.1', '10.0.0.0']);
    const updated = apply(added, 'DeviceOnline', device('10.0.0.2', { online: false }));
    expect(Object.keys(updated.devices)).toEqual(['10.0.0.2', '10.0.0.1', '10.0.0.0']);
    expect(updated.devices['10.0.0.2'].online).toBe(false);
    expect(updated.devices['10.0.0.1']).toBe(added.devices['10.0.0.1']);
  });

  it('keeps the held gain of a grabbed fader and takes everything else from the report', () => {
    const state = withDevices(device('10.0.0.1', { channels: [channel({ pdb: 1000 }), channel({ pdb: 2000 })] }));
    setFaderGrabbed('10.0.0.1', 0, true);
    const report = device('10.0.0.1', {
      channels: [channel({ pdb: 5000, power: false, meter_peak: -3 }), channel({ pdb: 6000 })],
    });
    const next = apply(state, 'DeviceOnline', report);
    expect(next.devices['10.0.0.1'].channels[0]).toMatchObject({ pdb: 1000, power: false, meter_peak: -3 });
    expect(next.devices['10.0.0.1'].channels[1].pdb).toBe(6000);

    setFaderGrabbed('10.0.0.1', 0, false);
    const released = apply(next, 'DeviceOnline', report);
    expect(released.devices['10.0.0.1'].channels[0].pdb).toBe(5000);
  });

  it('does not mix up grabbed faders of addresses that share a prefix', () => {
    const state = withDevices(device('10.0.0.10', { channels: [channel({ pdb: 1 })] }));
    setFaderGrabbed('10.0.0.1', 0, true);
    const next = apply(state, 'DeviceOnline', device('10.0.0.10', { channels: [channel({ pdb: 9 })] }));
    expect(next.devices['10.0.0.10'].channels[0].pdb).toBe(9);
  });

  it('keeps known link offsets and echo stamps; carries device stamps over', () => {
    let state = withDevices(device('10.0.0.1'));
    state = apply(state, 'ChannelUpdate', {
      address: '10.0.0.1', channel: 1, state: channel({ link_id: 0, link_offset_pdb: -512 }),
    }, NOW);
    state = apply(state, 'LedUpdate', { address: '10.0.0.1', led: 20 }, NOW + 1);
    const report = device('10.0.0.1', {
      channels: [channel({ link_offset_pdb: 77 }), channel({ link_id: 0, link_offset_pdb: 300 })],
      monitoring: { fs: 2, led: 90, pot_lock: true, mref: [0, 0, 0] },
    });
    const next = apply(state, 'DeviceOnline', report).devices['10.0.0.1'];
    expect(next.channels[0].link_offset_pdb).toBe(0);
    expect(next.channels[1]).toMatchObject({ link_offset_pdb: -512, _controlEchoAt: NOW });
    expect(next.channels[0]._controlEchoAt).toBeUndefined();
    expect(next._ledControlEchoAt).toBe(NOW + 1);
    expect(next.monitoring).toBe(report.monitoring);
  });

  it('takes a channel list where the stored device had none, and an empty list as it is', () => {
    const state = withDevices(device('10.0.0.1', { channels: [] }));
    const next = apply(state, 'DeviceOnline', device('10.0.0.1'));
    expect(next.devices['10.0.0.1'].channels).toHaveLength(2);
    const emptied = apply(next, 'DeviceOnline', device('10.0.0.1', { channels: [] }));
    expect(emptied.devices['10.0.0.1'].channels).toEqual([]);
  });
});

describe('DeviceOffline', () => {
  it('removes the device and its grabbed faders; an unknown address still clears faders', () => {
    const state = withDevices(device('10.0.0.1'), device('10.0.0.2'));
    setFaderGrabbed('10.0.0.1', 3, true);
    const next = apply(state, 'DeviceOffline', { address: '10.0.0.1' });
    expect(Object.keys(next.devices)).toEqual(['10.0.0.2']);
    expect(isFaderGrabbed('10.0.0.1', 3)).toBe(false);

    setFaderGrabbed('10.0.0.9', 0, true);
    expect(apply(next, 'DeviceOffline', { address: '10.0.0.9' })).toBe(next);
    expect(isFaderGrabbed('10.0.0.9', 0)).toBe(false);
    const offline = consoleSpies[2].mock.calls.filter((call) => call.includes('Device offline'));
    expect(offline.at(-1).at(-1)).toEqual({ address: '10.0.0.9', existed: false });
  });
});

describe('echo events', () => {
  it('ChannelUpdate replaces the channel whole and stamps it; other channels keep their objects', () => {
    setFaderGrabbed('10.0.0.1', 0, true);
    const state = withDevices(device('10.0.0.1'));
    const payload = channel({ pdb: 777, link_offset_pdb: 5 });
    const next = apply(state, 'ChannelUpdate', { address: '10.0.0.1', channel: 0, state: payload });
    expect(next.devices['10.0.0.1'].channels[0]).toEqual({ ...payload, _controlEchoAt: NOW });
    expect(next.devices['10.0.0.1'].channels[1]).toBe(state.devices['10.0.0.1'].channels[1]);
  });

  it.each([
    ['unknown device', { address: '10.0.0.9', channel: 0, state: channel() }],
    ['channel past the list', { address: '10.0.0.1', channel: 2, state: channel() }],
    ['negative channel', { address: '10.0.0.1', channel: -1, state: channel() }],
  ])('ChannelUpdate for an %s changes nothing', (_, payload) => {
    const state = withDevices(device('10.0.0.1'));
    expect(apply(state, 'ChannelUpdate', payload)).toBe(state);
  });

  it.each([
    ['FsUpdate', { fs: 2 }, '_fsControlEchoAt', { fs: 2 }],
    ['LedUpdate', { led: 7 }, '_ledControlEchoAt', { led: 7 }],
    ['PotLockUpdate', { locked: true }, '_potLockControlEchoAt', { pot_lock: true }],
    ['MrefUpdate', { index: 1, value: -256 }, '_mrefControlEchoAt', { mref: [-4608, -256, 15360] }],
  ])('%s sets the monitoring value and stamps the device', (type, fields, stamp, expected) => {
    const state = withDevices(device('10.0.0.1'));
    const next = apply(state, type, { address: '10.0.0.1', ...fields }).devices['10.0.0.1'];
    expect(next[stamp]).toBe(NOW);
    expect(next.monitoring).toMatchObject(expected);
    expect(state.devices['10.0.0.1'].monitoring.mref).toEqual([-4608, -1536, 15360]);
  });

  it.each(['FsUpdate', 'LedUpdate', 'PotLockUpdate', 'MrefUpdate'])(
    '%s on a device without monitoring only stamps it; on an unknown device does nothing',
    (type) => {
      const state = withDevices(device('10.0.0.1', { monitoring: null }));
      const next = apply(state, type, { address: '10.0.0.1', fs: 1, led: 1, locked: true, index: 0, value: 1 });
      expect(next.devices['10.0.0.1'].monitoring).toBeNull();
      expect(Object.keys(next.devices['10.0.0.1']).some((k) => k.endsWith('ControlEchoAt'))).toBe(true);
      expect(apply(state, type, { address: '10.0.0.9' })).toBe(state);
    },
  );

  it('MrefUpdate builds 0, 0, value without an mref list and ignores an index outside it', () => {
    const state = withDevices(device('10.0.0.1', { monitoring: { fs: 0 } }));
    const next = apply(state, 'MrefUpdate', { address: '10.0.0.1', index: 2, value: 4096 });
    expect(next.devices['10.0.0.1'].monitoring.mref).toEqual([0, 0, 4096]);
    const outside = apply(next, 'MrefUpdate', { address: '10.0.0.1', index: 3, value: 1 }, NOW + 5);
    expect(outside.devices['10.0.0.1'].monitoring.mref).toEqual([0, 0, 4096]);
    expect(outside.devices['10.0.0.1']._mrefControlEchoAt).toBe(NOW + 5);
  });
});

describe('channel names', () => {
  it('a snapshot replaces the map; one that is not an object empties it', () => {
    const snapshot = { 'KV8-a': { 0: 'Kick', 3: 'Snare' } };
    const state = apply(INITIAL_CLIENT_STATE, 'ChannelNamesSnapshot', snapshot);
    expect(state.channelNames).toBe(snapshot);
    expect(apply(state, 'ChannelNamesSnapshot', ['x']).channelNames).toEqual({});
    expect(apply(state, 'ChannelNamesSnapshot', null).channelNames).toEqual({});
  });

  it('an update sets, repeats and clears names; the last name gone removes the device entry', () => {
    let state = apply(INITIAL_CLIENT_STATE, 'ChannelNamesSnapshot', { 'KV8-a': { 0: 'Kick' } });
    state = apply(state, 'ChannelNameUpdate', { device_name: 'KV8-a', channel: 3, name: 'Snare' });
    expect(state.channelNames).toEqual({ 'KV8-a': { 0: 'Kick', 3: 'Snare' } });
    expect(apply(state, 'ChannelNameUpdate', { device_name: 'KV8-a', channel: 3, name: 'Snare' })).toBe(state);
    state = apply(state, 'ChannelNameUpdate', { device_name: 'KV8-a', channel: 3, name: null });
    expect(state.channelNames).toEqual({ 'KV8-a': { 0: 'Kick' } });
    state = apply(state, 'ChannelNameUpdate', { device_name: 'KV8-a', channel: 0, name: '' });
    expect(state.channelNames).toEqual({});
    expect(apply(state, 'ChannelNameUpdate', { device_name: 'KV8-a', channel: 0, name: null })).toBe(state);
    expect(apply(state, 'ChannelNameUpdate', { device_name: 'KV8-b', channel: 1 })).toBe(state);
  });
});

describe('other events', () => {
  it('InterfaceChanged sets the active interface and logs the previous one', () => {
    const state = apply(INITIAL_CLIENT_STATE, 'InterfaceChanged', { name: 'eth0', ip: '10.0.0.5' });
    const next = apply(state, 'InterfaceChanged', { name: 'eth1', ip: '10.0.1.5' });
    expect(next.activeInterface).toBe('eth1');
    const line = consoleSpies[0].mock.calls.filter((c) => c.includes('Interface changed')).at(-1);
    expect(line.at(-1)).toEqual({ name: 'eth1', ip: '10.0.1.5', previous: 'eth0' });
  });

  it('an unknown type warns and returns the same state', () => {
    const state = withDevices(device('10.0.0.1'));
    expect(applyServerEvent(state, { type: 'Bogus', payload: {} })).toBe(state);
    const warn = consoleSpies[2].mock.calls.at(-1);
    expect(warn).toContain('Unknown event type');
    expect(warn.at(-1)).toEqual({ type: 'Bogus' });
  });
});

describe('sortedDevices', () => {
  it('sorts by name with a locale-aware comparison, unnamed devices by address, ties stable', () => {
    const devices = {
      '10.0.0.1': device('10.0.0.1', { device_name: 'B' }),
      '10.0.0.2': device('10.0.0.2', { device_name: 'a' }),
      '10.0.0.9': device('10.0.0.9', { device_name: null }),
      '10.0.0.3': device('10.0.0.3', { device_name: '' }),
      '10.0.0.4': device('10.0.0.4', { device_name: 'a' }),
    };
    expect(sortedDevices(devices).map((d) => d.address)).toEqual([
      '10.0.0.3', '10.0.0.9', '10.0.0.2', '10.0.0.4', '10.0.0.1',
    ]);
  });
});

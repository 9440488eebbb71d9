import { describe, expect, it } from 'vitest';
import { bringsOnlyReadings, sameApartFromReadings } from '../../src/state/readingsOnly.js';

const channel = (changes = {}) => ({
  power: true, phantom: false, pad: false, phase: false, lfcut: 0, bypass: false, link_id: 0,
  link_offset_pdb: 0, pdb: 0, pot_min_pdb: 0, pot_max_pdb: 15360, meter_peak: -20, meter_hold: -18, overload: false,
  ...changes,
});
const record = ({ channels = [channel(), channel()], monitoring = {}, ...changes } = {}) => ({
  address: '10.0.0.1', port: 1312, instance_name: 'KV8-0A0A0A._veltano._udp.local.', device_name: 'KV8-0A0A0A',
  model: 'KV8', product_id: 'QmKv8p', firmware_version: '1.8.0', last_seen: '2026-01-01T00:00:00Z', online: true,
  monitoring: {
    incfg: [{ power: true, link_id: 0 }, { power: true, link_id: 1 }], insta: { overload: [false, false], adc_select: [false, false] },
    pdb: [0, 0], mp: [-5120, -5120], mh: [-4608, -4608], mref: [-4608, -1536, 12288], fs: 0, led: 50, pot_lock: false,
    ...monitoring,
  },
  last_seq: 7, packets_lost: 0, channels, ...changes,
});

describe('a report that brings only readings', () => {
  it.each([
    ['new readings, time and counters', {
      channels: [channel({ meter_peak: -3, meter_hold: -1, overload: true }), channel()], last_seen: '2026-01-01T00:00:01Z',
      last_seq: 8, packets_lost: 2, monitoring: { mp: [-768, -5120], mh: [-256, -4608], insta: { overload: [true, false], adc_select: [false, false] } },
    }, true],
    ['a gain', { channels: [channel({ pdb: 256 }), channel()] }, false],
    ['a gain in the device\'s own report', { monitoring: { pdb: [256, 0] } }, false],
    ['a channel setting deep in the report', { monitoring: { incfg: [{ power: false, link_id: 0 }, { power: true, link_id: 1 }] } }, false],
    ['the LED', { monitoring: { led: 60 } }, false],
    ['the meter references', { monitoring: { mref: [-4608, -1536, 6144] } }, false],
    ['going offline', { online: false }, false],
    ['a name', { device_name: 'KV8-0A0A0B' }, false],
    ['an echo stamp', { channels: [channel({ _controlEchoAt: 1000 }), channel()] }, false],
    ['a channel more', { channels: [channel(), channel(), channel()] }, false],
  ])('%s', (_, changes, expected) => {
    expect(sameApartFromReadings(record(), record(changes))).toBe(expected);
  });

  it('is not one that drops the device\'s monitoring', () => {
    expect(sameApartFromReadings(record(), { ...record(), monitoring: null })).toBe(false);
  });

  it('is not one whose record has a field more or less, or a value of another type', () => {
    const { model: _, ...withoutModel } = record();
    expect(sameApartFromReadings(record(), withoutModel)).toBe(false);
    expect(sameApartFromReadings(withoutModel, record())).toBe(false);
    expect(sameApartFromReadings(record(), record({ channels: [channel({ lfcut: false }), channel()] }))).toBe(false);
    expect(sameApartFromReadings(record(), record({ monitoring: { fs: '0' } }))).toBe(false);
  });

  it('is a DeviceOnline of a known device that changes nothing else of the state', () => {
    const before = { devices: { '10.0.0.1': record() }, interfaces: [], activeInterface: 'eth0', channelNames: {} };
    const readings = record({ last_seq: 8, channels: [channel({ meter_peak: -3 }), channel()] });
    const after = { ...before, devices: { '10.0.0.1': readings } };
    const online = (payload) => ({ type: 'DeviceOnline', payload });
    expect(bringsOnlyReadings(before, after, online(readings))).toBe(true);
    expect(bringsOnlyReadings({ ...before, devices: {} }, after, online(readings)), 'a new device').toBe(false);
    expect(bringsOnlyReadings(before, after, { type: 'ChannelUpdate', payload: readings }), 'another event').toBe(false);
    expect(bringsOnlyReadings(before, { ...after, channelNames: { a: {} } }, online(readings)), 'other state').toBe(false);
  });
});

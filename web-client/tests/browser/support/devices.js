// Builders of the program's records and of the first events a session gets, for tests that
// need devices other than the stored fixtures.

export function channel(overrides = {}) {
  return {
    power: true,
    phantom: false,
    pad: false,
    phase: false,
    lfcut: 0,
    bypass: false,
    link_id: 0,
    link_offset_pdb: 0,
    pdb: 5120,
    pot_min_pdb: 0,
    pot_max_pdb: 15360,
    meter_peak: -24.5,
    meter_hold: -20,
    overload: false,
    ...overrides,
  };
}

/** An 8-channel converter that streams MONITORING. */
export function converter(address, name, { online = true, monitoring = {}, channels, ...rest } = {}) {
  return {
    address,
    port: 1312,
    instance_name: `${name}._veltano._udp.local.`,
    device_name: name,
    model: 'KV8',
    product_id: 'QmKv8p',
    firmware_version: '2.1.0',
    last_seen: new Date().toISOString(),
    online,
    monitoring: { fs: 0, led: 50, pot_lock: false, mref: [-4608, -1536, 12288], ...monitoring },
    last_seq: 1,
    packets_lost: 0,
    channels: channels ?? Array.from({ length: 8 }, (_, i) => channel({ link_id: i })),
    ...rest,
  };
}

export const INTERFACES = [
  { name: 'eth0', ip: '10.20.0.5', mac: '02:00:00:00:00:01', is_up: true, is_loopback: false },
  { name: 'eth1', ip: '10.30.0.5', mac: null, is_up: true, is_loopback: false },
];

/** The events a new session starts with, for the given devices and channel names. */
export function session(devices, channelNames = {}) {
  return [
    { type: 'DeviceList', payload: devices },
    { type: 'InterfaceList', payload: INTERFACES },
    { type: 'InterfaceChanged', payload: INTERFACES[0] },
    { type: 'ChannelNamesSnapshot', payload: channelNames },
  ];
}

export const frameOf = (text) => JSON.parse(text);

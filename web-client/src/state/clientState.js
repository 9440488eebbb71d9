import { frontendLogger as log } from '../connection/frontendLogger.js';
import { clearGrabbedFaders, isFaderGrabbed } from './grabbedFaders.js';

export const INITIAL_CLIENT_STATE = Object.freeze({
  devices: Object.freeze({}),
  interfaces: Object.freeze([]),
  activeInterface: null,
  channelNames: Object.freeze({}),
});

const DEVICE_STAMPS = [
  '_fsControlEchoAt',
  '_ledControlEchoAt',
  '_potLockControlEchoAt',
  '_mrefControlEchoAt',
];

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const hasAddress = (value) => isObject(value) && typeof value.address === 'string';

function withDevice(state, device) {
  return { ...state, devices: { ...state.devices, [device.address]: device } };
}

function mergeChannel(address, index, stored, reported) {
  if (!isObject(stored) || !isObject(reported)) return reported;
  const keepPdb = isFaderGrabbed(address, index) && !Object.is(reported.pdb, stored.pdb);
  // Once known, a link offset changes only through the program's answer to an edit.
  const keepOffset =
    Object.hasOwn(stored, 'link_offset_pdb') &&
    !(Object.hasOwn(reported, 'link_offset_pdb') && Object.is(reported.link_offset_pdb, stored.link_offset_pdb));
  const keepEcho = Object.hasOwn(stored, '_controlEchoAt');
  // Most reports change nothing that is kept: the reported record is then the merged one.
  if (!keepPdb && !keepOffset && !keepEcho) return reported;
  const merged = { ...reported };
  if (keepPdb) merged.pdb = stored.pdb;
  if (keepOffset) merged.link_offset_pdb = stored.link_offset_pdb;
  if (keepEcho) merged._controlEchoAt = stored._controlEchoAt;
  return merged;
}

function deviceOnline(state, reported) {
  if (!hasAddress(reported)) return state;
  const { address } = reported;
  const stored = state.devices[address];
  log.state.deviceOnline({
    address,
    product: reported.product_id,
    name: reported.device_name,
    isNew: stored === undefined,
  });
  const next = { ...reported };
  if (stored !== undefined) {
    if (Array.isArray(stored.channels) && Array.isArray(reported.channels)) {
      next.channels = reported.channels.map((channel, i) =>
        i < stored.channels.length ? mergeChannel(address, i, stored.channels[i], channel) : channel,
      );
    }
    for (const stamp of DEVICE_STAMPS) {
      if (Object.hasOwn(stored, stamp)) next[stamp] = stored[stamp];
    }
  }
  return withDevice(state, next);
}

function deviceList(state, list) {
  if (!Array.isArray(list)) return state;
  const devices = {};
  for (const device of list) {
    if (hasAddress(device)) devices[device.address] = device;
  }
  log.state.deviceListUpdate({ count: list.length, addresses: list.map((d) => d?.address) });
  return { ...state, devices };
}

function deviceOffline(state, payload) {
  const address = payload?.address;
  if (typeof address !== 'string') return state;
  const existed = Object.hasOwn(state.devices, address);
  log.state.deviceOffline({ address, existed });
  clearGrabbedFaders(address);
  if (!existed) return state;
  const devices = { ...state.devices };
  delete devices[address];
  return { ...state, devices };
}

function channelUpdate(state, payload, now) {
  const device = state.devices[payload?.address];
  if (!device || !Array.isArray(device.channels)) return state;
  const index = payload.channel;
  // The program refuses edits of channels the device lacks; anything else is not ours to invent.
  if (!Number.isInteger(index) || index < 0 || index >= device.channels.length) return state;
  if (!isObject(payload.state)) return state;
  const channels = device.channels.slice();
  channels[index] = { ...payload.state, _controlEchoAt: now };
  return withDevice(state, { ...device, channels });
}

/** An echo of a device setting: `change` edits a copy of `monitoring`, when the device has one. */
function monitoringEcho(state, payload, stamp, now, change) {
  const device = state.devices[payload?.address];
  if (!device) return state;
  const next = { ...device, [stamp]: now };
  if (isObject(device.monitoring)) next.monitoring = change({ ...device.monitoring });
  return withDevice(state, next);
}

function mrefUpdate(state, payload, now) {
  return monitoringEcho(state, payload, '_mrefControlEchoAt', now, (monitoring) => {
    const mref = Array.isArray(monitoring.mref) ? monitoring.mref.slice() : [0, 0, 0];
    const { index } = payload;
    if (Number.isInteger(index) && index >= 0 && index < mref.length) mref[index] = payload.value;
    monitoring.mref = mref;
    return monitoring;
  });
}

function channelNameUpdate(state, payload) {
  const deviceName = payload?.device_name;
  if (typeof deviceName !== 'string') return state;
  const key = String(payload.channel);
  const current = state.channelNames[deviceName] ?? {};
  const name = payload.name;
  let names;
  if (name === null || name === undefined || name === '') {
    if (!Object.hasOwn(current, key)) return state;
    names = { ...current };
    delete names[key];
  } else {
    if (current[key] === name) return state;
    names = { ...current, [key]: name };
  }
  const channelNames = { ...state.channelNames };
  if (Object.keys(names).length === 0) delete channelNames[deviceName];
  else channelNames[deviceName] = names;
  return { ...state, channelNames };
}

export function applyServerEvent(state, event, now = Date.now()) {
  const payload = event?.payload;
  switch (event?.type) {
    case 'DeviceList':
      return deviceList(state, payload);
    case 'InterfaceList':
      if (!Array.isArray(payload)) return state;
      log.state.interfaceList({ count: payload.length, names: payload.map((i) => i?.name) });
      return { ...state, interfaces: payload };
    case 'DeviceOnline':
      return deviceOnline(state, payload);
    case 'DeviceOffline':
      return deviceOffline(state, payload);
    case 'ChannelUpdate':
      return channelUpdate(state, payload, now);
    case 'FsUpdate':
      return monitoringEcho(state, payload, '_fsControlEchoAt', now, (m) => ({ ...m, fs: payload.fs }));
    case 'LedUpdate':
      return monitoringEcho(state, payload, '_ledControlEchoAt', now, (m) => ({ ...m, led: payload.led }));
    case 'PotLockUpdate':
      return monitoringEcho(state, payload, '_potLockControlEchoAt', now, (m) => ({
        ...m,
        pot_lock: payload.locked,
      }));
    case 'MrefUpdate':
      return mrefUpdate(state, payload, now);
    case 'ChannelNamesSnapshot':
      return { ...state, channelNames: isObject(payload) ? payload : {} };
    case 'ChannelNameUpdate':
      return channelNameUpdate(state, payload);
    case 'InterfaceChanged':
      if (!isObject(payload)) return state;
      log.state.interfaceChanged({
        name: payload.name,
        ip: payload.ip,
        previous: state.activeInterface,
      });
      return { ...state, activeInterface: payload.name ?? null };
    default:
      log.warn('state', 'Unknown event type', { type: event?.type });
      return state;
  }
}

function sortKey(device) {
  return device.device_name ? device.device_name : device.address;
}

/** The devices in display order; equal keys keep their order in `devices` (the sort is stable). */
export function sortedDevices(devices) {
  return Object.values(devices).sort((a, b) => sortKey(a).localeCompare(sortKey(b)));
}

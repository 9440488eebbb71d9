import { useCallback, useEffect, useMemo, useState } from 'react';
import { readStoredJson, writeStored } from './storage.js';

export const ORDER_KEY = 'qm.deviceOrder.v1';

export function loadOrder() {
  const value = readStoredJson(ORDER_KEY);
  if (!Array.isArray(value)) return [];
  return value.filter((name) => typeof name === 'string' && name !== '');
}

export function applyOrder(order, devices) {
  if (order.length === 0 || devices.length === 0) return devices;
  const byName = new Map();
  for (const device of devices) {
    if (device.device_name) byName.set(device.device_name, device);
  }
  const placed = new Set();
  const result = [];
  for (const name of order) {
    const device = byName.get(name);
    if (device && !placed.has(device)) {
      placed.add(device);
      result.push(device);
    }
  }
  for (const device of devices) {
    if (!placed.has(device)) result.push(device);
  }
  return result;
}

export function swapInOrder(order, devices, first, second) {
  if (!first || !second || first === second) return order;
  const working = order.slice();
  const known = new Set(working);
  for (const device of devices) {
    const name = device.device_name;
    if (name && !known.has(name)) {
      known.add(name);
      working.push(name);
    }
  }
  const i = working.indexOf(first);
  const j = working.indexOf(second);
  if (i < 0 || j < 0) return order;
  working[i] = second;
  working[j] = first;
  return working;
}

export function useDeviceOrder() {
  const [order, setOrder] = useState(loadOrder);

  useEffect(() => {
    writeStored(ORDER_KEY, JSON.stringify(order));
  }, [order]);

  const apply = useCallback((devices) => applyOrder(order, devices), [order]);
  const swap = useCallback(
    (devices, first, second) => setOrder((current) => swapInOrder(current, devices, first, second)),
    [],
  );
  const reset = useCallback(() => setOrder([]), []);
  const isCustomised = order.length > 0;
  return useMemo(() => ({ apply, swap, reset, isCustomised }), [apply, swap, reset, isCustomised]);
}

import { createContext } from 'react';

/**
 * The latest meter reading of every channel, kept outside React. A device reports many times a
 * second and every report moves its meters; the meters read their reading here at each animation
 * frame, so a report that changes nothing else renders no strip. Each channel has one cell for as
 * long as the page lives, so a meter can hold on to it.
 */
export function createMeterLevels() {
  const byAddress = new Map();

  const cellsOf = (address) => {
    let cells = byAddress.get(address);
    if (cells === undefined) {
      cells = [];
      byAddress.set(address, cells);
    }
    return cells;
  };

  /** The cell of one channel: `dbfs` is its reading, negative infinity when it has none. */
  const cell = (address, index) => {
    const cells = cellsOf(address);
    while (cells.length <= index) cells.push({ dbfs: -Infinity });
    return cells[index];
  };

  /** Takes the readings of a device's record as the client state now holds it. */
  const record = (device) => {
    const channels = Array.isArray(device?.channels) ? device.channels : [];
    if (channels.length === 0) return;
    const cells = cellsOf(device.address);
    while (cells.length < channels.length) cells.push({ dbfs: -Infinity });
    for (let index = 0; index < channels.length; index += 1) {
      const peak = channels[index]?.meter_peak;
      cells[index].dbfs = typeof peak === 'number' ? peak : -Infinity;
    }
  };

  return { cell, record };
}

/** The meter levels of the page's client state; null where no client state drives the strips. */
export const MeterLevelsContext = createContext(null);

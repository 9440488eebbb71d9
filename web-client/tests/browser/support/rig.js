// A rig of emulated converters behind the mock backend: each reports at its rate with moving
// readings, as the program forwards MONITORING; re-selecting the interface empties the list and
// the devices are found again, and a device can vanish and come back.
import { converter } from './devices.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function startRig(server, { count = 8, rate = 25, interfaceRecord } = {}) {
  const devices = Array.from({ length: count }, (_, i) => converter(`10.20.0.${10 + i}`, `KV8-rig${String(i).padStart(3, '0')}`));
  const absent = new Set();
  let seq = 1;
  let paused = false;

  const report = (device) => {
    const channels = device.channels.map((channel, i) => ({
      ...channel,
      meter_peak: -45 + 30 * Math.abs(Math.sin((seq + i * 7) / 11)),
      // The first channel runs hot enough to latch its clip now and then.
      meter_hold: i === 0 ? -4 : -20,
      overload: i === 1 && seq % 125 === 0,
    }));
    return { type: 'DeviceOnline', payload: { ...device, last_seq: seq, last_seen: new Date().toISOString(), channels } };
  };
  const timer = setInterval(() => {
    if (paused) return;
    seq += 1;
    for (const device of devices) if (!absent.has(device.address)) server.send(report(device));
  }, 1000 / rate);

  return {
    devices,
    /** The program's answer to choosing the interface again: the list emptied, then refilled. */
    async reselect() {
      paused = true;
      if (interfaceRecord) server.send({ type: 'InterfaceChanged', payload: interfaceRecord });
      server.send({ type: 'DeviceList', payload: [] });
      await sleep(200);
      paused = false;
    },
    /** One device goes away for `ms` and then reports again. */
    async vanish(index, ms) {
      const { address } = devices[index];
      absent.add(address);
      server.send({ type: 'DeviceOffline', payload: { address } });
      await sleep(ms);
      absent.delete(address);
    },
    /** Stops the reports for `ms`, so that a measurement sees the page at rest. */
    async hold(ms) {
      paused = true;
      await sleep(ms);
    },
    resume() {
      paused = false;
    },
    stop() {
      clearInterval(timer);
    },
  };
}

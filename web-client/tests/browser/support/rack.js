// Opens the rack fixture with Playwright's clock installed, so the page's timers, frames and
// Date run only when a test advances them; every command the page sends is stamped with the
// page's own clock.
import { loadFixture, startServer, waitFor } from './server.js';
import { openPage } from './browser.js';

function stampSends() {
  const sent = (window.__sent = []);
  const nativeSend = WebSocket.prototype.send;
  WebSocket.prototype.send = function send(text) {
    sent.push({ at: Date.now(), command: JSON.parse(text) });
    return nativeSend.call(this, text);
  };
}

/**
 * `withoutCompositing` opens the rack as the desktop window shows it on a machine without GPU
 * acceleration: its shell global says that the view draws without compositing. A page in the
 * window connects to the program's own port; that socket is led to the test's server.
 */
export async function openRack(browser, { storage, viewport, withoutCompositing = false } = {}) {
  const events = await loadFixture('rack-devices');
  const server = await startServer({ initialEvents: events });
  const devices = events.find((e) => e.type === 'DeviceList').payload;
  let reports = 0;
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.clock.install({ time: new Date('2026-12-16T10:00:00Z') });
  await page.addInitScript(
    ([entries]) => {
      for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
    },
    // The documentation would open over the rack on a first visit.
    [{ 'qm.help.seen': '1', ...storage }],
  );
  await page.addInitScript(stampSends);
  if (withoutCompositing) {
    await page.addInitScript((socketUrl) => {
      window.__VEZ_SHELL__ = Object.freeze({ invoke: () => Promise.resolve(null), compositing: false });
      const NativeSocket = window.WebSocket;
      window.WebSocket = class extends NativeSocket {
        constructor(url, ...rest) {
          super(url === 'ws://localhost:8080/ws' ? socketUrl : url, ...rest);
        }
      };
    }, new URL('/ws', server.url).href.replace(/^http/, 'ws'));
  }
  await page.goto(server.url);
  await page.locator('[data-testid="rack"]').waitFor();
  // Past the splash, so nothing covers the rack; from here on time moves only when a test says.
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
  return {
    page,
    server,
    devices,
    sent: (action = 'set_channel') =>
      page.evaluate((a) => window.__sent.filter((s) => s.command.action === a), action),
    clear: () => page.evaluate(() => window.__sent.splice(0)),
    strip: (index) => page.locator(`[data-testid="rack"] [data-channel="${index}"]`),
    /**
     * Sends a report of the first device with `change` applied to channel `index` and waits
     * until the page has rendered it: the firmware patch number in the header is a marker.
     */
    async report(index, change, device = devices[0]) {
      reports += 1;
      const firmware = `2.1.${100 + reports}`;
      const channels = device.channels.map((c, i) => (i === index ? { ...c, ...change } : c));
      server.send({ type: 'DeviceOnline', payload: { ...device, firmware_version: firmware, channels } });
      await page.getByText(`FW ${firmware}`).waitFor();
    },
    async close() {
      await page.close();
      await server.close();
    },
  };
}

export { waitFor };

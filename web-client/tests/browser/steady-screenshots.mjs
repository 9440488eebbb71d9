// Screenshots of every view with still meter readings, a fixed clock and fixed viewports, so
// that the shots of two builds can be compared pixel by pixel (compare-screenshots.mjs).
// Usage: node tests/browser/steady-screenshots.mjs <output folder>
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_FLAGS, SEEN_HELP } from './support/browser.js';
import { loadFixture, startServer, waitFor } from './support/server.js';
import { channel, converter, session } from './support/devices.js';

const outDir = path.resolve(process.argv[2] ?? 'screens');
fs.mkdirSync(outDir, { recursive: true });

// Every device was last heard 30 s before the page's clock, so "Last seen" reads the same.
const LAST_SEEN = '2026-12-16T04:00:00Z';
const NOW = new Date('2026-12-16T04:00:30Z');
// Long enough for the meters' ballistics to reach their readings and the peak lines to stand.
const SETTLE_MS = 2500;
const DESKTOP = { width: 1400, height: 800 };
const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };

const rackEvents = await loadFixture('rack-devices');
const [kv8] = rackEvents.find((e) => e.type === 'DeviceList').payload;

// The Overview's devices: one of them offline, so its meters draw stalled.
const gains = [5120, 2560, -1280, 7680, 0, 3840, -32768, 6400];
const peaks = [-12, -30, -4, -22, -48, -18, null, -9];
const tileChannels = (shift) =>
  gains.map((pdb, i) =>
    channel({ link_id: i, pdb, pot_min_pdb: 0, pot_max_pdb: 60 * 256, meter_peak: peaks[(i + shift) % 8], meter_hold: peaks[(i + shift) % 8], phantom: i < 2 }),
  );
const overviewDevices = [
  converter('10.20.0.40', 'KV8-a1b2c3', { channels: tileChannels(0) }),
  converter('10.20.0.41', 'KV8-b2c3d4', { channels: tileChannels(3), online: false }),
  converter('10.20.0.42', 'KV8-c3d4e5', { channels: tileChannels(5), monitoring: { pot_lock: true } }),
  converter('10.20.0.43', 'KV8-d4e5f6', { firmware_version: '1.7.9' }),
  { ...converter('10.20.0.44', 'LX4-e5f6a7', { channels: [] }), product_id: 'QmLx4p', model: 'LX4' },
].map((device) => ({ ...device, last_seen: LAST_SEEN }));

// A browser of its own rather than the tests' persistent one: each view needs its own context
// (the phone's scale and touch) with its own fixed clock.
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
const rackServer = await startServer({ initialEvents: rackEvents });
const overviewServer = await startServer({
  initialEvents: session(overviewDevices, { 'KV8-a1b2c3': { 0: 'Kick', 1: 'Snare' } }),
});

async function open(server, theme, { storage = {}, context = { viewport: DESKTOP } } = {}) {
  const ctx = await browser.newContext(context);
  const page = await ctx.newPage();
  await page.clock.setFixedTime(NOW);
  await page.addInitScript(
    ([entries]) => {
      for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
    },
    [{ ...SEEN_HELP, QM_THEME: theme, ...storage }],
  );
  await page.goto(server.url);
  await page.evaluate(() => document.fonts.ready);
  await waitFor(async () => (await page.locator('#splash').count()) === 0, 15000, 'splash');
  return { page, close: () => ctx.close() };
}

async function shoot(target, name, options = {}) {
  const file = path.join(outDir, `${name}.png`);
  await target.screenshot({ path: file, ...options });
  console.log(file);
}

// Channel 3 follows channel 1 and channel 5 has clipped.
function markedChannels() {
  return kv8.channels.map((c, i) => {
    if (i === 2) return { ...c, link_id: 0, link_offset_pdb: -768 };
    if (i === 4) return { ...c, overload: true, meter_peak: -0.5, meter_hold: -0.5 };
    return c;
  });
}

const strip = (page, index) => page.locator(`[data-testid="rack"] [data-channel="${index}"]`);
const column = (page, n) => page.locator(`[data-layout="desktop"] > div > .grid > :nth-child(${n})`);

try {
  for (const theme of ['light', 'dark']) {
    {
      const { page, close } = await open(rackServer, theme);
      await page.locator('[data-testid="rack"]').waitFor();
      await page.waitForTimeout(SETTLE_MS);
      await shoot(page, `rack-${theme}`);
      await shoot(column(page, 1), `device-list-${theme}`);
      await shoot(column(page, 3), `settings-${theme}`);

      rackServer.send({ type: 'DeviceOnline', payload: { ...kv8, channels: markedChannels() } });
      await strip(page, 4).locator('.clip-pad.is-clipping').waitFor();
      await page.waitForTimeout(SETTLE_MS);
      await shoot(page, `rack-linked-clipping-${theme}`);
      await shoot(strip(page, 2), `strip-linked-${theme}`);
      await shoot(strip(page, 4), `strip-clipping-${theme}`);
      await close();
    }
    {
      const { page, close } = await open(rackServer, theme, {
        storage: { QM_DEVICE_LOCKS_V1: JSON.stringify({ [kv8.device_name]: true }) },
      });
      await page.locator('[data-testid="rack"]').waitFor();
      await page.waitForTimeout(SETTLE_MS);
      await shoot(page, `rack-locked-${theme}`);
      await shoot(strip(page, 0), `strip-locked-${theme}`);
      await close();
    }
    {
      const { page, close } = await open(rackServer, theme, { context: PHONE });
      await page.locator('[data-testid="scaled-rack"] .channel-strip').first().waitFor();
      await page.waitForTimeout(SETTLE_MS);
      await shoot(page, `phone-${theme}`);
      await close();
    }
    {
      const { page, close } = await open(overviewServer, theme, { context: { viewport: { width: 1440, height: 900 } } });
      await page.getByRole('button', { name: /^Overview/ }).click();
      await page.locator('[data-testid="overview"]').waitFor();
      await page.waitForTimeout(SETTLE_MS);
      await shoot(page, `overview-${theme}`);
      await close();
    }
  }
} finally {
  await Promise.all([rackServer.close(), overviewServer.close()]);
  await browser.close();
}

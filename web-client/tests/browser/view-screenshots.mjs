// Screenshots of the settings panel, the Overview, the share dialog and the phone layout in both
// themes, for a person to look at. Usage: node tests/browser/view-screenshots.mjs <output folder>
import fs from 'node:fs';
import path from 'node:path';
import { startServer, waitFor } from './support/server.js';
import { launchBrowser, openPage } from './support/browser.js';
import { channel, converter, session } from './support/devices.js';

const outDir = path.resolve(process.argv[2] ?? 'screens');
fs.mkdirSync(outDir, { recursive: true });

const gains = [5120, 2560, -1280, 7680, 0, 3840, -32768, 6400];
const peaks = [-12, -30, -4, -22, -48, -18, null, -9];
const rackChannels = (shift) =>
  gains.map((pdb, i) =>
    channel({ link_id: i, pdb, pot_min_pdb: 0, pot_max_pdb: 60 * 256, meter_peak: peaks[(i + shift) % 8], meter_hold: peaks[(i + shift) % 8], phantom: i < 2 }),
  );
const devices = [
  converter('10.20.0.40', 'KV8-a1b2c3', { channels: rackChannels(0) }),
  converter('10.20.0.41', 'KV8-b2c3d4', { channels: rackChannels(3), online: false }),
  converter('10.20.0.42', 'KV8-c3d4e5', { channels: rackChannels(5), monitoring: { pot_lock: true } }),
  converter('10.20.0.43', 'KV8-d4e5f6', { firmware_version: '1.7.9' }),
  { ...converter('10.20.0.44', 'LX4-e5f6a7', { channels: [] }), product_id: 'QmLx4p', model: 'LX4' },
];

const browser = await launchBrowser();
const server = await startServer({ initialEvents: session(devices, { 'KV8-a1b2c3': { 0: 'Kick', 1: 'Snare' } }) });
try {
  for (const theme of ['light', 'dark']) {
    const shot = async (name, viewport, act) => {
      const { page } = await openPage(browser, server.url, { viewport, storage: { QM_THEME: theme } });
      await page.evaluate(() => document.fonts.ready);
      await waitFor(async () => (await page.locator('#splash').count()) === 0, 8000, 'splash');
      await act?.(page);
      await page.waitForTimeout(400);
      const file = path.join(outDir, `${name}-${theme}.png`);
      await page.screenshot({ path: file });
      console.log(file);
      await page.close();
    };
    const desktop = { width: 1440, height: 900 };
    await shot('desktop-settings', desktop);
    await shot('overview', desktop, (page) => page.getByRole('button', { name: /^Overview/ }).click());
    await shot('share-modal', desktop, (page) => page.getByRole('button', { name: 'Scan to open on another device' }).click());
    await shot('mobile-portrait', { width: 390, height: 844 });
    await shot('mobile-landscape', { width: 844, height: 390 });
    await shot('mobile-menu', { width: 390, height: 844 }, (page) => page.getByRole('button', { name: 'More' }).click());
  }
} finally {
  await server.close();
  await browser.close();
}

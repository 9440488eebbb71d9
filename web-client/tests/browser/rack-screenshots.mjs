// Screenshots of the control surface for a person to look at: a full rack in both themes and one
// strip that is linked, locked and clipping.
// Usage: node tests/browser/rack-screenshots.mjs <output folder>
import fs from 'node:fs';
import path from 'node:path';
import { loadFixture, startServer, waitFor } from './support/server.js';
import { launchBrowser } from './support/browser.js';

const outDir = path.resolve(process.argv[2] ?? 'screens');
fs.mkdirSync(outDir, { recursive: true });

const events = await loadFixture('rack-devices');
const browser = await launchBrowser();
const server = await startServer({ initialEvents: events });
const [kv8] = events.find((e) => e.type === 'DeviceList').payload;

async function open(theme, storage = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 800 });
  await page.addInitScript(
    ([entries]) => {
      for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
    },
    [{ QM_THEME: theme, 'qm.help.seen': '1', ...storage }],
  );
  await page.goto(server.url);
  await page.evaluate(() => document.fonts.ready);
  await page.locator('[data-testid="rack"]').waitFor();
  await waitFor(async () => (await page.locator('#splash').count()) === 0, 8000, 'splash');
  return page;
}

try {
  for (const theme of ['light', 'dark']) {
    const page = await open(theme);
    await page.waitForTimeout(600);
    const file = path.join(outDir, `rack-${theme}.png`);
    await page.screenshot({ path: file });
    console.log(file);
    await page.close();
  }

  // Channel 3 follows channel 1, the device is locked in this browser, and channel 3 has clipped.
  const page = await open('dark', { QM_DEVICE_LOCKS_V1: JSON.stringify({ [kv8.device_name]: true }) });
  const channels = kv8.channels.map((c, i) =>
    i === 2 ? { ...c, link_id: 0, link_offset_pdb: -768, overload: true, meter_peak: -0.5, meter_hold: -0.5 } : c,
  );
  server.send({ type: 'DeviceOnline', payload: { ...kv8, channels } });
  await page.locator('[data-channel="2"] .clip-pad.is-clipping').waitFor();
  await page.waitForTimeout(600);
  const file = path.join(outDir, 'strip-linked-locked-clipping.png');
  const box = await page.locator('[data-channel="2"]').boundingBox();
  await page.screenshot({ path: file, clip: { x: box.x - 100, y: box.y - 20, width: box.width + 200, height: box.height + 40 } });
  console.log(file);
  await page.screenshot({ path: path.join(outDir, 'rack-locked-dark.png') });
  await page.close();
} finally {
  await server.close();
  await browser.close();
}

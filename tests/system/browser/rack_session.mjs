// Drives two chromium pages against the program: both must show the device's 8 strips with
// moving meters; a drag on the first page's fader 1 must end, once the device has reported
// again, with both pages showing the gain the drag sent. Prints one JSON line per step.
// Usage: node rack_session.mjs <url> <device address>
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../../web-client/package.json'));
const { chromium } = require('playwright-core');

const [url, address] = process.argv.slice(2);
const say = (record) => console.log(JSON.stringify(record));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vez-system-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
  viewport: { width: 1400, height: 800 },
});

function stampSends() {
  const sent = (window.__sent = []);
  const nativeSend = WebSocket.prototype.send;
  WebSocket.prototype.send = function send(text) {
    sent.push(JSON.parse(text));
    return nativeSend.call(this, text);
  };
}

// A meter shows its level by where the cover over its gradient stands: how far its box is scrolled.
const fills = (page) => page.$$eval('[data-testid="rack"] .vu-cover', (els) => els.map((el) => el.scrollTop));
const faderValue = (page) => page.locator('[data-testid="rack"] [data-channel="0"] input[type=range]').inputValue();

try {
  const pages = [];
  for (let i = 0; i < 2; i += 1) {
    const page = await context.newPage();
    await page.addInitScript(stampSends);
    // The documentation would open over the rack on this profile's first visit.
    await page.addInitScript(() => window.localStorage.setItem('qm.help.seen', '1'));
    await page.goto(url);
    await page.locator(`nav button[data-address="${address}"]`).waitFor({ timeout: 15000 });
    await page.locator('[data-testid="rack"] .channel-strip').nth(7).waitFor({ timeout: 15000 });
    pages.push(page);
  }
  for (const [i, page] of pages.entries()) {
    const strips = await page.locator('[data-testid="rack"] .channel-strip').count();
    const first = await fills(page);
    // Moving meters: every meter's cover moves within a few seconds.
    const moved = new Set();
    const deadline = Date.now() + 5000;
    while (moved.size < strips && Date.now() < deadline) {
      await page.waitForTimeout(100);
      (await fills(page)).forEach((shift, m) => shift !== first[m] && moved.add(m));
    }
    say({ step: 'rack', page: i, strips, metersMoved: moved.size });
  }

  const [a, b] = pages;
  const before = Number(await faderValue(b));
  const box = await a.locator('[data-testid="rack"] [data-channel="0"] input[type=range]').boundingBox();
  const x = box.x + box.width / 2;
  await a.mouse.move(x, box.y + box.height * 0.2);
  await a.mouse.down();
  for (let i = 1; i <= 8; i += 1) {
    await a.mouse.move(x, box.y + box.height * (0.2 + i * 0.04));
    await a.waitForTimeout(20);
  }
  await a.mouse.up();
  // The throttle sends the final value a little after the last move: wait for that frame.
  await a.waitForFunction(
    () => {
      const frames = window.__sent.filter((c) => c.action === 'set_channel');
      const fader = document.querySelector('[data-testid="rack"] [data-channel="0"] input[type=range]');
      return frames.length > 0 && frames.at(-1).payload.state.pdb === Number(fader.value);
    },
    null,
    { timeout: 5000 },
  );
  const sent = (await a.evaluate(() => window.__sent)).filter((c) => c.action === 'set_channel');
  const dragged = sent.at(-1).payload.state.pdb;
  say({ step: 'dragged', frames: sent.length, pdb: dragged, before });

  // Past every hold and glide, each page shows what the device now reports.
  const shown = [];
  for (const page of pages) {
    await page.waitForFunction(
      (want) => Number(document.querySelector('[data-testid="rack"] [data-channel="0"] input[type=range]').value) === want,
      dragged,
      { timeout: 5000 },
    );
    shown.push(Number(await faderValue(page)));
  }
  say({ step: 'shown', values: shown });
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}

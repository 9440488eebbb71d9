// The page side of bench/render: opens the client, lets it run for a window of N seconds and
// prints one JSON object with what the page did in it; then the same window on an empty page
// as the reference of what this machine gives a page that does nothing.
// Usage: node render_page.mjs <url> <seconds>
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../web-client/package.json'));
const { chromium } = require('playwright-core');
const [url, secondsText] = process.argv.slice(2);
const seconds = Number(secondsText);

// In the page before its scripts. Wall-clock times (ms since the epoch), as the emulator's.
function instrument() {
  const wall = () => performance.timeOrigin + performance.now();
  const bench = (window.__bench = { arrivals: [], writes: [], frames: [], address: null, on: false });
  const latest = new Map();
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        const text = event.data;
        if (!text.startsWith('{"type":"DeviceOnline"')) return;
        const t = wall();
        const address = /"address":"([^"]*)"/.exec(text)?.[1];
        const seq = Number(/"last_seq":(\d+)/.exec(text)?.[1]);
        latest.set(address, seq);
        if (bench.on) bench.arrivals.push([address, seq, t]);
      });
    }
  };
  // A meter that gets a new reading cancels its frame and asks for a new one; the first frame
  // after such a restart is the first write that shows the reading.
  const nativeRaf = window.requestAnimationFrame.bind(window);
  const nativeCancel = window.cancelAnimationFrame.bind(window);
  let restarted = false;
  const written = new Set();
  window.cancelAnimationFrame = (id) => {
    restarted = true;
    nativeCancel(id);
  };
  window.requestAnimationFrame = (callback) => {
    if (!restarted) return nativeRaf(callback);
    restarted = false;
    const seq = latest.get(bench.address);
    return nativeRaf((ts) => {
      if (bench.on && seq !== undefined && !written.has(seq)) {
        written.add(seq);
        bench.writes.push([bench.address, seq, wall()]);
      }
      callback(ts);
    });
  };
  const countFrames = (ts) => {
    if (bench.on) bench.frames.push(ts);
    nativeRaf(countFrames);
  };
  nativeRaf(countFrames);
}

function blankFrames() {
  const bench = (window.__bench = { frames: [], on: false });
  const count = (ts) => {
    if (bench.on) bench.frames.push(ts);
    requestAnimationFrame(count);
  };
  requestAnimationFrame(count);
}

async function measure(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metric = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const start = await metric();
  const t0 = Date.now();
  await page.evaluate(() => (window.__bench.on = true));
  await page.waitForTimeout(seconds * 1000);
  await page.evaluate(() => (window.__bench.on = false));
  const end = await metric();
  const wallSeconds = (Date.now() - t0) / 1000;
  const bench = await page.evaluate(() => window.__bench);
  return {
    seconds: wallSeconds,
    busy: (end.TaskDuration - start.TaskDuration) / wallSeconds,
    script: (end.ScriptDuration - start.ScriptDuration) / wallSeconds,
    heapUsed: end.JSHeapUsedSize,
    heapTotal: end.JSHeapTotalSize,
    frames: bench.frames,
    arrivals: bench.arrivals ?? [],
    writes: bench.writes ?? [],
  };
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vez-bench-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
  viewport: { width: 1400, height: 800 },
});
try {
  const page = await context.newPage();
  await page.addInitScript(instrument);
  await page.goto(url);
  await page.locator('[data-testid="rack"] .channel-strip').nth(7).waitFor({ timeout: 20000 });
  await page.waitForTimeout(1500);
  const address = await page.evaluate(() => {
    const selected = document.querySelector('nav button.border-qm-accent[data-address]');
    return (window.__bench.address = selected.dataset.address);
  });
  const devices = await page.locator('nav button[data-address]').count();
  const app = await measure(page);
  await page.close();

  const blank = await context.newPage();
  await blank.addInitScript(blankFrames);
  await blank.goto('about:blank');
  await blank.waitForTimeout(500);
  const reference = await measure(blank);
  console.log(JSON.stringify({ address, listed: devices - 1, app, reference }));
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}

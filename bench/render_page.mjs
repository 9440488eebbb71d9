// The page side of bench/render: opens the client in one of three views and, once it is live,
// the two reference pages (render_reference.js) in windows of their own in the same browser; lets
// all three run through one window of N seconds and prints one JSON object with what each page
// did in it. Measured at the same time, the pages meter the same stretch of the emulator's
// programme (how often a meter moves decides much of a page's cost, and the programme changes
// over seconds) on the machine as it is at that moment.
// Usage: node render_page.mjs <url> <seconds> <desktop|phone|overview> [QM_LOG_LEVEL]
//   desktop   1400 × 800, the first device's rack in the device panel
//   phone     390 × 844 at device scale 3, mobile, CPU slowed 4× (DevTools throttling): the
//             phone layout's rack
//   overview  1400 × 800, the Overview grid (up to 4 tiles)
// With VEZ_RENDER_PROFILE=<folder> each page is also sampled by the JavaScript profiler
// (<folder>/app.cpuprofile, reference.cpuprofile, copy.cpuprofile) and the browser traced
// (timeline categories, <folder>/pages.trace.json), all readable by the browser's DevTools.
// Their overhead changes the figures of such a run.
//
// Chromium is driven over its DevTools pipe with only the Page, Performance and Emulation domains
// enabled. A driver that enables Runtime (as the
// test framework's does) has every console line the page writes serialised and shipped to it;
// the client logs a line per device report, so that cost would swamp the figures, and a user's
// browser without DevTools open never pays it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pipeConnection } from '../web-client/tests/browser/support/devtoolsPipe.js';

const [url, secondsText, view, logLevel] = process.argv.slice(2);
const VIEWS = {
  desktop: { width: 1400, height: 800, deviceScaleFactor: 1, mobile: false, cpu: 1 },
  overview: { width: 1400, height: 800, deviceScaleFactor: 1, mobile: false, cpu: 1 },
  phone: { width: 390, height: 844, deviceScaleFactor: 3, mobile: true, cpu: 4 },
};
const metrics = VIEWS[view];
if (!metrics) throw new Error(`unknown view ${view}`);
const profileDir = process.env.VEZ_RENDER_PROFILE || null;
const seconds = Number(secondsText);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// In the page before its scripts. Wall-clock times (ms since the epoch), as the emulator's.
function instrument() {
  const wall = () => performance.timeOrigin + performance.now();
  const bench = (window.__bench = {
    arrivals: [], writes: [], frameWrites: [], restarts: 0, frames: [], address: null, on: false,
  });
  const latest = new Map();
  let unshown = null; // the shown device's latest reading, until a frame of the page has run
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      // Registered before the page's own handler, so it runs first for each message.
      this.addEventListener('message', (event) => {
        const text = event.data;
        if (!text.startsWith('{"type":"DeviceOnline"')) return;
        const t = wall();
        const address = /"address":"([^"]*)"/.exec(text)?.[1];
        const seq = Number(/"last_seq":(\d+)/.exec(text)?.[1]);
        latest.set(address, seq);
        if (address === bench.address) unshown = seq;
        if (bench.on) bench.arrivals.push([address, seq, t]);
      });
    }
  };
  // When a meter first draws a reading depends on how it gets it, so both are recorded:
  // - a meter that restarts its frame loop for each new reading (cancels its frame and asks for
  //   a new one) draws it in the first frame after such a restart (`writes`);
  // - a meter that reads the latest reading at each frame draws it in the first frame of the
  //   page after the message was handled (`frameWrites`).
  // `restarts` tells bench/render which of the two the page did.
  const nativeRaf = window.requestAnimationFrame.bind(window);
  const nativeCancel = window.cancelAnimationFrame.bind(window);
  let restarted = false;
  const written = new Set();
  window.cancelAnimationFrame = (id) => {
    restarted = true;
    if (bench.on) bench.restarts += 1;
    nativeCancel(id);
  };
  const firstFrameWith = (callback) => (ts) => {
    if (unshown !== null) {
      if (bench.on) bench.frameWrites.push([bench.address, unshown, wall()]);
      unshown = null;
    }
    callback(ts);
  };
  window.requestAnimationFrame = (callback) => {
    if (!restarted) return nativeRaf(firstFrameWith(callback));
    restarted = false;
    const seq = latest.get(bench.address);
    return nativeRaf(firstFrameWith((ts) => {
      if (bench.on && seq !== undefined && !written.has(seq)) {
        written.add(seq);
        bench.writes.push([bench.address, seq, wall()]);
      }
      callback(ts);
    }));
  };
  const countFrames = (ts) => {
    if (bench.on) bench.frames.push(ts);
    nativeRaf(countFrames);
  };
  nativeRaf(countFrames);
}

// One browser over --remote-debugging-pipe.
function launch(profile) {
  const child = spawn('/usr/bin/chromium', ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--remote-debugging-pipe', `--user-data-dir=${profile}`, `--window-size=${metrics.width},${metrics.height}`,
    'about:blank'],
  { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  return { child, ...pipeConnection(child) };
}

async function openPage(browser, targetId) {
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  const send = (method, params) => browser.send(method, params, sessionId);
  await send('Page.enable');
  await send('Performance.enable');
  // The window size alone would leave the page less than its height.
  const { width, height, deviceScaleFactor, mobile } = metrics;
  await send('Emulation.setDeviceMetricsOverride',
    { width, height, deviceScaleFactor, mobile, screenWidth: width, screenHeight: height });
  if (mobile) await send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  if (metrics.cpu !== 1) await send('Emulation.setCPUThrottlingRate', { rate: metrics.cpu });
  return {
    targetId,
    send,
    addInitScript: (source) => send('Page.addScriptToEvaluateOnNewDocument', { source }),
    goto: async (to) => {
      const loaded = browser.once(sessionId, 'Page.loadEventFired');
      const { errorText } = await send('Page.navigate', { url: to });
      if (errorText) throw new Error(`navigating to ${to}: ${errorText}`);
      await loaded;
    },
    evaluate: async (expression) => {
      const { result, exceptionDetails } = await send('Runtime.evaluate',
        { expression, returnByValue: true, awaitPromise: true });
      if (exceptionDetails) throw new Error(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
      return result.value;
    },
    metrics: async () => Object.fromEntries((await send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value])),
  };
}

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline'];

/** Samples each page's JavaScript and traces the whole browser while the window is open. */
function recorder(browser, pages, folder) {
  const events = [];
  const onMessage = (message) => {
    if (message.method === 'Tracing.dataCollected') events.push(...message.params.value);
  };
  return {
    async start() {
      fs.mkdirSync(folder, { recursive: true });
      browser.listen(onMessage);
      await browser.send('Tracing.start', { traceConfig: { includedCategories: TRACE_CATEGORIES }, transferMode: 'ReportEvents' });
      for (const page of Object.values(pages)) {
        await page.send('Profiler.enable');
        await page.send('Profiler.setSamplingInterval', { interval: 200 });
        await page.send('Profiler.start');
      }
    },
    async stop() {
      for (const [name, page] of Object.entries(pages)) {
        const { profile } = await page.send('Profiler.stop');
        fs.writeFileSync(path.join(folder, `${name}.cpuprofile`), JSON.stringify(profile));
      }
      const complete = browser.once(undefined, 'Tracing.tracingComplete');
      await browser.send('Tracing.end');
      await complete;
      browser.unlisten(onMessage);
      fs.writeFileSync(path.join(folder, 'pages.trace.json'), JSON.stringify({ traceEvents: events }));
    },
  };
}

async function waitFor(page, expression, timeout) {
  const deadline = Date.now() + timeout;
  while (!(await page.evaluate(expression))) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
    await sleep(100);
  }
}

// What each page did over one window, all pages at once.
//   busy  the main thread's share of the window spent in tasks;
//   cpu   the main thread's CPU time over the window. A task's duration also counts the time its
//         thread waits, and a page's main thread can wait for the compositor thread to take in
//         the last frame at the first change of each frame: in some page instances for the whole
//         window (up to a millisecond a frame here), in others never, whatever the page does.
async function measureTogether(pages, recorder = null) {
  const named = Object.entries(pages);
  await recorder?.start();
  const starts = await Promise.all(named.map(([, page]) => page.metrics()));
  const t0 = Date.now();
  await Promise.all(named.map(([, page]) => page.evaluate('window.__bench.on = true')));
  await sleep(seconds * 1000);
  await Promise.all(named.map(([, page]) => page.evaluate('window.__bench.on = false')));
  const ends = await Promise.all(named.map(([, page]) => page.metrics()));
  const wallSeconds = (Date.now() - t0) / 1000;
  await recorder?.stop();
  const figures = {};
  for (const [i, [name, page]] of named.entries()) {
    figures[name] = await pageFigures(name, page, starts[i], ends[i], wallSeconds);
  }
  return figures;
}

async function pageFigures(name, page, start, end, wallSeconds) {
  const bench = await page.evaluate('window.__bench');
  if (bench.frames.length === 0) throw new Error(`the ${name} page drew no frames (instrumentation not installed?)`);
  return {
    seconds: wallSeconds,
    busy: (end.TaskDuration - start.TaskDuration) / wallSeconds,
    cpu: (end.ThreadTime - start.ThreadTime) / wallSeconds,
    script: (end.ScriptDuration - start.ScriptDuration) / wallSeconds,
    style: (end.RecalcStyleDuration - start.RecalcStyleDuration) / wallSeconds,
    layout: (end.LayoutDuration - start.LayoutDuration) / wallSeconds,
    heapUsed: end.JSHeapUsedSize,
    heapTotal: end.JSHeapTotalSize,
    frames: bench.frames,
    arrivals: bench.arrivals ?? [],
    writes: bench.writes ?? [],
    frameWrites: bench.frameWrites ?? [],
    restarts: bench.restarts ?? 0,
  };
}

// What each view shows once it is live, and the devices whose meters it shows (in their order).
const SHOWN = {
  desktop: {
    ready: `(() => {
      const strip = document.querySelectorAll('[data-testid="rack"] .channel-strip')[7];
      return !!strip && strip.getClientRects().length > 0;
    })()`,
    addresses: `[document.querySelector('nav button.border-qm-accent[data-address]').dataset.address]`,
  },
  phone: {
    ready: `(() => {
      const strip = document.querySelectorAll('[data-testid="scaled-rack"] .channel-strip')[7];
      return !!strip && strip.getClientRects().length > 0 && !!document.querySelector('[data-layout="mobile"] select')?.value;
    })()`,
    addresses: `[document.querySelector('[data-layout="mobile"] select').value]`,
  },
  overview: {
    before: `document.querySelector('nav button[data-address="__overview__"]').click()`,
    ready: `(() => {
      const tiles = document.querySelectorAll('[data-testid="overview-tile"]');
      const wanted = Math.min(4, document.querySelectorAll('nav button[data-address]').length - 1);
      return tiles.length === wanted && [...tiles].every((t) => t.querySelectorAll('.channel-strip').length === 8
        && t.querySelector('.channel-strip').getClientRects().length > 0);
    })()`,
    addresses: `[...document.querySelectorAll('[data-testid="overview-tile"]')].map((t) => t.dataset.address)`,
  },
}[view];

const here = path.dirname(fileURLToPath(import.meta.url));
const REFERENCE_SCRIPT = fs.readFileSync(path.join(here, 'render_reference.js'), 'utf8');
const SNAPSHOT_SCRIPT = fs.readFileSync(path.join(here, 'render_snapshot.js'), 'utf8');
// The references' pictures (render_snapshot.js): `reference` is the floor.
const snapshotOf = (whole) => `${SNAPSHOT_SCRIPT}\nsnapshotPage(${whole})`;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vez-bench-chromium-'));
const browser = launch(profile);
try {
  const { targetInfos } = await browser.send('Target.getTargets');
  const first = targetInfos.find((t) => t.type === 'page')
    ?? await browser.send('Target.createTarget', { url: 'about:blank' });
  const page = await openPage(browser, first.targetId);
  // A first visit opens the documentation over the rack; the figures are of the rack itself.
  await page.addInitScript(`window.localStorage.setItem('qm.help.seen', '1')`);
  if (logLevel) await page.addInitScript(`window.localStorage.setItem('QM_LOG_LEVEL', ${JSON.stringify(logLevel)})`);
  await page.addInitScript(`(${instrument})()`);
  const step = (what) => process.env.VEZ_RENDER_DEBUG && process.stderr.write(`render_page: ${what}\n`);
  await page.goto(url);
  step('app loaded');
  const anyRack = `document.querySelectorAll('.channel-strip').length >= 8`;
  await waitFor(page, anyRack, 20000);
  if (SHOWN.before) await page.evaluate(SHOWN.before);
  await waitFor(page, SHOWN.ready, 20000);
  await sleep(1500);
  const addresses = await page.evaluate(SHOWN.addresses);
  await page.evaluate(`window.__bench.address = ${JSON.stringify(addresses[0])}`);
  const devices = await page.evaluate(view === 'phone'
    ? `document.querySelectorAll('[data-layout="mobile"] select option[value]:not([value=""])').length`
    : `document.querySelectorAll('nav button[data-address]').length - 1`);
  step('app live');
  const snapshots = { reference: await page.evaluate(snapshotOf(false)), copy: await page.evaluate(snapshotOf(true)) };
  // Where the page is a secure context (localhost) the client has installed its service worker,
  // which would answer the reference's navigation from its cache before the interception sees it.
  await page.evaluate(`navigator.serviceWorker?.getRegistrations()
    .then((all) => Promise.all(all.map((r) => r.unregister()))).then(() => true) ?? true`);
  step('app pictured');

  // Each reference in a window of its own: a page in a background tab of the client's window
  // would be hidden and draw no frames.
  const pages = { app: page };
  let meters = null;
  for (const [name, snapshot] of Object.entries(snapshots)) {
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank', newWindow: true });
    const reference = await openPage(browser, targetId);
    await reference.addInitScript(`(${instrument})()`);
    const html = snapshot.replace('</body>',
      `<script>${REFERENCE_SCRIPT}\ntry { referencePage(${JSON.stringify(addresses)}); } catch (e) { window.__referenceError = String(e); }</script></body>`);
    if (process.env.VEZ_RENDER_DEBUG) fs.writeFileSync(path.join(os.tmpdir(), `vez-bench-${name}.html`), html);
    // The program's origin, so its WebSocket passes the origin guard: a page of the client's
    // without scripts is opened and its document replaced by the reference. (A document answered
    // through the DevTools Fetch domain instead opens no WebSocket in this browser: they close
    // with 1006.)
    await reference.goto(new URL('/help.html', url).href);
    await reference.evaluate(`document.open(); document.write(${JSON.stringify(html)}); document.close(); true`);
    step(`${name} loaded`);
    await reference.evaluate(`window.__bench.address = ${JSON.stringify(addresses[0])}`);
    await sleep(1500);
    const failed = await reference.evaluate('window.__referenceError ?? null');
    if (failed) throw new Error(`the ${name} page failed: ${failed}`);
    const drawn = await reference.evaluate(`document.querySelectorAll('.vu-track').length`);
    if (meters !== null && drawn !== meters) throw new Error(`the ${name} page draws ${drawn} meters, not ${meters}`);
    meters = drawn;
    if (process.env.VEZ_RENDER_DEBUG) {
      const shot = (await reference.send('Page.captureScreenshot', {})).data;
      fs.writeFileSync(path.join(os.tmpdir(), `vez-bench-${name}.png`), Buffer.from(shot, 'base64'));
    }
    pages[name] = reference;
  }
  const figures = await measureTogether(pages, profileDir ? recorder(browser, pages, profileDir) : null);
  for (const name of Object.keys(snapshots)) step(`${name}: ${JSON.stringify(await pages[name].evaluate('window.__reference()'))}`);
  console.log(JSON.stringify({ address: addresses[0], shown: addresses, listed: devices, meters, ...figures }));
} finally {
  await browser.send('Browser.close').catch(() => {});
  const gone = await Promise.race([browser.exited.then(() => true), sleep(5000).then(() => false)]);
  if (!gone) {
    browser.child.kill('SIGKILL');
    await browser.exited;
  }
  fs.rmSync(profile, { recursive: true, force: true });
}

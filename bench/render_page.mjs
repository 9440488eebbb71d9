// The page side of bench/render: opens the client, lets it run for a window of N seconds and
// prints one JSON object with what the page did in it; then the same window on an empty page
// as the reference of what this machine gives a page that does nothing.
// Usage: node render_page.mjs <url> <seconds> [QM_LOG_LEVEL]
// With VEZ_RENDER_PROFILE=<folder> the app's window is also sampled by the JavaScript profiler
// and traced (timeline categories): <folder>/app.cpuprofile and <folder>/app.trace.json, both
// readable by the browser's DevTools. Their overhead changes the figures of such a run.
//
// Chromium is driven over its DevTools pipe with only the Page and Performance domains enabled.
// A driver that enables Runtime (as the test framework's does) has every console line the page
// writes serialised and shipped to it; the client logs a line per device report, so that cost
// would swamp the figures, and a user's browser without DevTools open never pays it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [url, secondsText, logLevel] = process.argv.slice(2);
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

function blankFrames() {
  const bench = (window.__bench = { frames: [], on: false });
  const count = (ts) => {
    if (bench.on) bench.frames.push(ts);
    requestAnimationFrame(count);
  };
  requestAnimationFrame(count);
}

// One browser over --remote-debugging-pipe: requests go out on its fd 3, replies and events
// come back on its fd 4, each message a JSON text ended by a NUL.
function launch(profile) {
  const child = spawn('/usr/bin/chromium', ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--remote-debugging-pipe', `--user-data-dir=${profile}`, '--window-size=1400,800', 'about:blank'],
  { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const [toBrowser, fromBrowser] = [child.stdio[3], child.stdio[4]];
  let nextId = 1;
  const pending = new Map();
  const listeners = new Set();
  let buffered = '';
  const exited = new Promise((resolve) => child.once('exit', resolve));
  exited.then(() => {
    for (const { reject } of pending.values()) reject(new Error('chromium exited'));
    pending.clear();
  });
  fromBrowser.setEncoding('utf8');
  fromBrowser.on('data', (chunk) => {
    const parts = (buffered + chunk).split('\0');
    buffered = parts.pop();
    for (const part of parts) {
      const message = JSON.parse(part);
      if (message.id !== undefined) {
        const waiter = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) waiter?.reject(new Error(`${waiter.method}: ${message.error.message}`));
        else waiter?.resolve(message.result);
      } else {
        for (const listener of listeners) listener(message);
      }
    }
  });
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject, method });
    toBrowser.write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
  });
  const once = (sessionId, method) => new Promise((resolve) => {
    const listener = (message) => {
      if (message.sessionId !== sessionId || message.method !== method) return;
      listeners.delete(listener);
      resolve(message.params);
    };
    listeners.add(listener);
  });
  const listen = (listener) => listeners.add(listener);
  const unlisten = (listener) => listeners.delete(listener);
  return { child, exited, send, once, listen, unlisten };
}

async function openPage(browser, targetId) {
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  const send = (method, params) => browser.send(method, params, sessionId);
  await send('Page.enable');
  await send('Performance.enable');
  // The viewport the figures have always been taken at; the window size alone would leave the
  // page less than its height.
  await send('Emulation.setDeviceMetricsOverride',
    { width: 1400, height: 800, deviceScaleFactor: 1, mobile: false, screenWidth: 1400, screenHeight: 800 });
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
    close: () => browser.send('Target.closeTarget', { targetId }),
  };
}

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline'];

/** Samples the page's JavaScript and traces the whole browser while the window is open. */
function recorder(browser, page, folder) {
  const events = [];
  const onMessage = (message) => {
    if (message.method === 'Tracing.dataCollected') events.push(...message.params.value);
  };
  return {
    async start() {
      fs.mkdirSync(folder, { recursive: true });
      browser.listen(onMessage);
      await browser.send('Tracing.start', { traceConfig: { includedCategories: TRACE_CATEGORIES }, transferMode: 'ReportEvents' });
      await page.send('Profiler.enable');
      await page.send('Profiler.setSamplingInterval', { interval: 200 });
      await page.send('Profiler.start');
    },
    async stop() {
      const { profile } = await page.send('Profiler.stop');
      const complete = browser.once(undefined, 'Tracing.tracingComplete');
      await browser.send('Tracing.end');
      await complete;
      browser.unlisten(onMessage);
      fs.writeFileSync(path.join(folder, 'app.cpuprofile'), JSON.stringify(profile));
      fs.writeFileSync(path.join(folder, 'app.trace.json'), JSON.stringify({ traceEvents: events }));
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

async function measure(page, recorder = null) {
  await recorder?.start();
  const start = await page.metrics();
  const t0 = Date.now();
  await page.evaluate('window.__bench.on = true');
  await sleep(seconds * 1000);
  await page.evaluate('window.__bench.on = false');
  const end = await page.metrics();
  await recorder?.stop();
  const wallSeconds = (Date.now() - t0) / 1000;
  const bench = await page.evaluate('window.__bench');
  if (bench.frames.length === 0) throw new Error('the page drew no frames (instrumentation not installed?)');
  return {
    seconds: wallSeconds,
    busy: (end.TaskDuration - start.TaskDuration) / wallSeconds,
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
  await page.goto(url);
  await waitFor(page, `(() => {
    const strip = document.querySelectorAll('[data-testid="rack"] .channel-strip')[7];
    return !!strip && strip.getClientRects().length > 0;
  })()`, 20000);
  await sleep(1500);
  const address = await page.evaluate(`window.__bench.address =
    document.querySelector('nav button.border-qm-accent[data-address]').dataset.address`);
  const devices = await page.evaluate(`document.querySelectorAll('nav button[data-address]').length`);
  const app = await measure(page, profileDir ? recorder(browser, page, profileDir) : null);
  // The reference page first, so the browser never goes without a page in between.
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  await page.close();

  const blank = await openPage(browser, targetId);
  await blank.addInitScript(`(${blankFrames})()`);
  await blank.goto('about:blank');
  await sleep(500);
  const reference = await measure(blank);
  console.log(JSON.stringify({ address, listed: devices - 1, app, reference }));
} finally {
  await browser.send('Browser.close').catch(() => {});
  const gone = await Promise.race([browser.exited.then(() => true), sleep(5000).then(() => false)]);
  if (!gone) {
    browser.child.kill('SIGKILL');
    await browser.exited;
  }
  fs.rmSync(profile, { recursive: true, force: true });
}

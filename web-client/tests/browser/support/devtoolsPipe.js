// Debian's chromium driven over its DevTools pipe, for measurements a test framework would
// spoil: a driver that enables the Runtime domain has every console line serialised and kept by
// the browser's inspector, and the client writes a line per device report. Requests go out on
// the browser's fd 3; replies and events come back on its fd 4, each message a JSON text ended
// by a NUL.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The request/reply and event plumbing of a chromium started with --remote-debugging-pipe and
 * its fd 3 and 4 as pipes.
 */
export function pipeConnection(child) {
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
  return { exited, send, once, listen, unlisten };
}

/** Debian's chromium, headless, driven through its DevTools pipe; `args` are added to its command line. */
export function launchPipedChromium({ width = 1400, height = 800, args = [] } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vez-piped-chromium-'));
  const child = spawn('/usr/bin/chromium', ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--remote-debugging-pipe', `--user-data-dir=${profile}`, `--window-size=${width},${height}`, ...args, 'about:blank'],
  { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const { exited, send, once, listen, unlisten } = pipeConnection(child);

  /** The browser's first page, with only the Page domain enabled. */
  async function firstPage() {
    const { targetInfos } = await send('Target.getTargets');
    const target = targetInfos.find((t) => t.type === 'page') ?? await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId: target.targetId, flatten: true });
    const call = (method, params) => send(method, params, sessionId);
    await call('Page.enable');
    await call('Emulation.setDeviceMetricsOverride',
      { width, height, deviceScaleFactor: 1, mobile: false, screenWidth: width, screenHeight: height });
    const evaluate = async (expression) => {
      const { result, exceptionDetails } = await call('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
      if (exceptionDetails) throw new Error(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
      return result.value;
    };
    return {
      call,
      evaluate,
      addInitScript: (source) => call('Page.addScriptToEvaluateOnNewDocument', { source }),
      goto: async (url) => {
        const loaded = once(sessionId, 'Page.loadEventFired');
        const { errorText } = await call('Page.navigate', { url });
        if (errorText) throw new Error(`navigating to ${url}: ${errorText}`);
        await loaded;
      },
      async waitFor(expression, timeoutMs = 10000) {
        const deadline = Date.now() + timeoutMs;
        while (!(await evaluate(expression))) {
          if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
          await sleep(50);
        }
      },
      /** The JS heap in use after a full garbage collection, in bytes. */
      async heapAfterGc() {
        await call('HeapProfiler.collectGarbage');
        await call('HeapProfiler.collectGarbage');
        return (await call('Runtime.getHeapUsage')).usedSize;
      },
      /** What the page holds now: DOM nodes, event listeners and documents. */
      counters: async () => call('Memory.getDOMCounters'),
      /**
       * What the page's scripts hold after a full garbage collection, in bytes: every object of
       * the JS heap's snapshot except compiled code (which the engine keeps compiling as the page
       * warms up) and the browser's own native objects.
       */
      async heapObjectsAfterGc() {
        await call('HeapProfiler.collectGarbage');
        const { snapshot, nodes } = JSON.parse(await this.heapSnapshot());
        const fields = snapshot.meta.node_fields;
        const types = snapshot.meta.node_types[0];
        const [typeAt, sizeAt] = [fields.indexOf('type'), fields.indexOf('self_size')];
        const skipped = new Set(['code', 'native'].map((name) => types.indexOf(name)));
        let bytes = 0;
        for (let i = 0; i < nodes.length; i += fields.length) {
          if (!skipped.has(nodes[i + typeAt])) bytes += nodes[i + sizeAt];
        }
        return bytes;
      },
      /** A heap snapshot as the DevTools' JSON text. */
      async heapSnapshot() {
        const chunks = [];
        const listener = (message) => {
          if (message.sessionId === sessionId && message.method === 'HeapProfiler.addHeapSnapshotChunk') chunks.push(message.params.chunk);
        };
        listen(listener);
        try {
          await call('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
        } finally {
          unlisten(listener);
        }
        return chunks.join('');
      },
    };
  }

  return {
    firstPage,
    async close() {
      await send('Browser.close').catch(() => {});
      const gone = await Promise.race([exited.then(() => true), sleep(5000).then(() => false)]);
      if (!gone) {
        child.kill('SIGKILL');
        await exited;
      }
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

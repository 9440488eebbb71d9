// Ten minutes of a show in one page: eight converters reporting 25 times a second, the interface
// chosen again every 5 s (the list emptied and refilled, every strip unmounted and mounted anew)
// and a device vanishing and coming back every 15 s. The JS heap after a garbage collection must
// not grow after its first minute: the whole heap, code included, and the page's objects alone.
// The browser runs the page's scripts in its interpreter only and keeps their bytecode: with its
// compilers on, the machine code of more and more of the page's functions fills the heap for
// over ten minutes, by more than the figure allows, and bytecode comes and goes as it is flushed.
// That code is bounded by the page's own functions; code made anew on each mount would still
// show here, as bytecode that keeps growing. VEZ_MEMORY_MINUTES shortens the run.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../support/server.js';
import { session, INTERFACES } from '../support/devices.js';
import { launchPipedChromium } from '../support/devtoolsPipe.js';
import { startRig } from '../support/rig.js';

const MINUTES = Number(process.env.VEZ_MEMORY_MINUTES ?? 10);
const WARM_UP_MS = 60_000;
const CYCLE_MS = 5000;
const ALLOWED_GROWTH = 0.05;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const INTERPRETER_ONLY = '--js-flags=--no-opt --no-maglev --no-sparkplug --no-flush-bytecode';

const SETTLED = `document.querySelectorAll('[data-testid="rack"] .channel-strip').length === 8
  && document.querySelectorAll('nav button[data-address]').length === 9`;

describe('memory over a show', () => {
  let browser;
  let server;
  let rig;
  before(async () => {
    server = await startServer();
    rig = startRig(server, { interfaceRecord: INTERFACES[0] });
    server.startBackend(session(rig.devices));
    browser = launchPipedChromium({ args: [INTERPRETER_ONLY] });
  });
  after(async () => {
    rig?.stop();
    await browser?.close();
    await server?.close();
  });

  it(`keeps the JS heap after GC within 5 % of its first minute's over ${MINUTES} minutes of re-selections`, { timeout: (MINUTES + 3) * 60_000 }, async () => {
    const page = await browser.firstPage();
    await page.addInitScript(`window.localStorage.setItem('qm.help.seen', '1')`);
    await page.goto(server.url);
    await page.waitFor(SETTLED, 20000);

    // At rest, with every device listed and shown: the least the page holds at that moment.
    const measure = async () => {
      await page.waitFor(SETTLED, 20000);
      await rig.hold(1000);
      const objects = [];
      for (let i = 0; i < 2; i += 1) objects.push(await page.heapObjectsAfterGc());
      const used = await page.heapAfterGc();
      const { nodes, jsEventListeners } = await page.counters();
      rig.resume();
      return { heap: Math.min(...objects), used, nodes, listeners: jsEventListeners };
    };

    const start = Date.now();
    const end = start + MINUTES * 60_000;
    let baseline = null;
    for (let cycle = 0; Date.now() < end; cycle += 1) {
      const cycleEnd = Date.now() + CYCLE_MS;
      await rig.reselect();
      if (cycle % 3 === 1) {
        await sleep(1000);
        await rig.vanish(cycle % rig.devices.length, 1500);
      }
      await sleep(Math.max(0, cycleEnd - Date.now()));
      if (baseline === null && Date.now() - start >= WARM_UP_MS) baseline = await measure();
    }
    const last = await measure();
    const growth = last.used / baseline.used - 1;
    const objectsGrowth = last.heap / baseline.heap - 1;
    const mib = (bytes) => (bytes / 2 ** 20).toFixed(2);
    const percent = (fraction) => `${(fraction * 100).toFixed(1)} %`;
    console.log(`JS heap after GC: ${mib(baseline.used)} MiB after the first minute, ${mib(last.used)} MiB after ${MINUTES} min `
      + `(${percent(growth)}); its objects ${mib(baseline.heap)} → ${mib(last.heap)} MiB (${percent(objectsGrowth)}); `
      + `DOM nodes ${baseline.nodes} → ${last.nodes}, listeners ${baseline.listeners} → ${last.listeners}`);
    assert.ok(growth <= ALLOWED_GROWTH, `the heap grew by ${percent(growth)}`);
    assert.ok(objectsGrowth <= ALLOWED_GROWTH, `the heap's objects grew by ${percent(objectsGrowth)}`);
    assert.equal(last.nodes, baseline.nodes);
    assert.equal(last.listeners, baseline.listeners);
  });
});

// Counts which React components render when one device reports again, for a person looking for
// needless work: a report whose meters moved, then one that repeats the last record exactly.
// Needs a build without minification to show names (npx vite build --minify false).
// Usage: node tests/browser/count-renders.mjs
import { loadFixture, startServer } from './support/server.js';
import { launchBrowser } from './support/browser.js';

// Installed before React loads: React reports every commit to a developer-tools hook if one exists.
function countRenders() {
  const counts = new Map();
  const PERFORMED_WORK = 1;
  const nameOf = (fiber) => {
    const type = fiber.elementType ?? fiber.type;
    if (!type || typeof type === 'string') return null;
    return type.displayName ?? type.name ?? type.type?.name ?? type.render?.name ?? 'anonymous';
  };
  // A subtree React skipped keeps its fiber objects, with the flags of the render that made
  // them; a fiber that worked in this commit is a different object from the one shown before.
  let shown = new WeakSet();
  let next = null;
  const walk = (fiber) => {
    for (let f = fiber; f; f = f.sibling) {
      next.add(f);
      const name = nameOf(f);
      const worked = !shown.has(f) && (f.alternate === null || (f.flags & PERFORMED_WORK) !== 0);
      if (name && worked) counts.set(name, (counts.get(name) ?? 0) + 1);
      if (f.child) walk(f.child);
    }
  };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject(renderer) { this.renderers.set(1, renderer); return 1; },
    onCommitFiberRoot(id, root) {
      next = new WeakSet();
      walk(root.current.child);
      shown = next;
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };
  window.__renderCounts = () => {
    const out = Object.fromEntries([...counts].sort((a, b) => b[1] - a[1]));
    counts.clear();
    return out;
  };
}

const events = await loadFixture('rack-devices');
const browser = await launchBrowser();
const server = await startServer({ initialEvents: events });
const [kv8, offline] = events.find((e) => e.type === 'DeviceList').payload;
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 800 });
  await page.addInitScript(() => window.localStorage.setItem('qm.help.seen', '1'));
  await page.addInitScript(countRenders);
  await page.goto(server.url);
  await page.locator('[data-testid="rack"] .channel-strip').nth(7).waitFor();
  await page.waitForTimeout(500);
  await page.evaluate(() => window.__renderCounts());
  const send = async (payload) => {
    server.send({ type: 'DeviceOnline', payload });
    await page.waitForTimeout(150);
    return page.evaluate(() => window.__renderCounts());
  };
  const moved = { ...kv8, last_seq: 1001, channels: kv8.channels.map((c) => ({ ...c, meter_peak: c.meter_peak - 1 })) };
  const oneMoved = { ...moved, last_seq: 1002, channels: moved.channels.map((c, i) => (i === 3 ? { ...c, meter_peak: c.meter_peak - 1 } : c)) };
  console.log('selected device, all meters moved:', await send(moved));
  console.log('selected device, one meter moved:', await send(oneMoved));
  console.log('selected device, same record again:', await send({ ...oneMoved }));
  console.log('another device, same record:', await send({ ...offline }));
  await page.close();
} finally {
  await server.close();
  await browser.close();
}

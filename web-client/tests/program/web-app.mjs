// The installable web app in chromium against the real program, which serves its embedded files
// at http://localhost:8080 (a secure context, so the page registers its worker). Started by
// tests/system/test_web_app.py inside the program's network namespace; run directly with node.
// To go offline the script prints "##stop-program" and waits for a line on stdin once the
// program has been stopped.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import readline from 'node:readline';
import { once } from 'node:events';
import { launchBrowser, openPage } from '../browser/support/browser.js';
import { waitFor } from '../browser/support/server.js';
import { workerSetup } from '../../scripts/worker-setup.mjs';
import { PRECACHE_ORDER } from '../../scripts/precache-order.mjs';

const ORIGIN = process.env.VEZ_WEB_ORIGIN ?? 'http://localhost:8080';
// Node's own requests go to the address itself: localhost may resolve to ::1 first, where the
// program does not listen.
const DIRECT = ORIGIN.replace('//localhost:', '//127.0.0.1:');
const TIMEOUT = { timeout: 60_000 };

const MANIFEST = {
  name: 'VE Zirezuzira',
  short_name: 'VEZirezuzira',
  start_url: '/',
  display: 'standalone',
  background_color: '#0c0e14',
  lang: 'en',
  scope: '/',
  description: 'Discover, control and monitor VELTANO devices on your network',
  theme_color: '#0c0e14',
  icons: [
    { src: '/icon-192.png', sizes: '192x192', type: 'image/png' },
    { src: '/icon-512.png', sizes: '512x512', type: 'image/png' },
  ],
};

const stdin = readline.createInterface({ input: process.stdin });
async function stopProgram() {
  process.stdout.write('##stop-program\n');
  await once(stdin, 'line');
}

// The URLs the worker holds in its precache, without the revision parameter Workbox adds.
function precachedUrls() {
  return caches.keys().then(async (names) => {
    const precache = names.find((name) => name.startsWith('workbox-precache'));
    if (!precache) return { names, urls: [] };
    const requests = await (await caches.open(precache)).keys();
    const urls = requests.map((request) => {
      const url = new URL(request.url);
      url.searchParams.delete('__WB_REVISION__');
      return url.href;
    });
    return { names, urls };
  });
}

describe('installable web app served by the program', () => {
  let browser;
  let page;
  let marks;
  let precacheList;
  before(async () => {
    browser = await launchBrowser();
    precacheList = workerSetup(await (await fetch(`${DIRECT}/sw.js`)).text()).precache.map((entry) => new URL(entry.url, `${ORIGIN}/`).href);
  });
  after(async () => {
    stdin.close();
    await browser?.close();
  });

  it('registers the worker, which activates, takes the page without a reload and precaches the 12 files', TIMEOUT, async () => {
    ({ page, marks } = await openPage(browser, `${ORIGIN}/`));
    await page.evaluate(() => (window.__firstLoad = true));
    assert.equal(await page.evaluate(() => window.isSecureContext), true);

    // `ready` already resolves while the worker is still activating.
    const worker = await waitFor(async () => {
      const current = await page.evaluate(async () => {
        const registration = await navigator.serviceWorker.ready;
        return { script: registration.active.scriptURL, scope: registration.scope, state: registration.active.state };
      });
      return current.state === 'activated' && current;
    }, 10_000, 'the worker to activate');
    assert.deepEqual(worker, { script: `${ORIGIN}/sw.js`, scope: `${ORIGIN}/`, state: 'activated' });
    await waitFor(() => page.evaluate(() => navigator.serviceWorker.controller !== null), 10_000, 'the worker to claim the page');
    assert.equal(await page.evaluate(() => window.__firstLoad), true, 'the first installation reloads nothing');

    assert.equal(precacheList.length, PRECACHE_ORDER.length);
    const { names, urls } = await page.evaluate(precachedUrls);
    assert.equal(names.filter((name) => name.startsWith('workbox-precache')).length, 1, names.join());
    assert.deepEqual([...urls].sort(), [...precacheList].sort());
  });

  it('serves the manifest with its keys in order, and the browser reads it without errors', TIMEOUT, async () => {
    const response = await fetch(`${DIRECT}/manifest.webmanifest`);
    assert.equal(response.headers.get('content-type'), 'application/manifest+json');
    const text = await response.text();
    assert.deepEqual(Object.keys(JSON.parse(text)), Object.keys(MANIFEST));
    assert.deepEqual(JSON.parse(text), MANIFEST);

    assert.equal(await page.evaluate(() => document.querySelector('link[rel="manifest"]').href), `${ORIGIN}/manifest.webmanifest`);
    const cdp = await page.context().newCDPSession(page);
    const { url, errors } = await cdp.send('Page.getAppManifest');
    await cdp.detach();
    assert.equal(url, `${ORIGIN}/manifest.webmanifest`);
    assert.deepEqual(errors, []);
  });

  it('answers /help with the cached help.html and navigations under /api with the page, while fetches reach the program', TIMEOUT, async () => {
    // The program alone answers /help with index.html; the worker appends ".html".
    assert.match(await (await fetch(`${DIRECT}/help`)).text(), /<title>VE Zirezuzira<\/title>/);
    const other = await browser.context.newPage();
    try {
      const help = await other.goto(`${ORIGIN}/help`);
      assert.equal(help.fromServiceWorker(), true);
      assert.equal(await other.title(), 'VE Zirezuzira — Documentation');

      const api = await other.goto(`${ORIGIN}/api/devices`);
      assert.equal(api.fromServiceWorker(), true);
      assert.equal(await other.title(), 'VE Zirezuzira');
      const devices = await other.evaluate(async () => {
        const response = await fetch('/api/devices');
        return [response.headers.get('content-type'), await response.json()];
      });
      assert.deepEqual(devices, ['application/json', []]);
    } finally {
      await other.close();
    }
  });

  it('offline, a reload still shows the client, which keeps retrying its socket; /help still loads', TIMEOUT, async () => {
    await stopProgram();
    await assert.rejects(fetch(`${DIRECT}/`), 'the program is gone');

    const reply = await page.reload();
    assert.equal(reply.fromServiceWorker(), true);
    await page.getByText('Connecting to backend…').waitFor({ timeout: 15_000 });
    // Every attempt fails at once; the client tries again after 2 s, then after 3 s.
    const m = await waitFor(async () => {
      const current = await marks();
      return current.created.length >= 3 && current;
    }, 15_000, 'three socket attempts');
    assert.equal(m.open.length, 0);

    const help = await page.goto(`${ORIGIN}/help`);
    assert.equal(help.fromServiceWorker(), true);
    assert.equal(await page.title(), 'VE Zirezuzira — Documentation');
  });
});

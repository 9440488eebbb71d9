import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor } from './support/server.js';
import { launchBrowser } from './support/browser.js';

const originState = () =>
  Promise.all([navigator.serviceWorker.getRegistrations(), caches.keys()]).then(([registrations, names]) => ({
    registrations: registrations.length,
    caches: names,
  }));

describe('service worker at the page entry', () => {
  let browser;
  let server;
  before(async () => {
    browser = await launchBrowser();
    server = await startServer({ backend: false });
  });
  after(async () => {
    await server?.close();
    await browser?.close();
  });

  it('a page in the desktop window removes the worker and caches an earlier browser visit left', async () => {
    const visit = await browser.context.newPage();
    await visit.goto(server.url);
    await waitFor(() => visit.evaluate(() => navigator.serviceWorker.controller !== null), 15_000, 'the worker to take the page');
    await visit.evaluate(() => caches.open('left-over').then((cache) => cache.put('/x', new Response('x'))));
    const before = await visit.evaluate(originState);
    assert.equal(before.registrations, 1);
    assert.ok(before.caches.some((name) => name.startsWith('workbox-precache')), before.caches.join());
    await visit.close();

    // The same origin, now with the window's bridge present, as the desktop shell shows it.
    const shell = await browser.context.newPage();
    const registered = [];
    await shell.addInitScript(() => {
      window.__VEZ_SHELL__ = { invoke: () => Promise.resolve(null) };
    });
    shell.on('request', (request) => {
      if (/virtual_pwa-register|workbox-window/.test(request.url())) registered.push(request.url());
    });
    await shell.goto(server.url);
    const state = await waitFor(async () => {
      const current = await shell.evaluate(originState);
      return current.registrations === 0 && current.caches.length === 0 && current;
    }, 10_000, 'no worker and no cache');
    assert.deepEqual(state, { registrations: 0, caches: [] });
    assert.deepEqual(registered, [], 'the register module is never loaded in the window');
    await shell.close();
  });
});

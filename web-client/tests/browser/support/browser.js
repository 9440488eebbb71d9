import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

// Debian's chromium only; tests never download a browser.
export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** A browser with a fresh profile of its own, removed again by `close`. */
export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vez-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1400, height: 800 },
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs in the page before its own scripts: stamps the moments the tests measure against.
function recordTimings() {
  const marks = (window.__marks = { created: [], open: [] });
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      marks.created.push(performance.now());
      this.addEventListener('open', () => marks.open.push(performance.now()));
    }
  };
  new MutationObserver(() => {
    const splash = document.getElementById('splash');
    if (splash && splash.classList.contains('hidden') && marks.hidden === undefined) marks.hidden = performance.now();
    if (!splash && marks.hidden !== undefined && marks.removed === undefined) marks.removed = performance.now();
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
}

// The documentation opens by itself on a profile's first visit and would cover the page.
export const SEEN_HELP = { 'qm.help.seen': '1' };

/**
 * Opens `url` in a new page of `browser.context`, with `storage` put into local storage before
 * the page's scripts run (after the help-seen mark, unless `firstVisit`). Console calls are
 * collected with their arguments as values.
 */
export async function openPage(browser, url, { storage = {}, viewport, firstVisit = false } = {}) {
  storage = firstVisit ? storage : { ...SEEN_HELP, ...storage };
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.addInitScript(
    ([entries, forget]) => {
      // The profile is shared by a file's tests; a first visit forgets the mark once per tab.
      if (forget && !window.sessionStorage.getItem('__vezFirstVisit')) {
        window.sessionStorage.setItem('__vezFirstVisit', '1');
        window.localStorage.removeItem(forget);
      }
      for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
    },
    [storage, firstVisit ? Object.keys(SEEN_HELP)[0] : null],
  );
  await page.addInitScript(recordTimings);
  const consoleLines = [];
  page.on('console', (message) => {
    consoleLines.push(
      Promise.all(message.args().map((arg) => arg.jsonValue().catch(() => undefined))).then((args) => ({
        type: message.type(),
        text: message.text(),
        args,
      })),
    );
  });
  await page.goto(url);
  return {
    page,
    consoleLines: () => Promise.all(consoleLines),
    marks: () => page.evaluate(() => window.__marks),
  };
}

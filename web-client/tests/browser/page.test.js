import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadFixture, startServer, waitFor } from './support/server.js';
import { launchBrowser, openPage } from './support/browser.js';

const MESSAGES = {
  connecting: ['Connecting to backend…', "The monitoring service isn't reachable. Make sure the VE Zirezuzira app is running."],
  interface: ['Select a network interface', 'Choose the network interface connected to your VELTANO devices to start scanning.'],
  scanning: ['Scanning for devices…', "Browsing _veltano._udp on the network. Devices will appear here as they're discovered."],
};

async function emptyStateTexts(page) {
  return page.evaluate(() => {
    const heading = document.querySelector('#root section h2');
    return heading ? [heading.textContent, heading.nextElementSibling?.textContent] : null;
  });
}

describe('page and application root', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('hides the splash about 600 ms after the socket opens and removes it 350 ms later', async () => {
    const server = await startServer({ initialEvents: await loadFixture('initial-scanning') });
    try {
      const { marks } = await openPage(browser, server.url);
      const m = await waitFor(async () => {
        const current = await marks();
        return current.removed !== undefined && current;
      }, 5000, 'the splash to go');
      assert.equal(m.open.length, 1);
      const afterOpen = m.hidden - m.open[0];
      const fade = m.removed - m.hidden;
      assert.ok(afterOpen >= 590 && afterOpen < 1300, `hidden ${afterOpen} ms after open`);
      assert.ok(fade >= 340 && fade < 1000, `removed ${fade} ms after hiding`);
    } finally {
      await server.close();
    }
  });

  it('shows the interface and scanning messages by what the program reports', async () => {
    for (const [fixture, expected] of [['initial-no-interface', MESSAGES.interface], ['initial-scanning', MESSAGES.scanning]]) {
      const server = await startServer({ initialEvents: await loadFixture(fixture) });
      try {
        const { page } = await openPage(browser, server.url);
        await page.getByText(expected[0]).waitFor();
        assert.deepEqual(await emptyStateTexts(page), expected);
        if (fixture === 'initial-scanning') {
          assert.equal(await page.locator('.scan-meter[aria-hidden="true"] > span').count(), 5);
        }
      } finally {
        await server.close();
      }
    }
  });

  it('switches to the mobile layout at 1339 px and back at 1340 px; the footer is desktop only', async () => {
    const server = await startServer({ initialEvents: await loadFixture('initial-scanning') });
    try {
      const { page } = await openPage(browser, server.url, { viewport: { width: 1339, height: 800 } });
      const layout = () => page.evaluate(() => document.querySelector('[data-layout]')?.dataset.layout);
      await waitFor(async () => (await layout()) === 'mobile', 5000, 'mobile layout');
      assert.equal(await page.locator('footer').count(), 0);

      await page.setViewportSize({ width: 1340, height: 800 });
      await waitFor(async () => (await layout()) === 'desktop', 5000, 'desktop layout');
      const footer = page.locator('footer span');
      assert.equal(await footer.textContent(), 'v1.0.0');
      assert.equal(await footer.getAttribute('title'), 'VE Zirezuzira version');
      assert.equal(server.attempts.length, 1, 'the switch keeps the connection');

      await page.setViewportSize({ width: 1339, height: 800 });
      await waitFor(async () => (await layout()) === 'mobile', 5000, 'mobile layout again');
    } finally {
      await server.close();
    }
  });

  it('applies the stored theme before the first paint', async () => {
    const server = await startServer({ initialEvents: await loadFixture('initial-scanning') });
    try {
      for (const [stored, scheme, dark] of [['dark', 'light', true], ['light', 'dark', false], ['Dark', 'dark', true]]) {
        const page = await browser.context.newPage();
        await page.emulateMedia({ colorScheme: scheme });
        await page.addInitScript(([value]) => {
          window.localStorage.setItem('QM_THEME', value);
          // Seen before any stylesheet or client script runs.
          document.addEventListener('readystatechange', () => {
            if (window.__firstDark === undefined) window.__firstDark = document.documentElement.classList.contains('dark');
          }, { once: true });
        }, [stored]);
        await page.goto(server.url);
        assert.equal(await page.evaluate(() => window.__firstDark), dark, `stored ${stored}, system ${scheme}`);
        const splashBg = await page.evaluate(() => getComputedStyle(document.getElementById('splash')).backgroundColor);
        assert.equal(splashBg, dark ? 'rgb(26, 28, 32)' : 'rgb(232, 233, 236)');
        await page.close();
      }
    } finally {
      await server.close();
    }
  });
});

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor } from './support/server.js';
import { launchBrowser, openPage } from './support/browser.js';
import { converter, frameOf, session } from './support/devices.js';
import { decodeQrSvg } from './support/qr.js';

const HELP_SEEN = 'qm.help.seen';

describe('top bar', () => {
  let browser;
  let server;
  before(async () => {
    browser = await launchBrowser();
    server = await startServer({ initialEvents: session([converter('10.0.0.1', 'KV8-a00001')]) });
  });
  after(async () => {
    await server?.close();
    await browser?.close();
  });

  it('sends set_interface for the chosen interface, also for the active one, and closes the list', async () => {
    const { page } = await openPage(browser, server.url);
    const selector = page.locator('button[aria-haspopup="listbox"]');
    await waitFor(async () => (await selector.textContent()) === 'eth010.20.0.5▾', 5000, 'the active interface');
    server.frames.length = 0;
    for (const name of ['eth1', 'eth0']) {
      await selector.click();
      await page.getByRole('option').filter({ hasText: name }).click();
      assert.equal(await page.getByRole('listbox').count(), 0);
    }
    await waitFor(() => server.frames.length === 2, 5000, 'two commands');
    assert.deepEqual(server.frames.map(frameOf), [
      { action: 'set_interface', payload: { name: 'eth1' } },
      { action: 'set_interface', payload: { name: 'eth0' } },
    ]);
    // Still the interface the program last announced.
    assert.equal(await selector.textContent(), 'eth010.20.0.5▾');

    await selector.click();
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('listbox').count(), 0);
    await page.close();
  });

  it('the share dialog encodes the page origin and copy says "Copied!" for 1.5 s', async () => {
    const origin = server.url.replace(/\/$/, '');
    // A browser of its own: the fake clock below holds for every page of a browser's context.
    const own = await launchBrowser();
    await own.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
    try {
      const { page } = await openPage(own, server.url);
      await page.getByRole('button', { name: 'Scan to open on another device' }).click();
      const dialog = page.getByRole('dialog', { name: 'Open on another device' });
      await dialog.waitFor();

      const svg = dialog.getByTestId('share-qr').locator('svg');
      assert.equal(await svg.getAttribute('width'), '220');
      assert.deepEqual(decodeQrSvg(await svg.evaluate((el) => el.outerHTML)).text, origin);
      await dialog.getByText(origin, { exact: true }).waitFor();

      // On the page's own clock, so the 1500 ms are counted exactly whatever the machine's load.
      await page.clock.install();
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      await dialog.getByRole('button', { name: 'Copy URL' }).click();
      const copied = dialog.getByRole('button', { name: 'Copied' });
      await copied.waitFor();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), origin);
      assert.equal(await copied.getAttribute('title'), 'Copied!');
      await page.clock.runFor(700);
      // A second copy does not stretch the 1500 ms of the first.
      await copied.click();
      await page.clock.runFor(799);
      assert.equal(await copied.count(), 1);
      await page.clock.runFor(1);
      await dialog.getByRole('button', { name: 'Copy URL' }).waitFor({ timeout: 2000 });

      await page.mouse.click(5, 5);
      assert.equal(await dialog.count(), 0, 'the backdrop closes the dialog');
    } finally {
      await own.close();
    }
  });

  it('the documentation opens by itself until it has been closed once', async () => {
    const { page } = await openPage(browser, server.url, { firstVisit: true });
    const dialog = page.getByRole('dialog', { name: 'Documentation' });
    await dialog.waitFor();
    const frame = dialog.locator('iframe[title="Documentation"]');
    assert.equal(await frame.getAttribute('src'), '/update-procedure/manual_update.html');
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), HELP_SEEN), null);

    await dialog.getByRole('button', { name: 'Close' }).click();
    assert.equal(await dialog.count(), 0);
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), HELP_SEEN), '1');

    await page.reload();
    await page.getByRole('button', { name: 'Help / Documentation' }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(await dialog.count(), 0);

    await page.getByRole('button', { name: 'Help / Documentation' }).click();
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    await page.close();
  });

  it('an open dialog blurs the page behind it, not itself, and only while it is open', async () => {
    const { page } = await openPage(browser, server.url);
    const blurs = () => page.evaluate(() => {
      const dialog = document.querySelector('[role="dialog"]');
      const filters = [];
      for (let e = dialog; e; e = e.parentElement) filters.push(getComputedStyle(e).filter);
      return {
        page: getComputedStyle(document.getElementById('root')).filter,
        dialogAndAbove: filters.filter((f) => f !== 'none'),
      };
    });
    for (const [button, name] of [['Help / Documentation', 'Documentation'], ['Scan to open on another device', 'Open on another device']]) {
      await page.getByRole('button', { name: button }).click();
      await page.getByRole('dialog', { name }).waitFor();
      assert.deepEqual(await blurs(), { page: 'blur(4px)', dialogAndAbove: [] }, name);
      await page.keyboard.press('Escape');
      assert.equal(await page.getByRole('dialog', { name }).count(), 0);
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('root')).filter), 'none');
    }
    await page.close();
  });

  it('web links in the documentation open a new page; other links stay in the frame', async () => {
    const { page } = await openPage(browser, server.url);
    await page.getByRole('button', { name: 'Help / Documentation' }).click();
    const frameElement = page.locator('iframe[title="Documentation"]');
    const frame = await (await frameElement.elementHandle()).contentFrame();
    await frame.waitForLoadState('load');
    const addLink = (href) =>
      frame.evaluate((target) => {
        const link = document.createElement('a');
        link.id = 'probe';
        link.href = target;
        link.innerHTML = '<span>probe</span>';
        link.style.cssText = 'position:fixed;top:0;left:0;z-index:2147483647;background:#fff';
        document.body.append(link);
      }, href);

    // Relative: the frame follows it and the new document is watched too.
    await addLink('/help.html#top');
    await frame.locator('#probe span').click();
    await waitFor(() => frame.url().endsWith('/help.html#top'), 5000, 'the frame to follow the relative link');
    await frame.waitForLoadState('load');

    // Scheme in capitals, on this loopback server, so the new page goes nowhere else.
    const external = `HTTP://127.0.0.1:${new URL(server.url).port}/elsewhere`;
    await addLink(external);
    const [opened] = await Promise.all([browser.context.waitForEvent('page'), frame.locator('#probe span').click()]);
    await opened.waitForLoadState('domcontentloaded');
    assert.equal(opened.url(), `${server.url}elsewhere`);
    assert.ok(frame.url().endsWith('/help.html#top'), 'the frame stays where it was');
    assert.equal(await page.getByRole('dialog', { name: 'Documentation' }).count(), 1);
    await opened.close();
    await page.close();
  });

  it('the theme switch toggles dark and names the other theme', async () => {
    const { page } = await openPage(browser, server.url, { storage: { QM_THEME: 'light' } });
    await page.getByRole('button', { name: 'Switch to dark theme' }).click();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    await page.getByRole('button', { name: 'Switch to light theme' }).click();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false);
    await page.close();
  });
});

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor } from './support/server.js';
import { launchBrowser, openPage } from './support/browser.js';
import { converter, frameOf, session } from './support/devices.js';

const PHONE = { width: 390, height: 844 };

// Every strip's box, and the rack's scale as drawn.
function rackGeometry(page) {
  return page.evaluate(() => {
    const rack = document.querySelector('[data-testid="scaled-rack"]');
    const strips = [...rack.querySelectorAll('.channel-strip')].map((strip) => strip.getBoundingClientRect().toJSON());
    return { scale: new DOMMatrix(getComputedStyle(rack).transform).a, strips, width: innerWidth, height: innerHeight };
  });
}

const allVisible = ({ strips, width, height }) =>
  strips.length === 8 && strips.every((s) => s.left >= 0 && s.top >= 0 && s.right <= width + 0.5 && s.bottom <= height + 0.5);

describe('mobile layout', () => {
  let browser;
  let server;
  before(async () => {
    browser = await launchBrowser();
    const devices = [converter('10.0.0.1', 'KV8-a00001'), converter('10.0.0.2', 'KV8-b00002', { online: false })];
    server = await startServer({
      initialEvents: session(devices, { 'KV8-a00001': { 0: 'Kick' }, 'KV8-b00002': { 0: 'Bass' } }),
    });
  });
  after(async () => {
    await server?.close();
    await browser?.close();
  });

  it('shows all eight strips scaled to the phone and re-scales when it turns', async () => {
    const { page } = await openPage(browser, server.url, { viewport: PHONE });
    await page.locator('[data-testid="scaled-rack"] .channel-strip').first().waitFor();
    const portrait = await waitFor(async () => {
      const g = await rackGeometry(page);
      return allVisible(g) && g;
    }, 5000, 'eight strips on the portrait screen');
    assert.ok(portrait.scale < 1, `portrait scale ${portrait.scale}`);

    await page.setViewportSize({ width: PHONE.height, height: PHONE.width });
    const landscape = await waitFor(async () => {
      const g = await rackGeometry(page);
      return g.scale !== portrait.scale && allVisible(g) && g;
    }, 5000, 'eight strips on the landscape screen');
    assert.ok(landscape.scale > portrait.scale, `landscape scale ${landscape.scale}`);
    await page.close();
  });

  it('the device select switches the strips and marks an offline device', async () => {
    const { page } = await openPage(browser, server.url, { viewport: PHONE });
    const select = page.getByRole('combobox', { name: 'Device' });
    const firstLabel = () => page.locator('.channel-strip').first().getByRole('button').first().textContent();
    await waitFor(async () => (await firstLabel()) === 'Kick', 5000, 'the first device');
    assert.deepEqual(await select.locator('option').allTextContents(), ['KV8-A00001 · 10.0.0.1', 'KV8-B00002 · 10.0.0.2 ⚠']);
    assert.equal(await page.getByTestId('connection-icon').getAttribute('title'), 'Live');

    await select.selectOption('10.0.0.2');
    await waitFor(async () => (await firstLabel()) === 'Bass', 5000, 'the second device');
    assert.equal(await page.getByTestId('connection-icon').getAttribute('title'), 'Not broadcasting');
    await page.close();
  });

  it('the menu sends set_interface (also for the active one), switches the theme and closes each time', async () => {
    const { page } = await openPage(browser, server.url, { viewport: PHONE, storage: { QM_THEME: 'light' } });
    const more = page.getByRole('button', { name: 'More' });
    const menu = page.getByRole('menu');
    server.frames.length = 0;
    for (const name of ['eth1', 'eth0']) {
      await more.click();
      assert.equal(await more.getAttribute('aria-expanded'), 'true');
      await menu.getByRole('menuitem').filter({ hasText: name }).click();
      assert.equal(await menu.count(), 0);
    }
    await waitFor(() => server.frames.length === 2, 5000, 'two commands');
    assert.deepEqual(server.frames.map(frameOf), [
      { action: 'set_interface', payload: { name: 'eth1' } },
      { action: 'set_interface', payload: { name: 'eth0' } },
    ]);

    await more.click();
    assert.match(await menu.getByRole('menuitem').filter({ hasText: 'Theme' }).textContent(), /Light$/);
    await menu.getByRole('menuitem').filter({ hasText: 'Theme' }).click();
    assert.equal(await menu.count(), 0);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    await more.click();
    assert.match(await menu.getByRole('menuitem').filter({ hasText: 'Theme' }).textContent(), /Dark$/);
    await page.getByTestId('menu-dismiss').click({ position: { x: 20, y: 600 } });
    assert.equal(await menu.count(), 0);
    await page.close();
  });
});

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor } from './support/server.js';
import { launchBrowser, openPage } from './support/browser.js';
import { converter, session } from './support/devices.js';

const ORDER_KEY = 'qm.deviceOrder.v1';
const named = (letters) => letters.map((letter, i) => converter(`10.0.0.${i + 1}`, `KV8-${letter}00000`));

async function openOverview(browser, devices) {
  const server = await startServer({ initialEvents: session(devices) });
  const { page } = await openPage(browser, server.url);
  await page.getByRole('button', { name: /^Overview/ }).click();
  await page.getByTestId('overview').waitFor();
  return { server, page };
}

const tileAddresses = (page) =>
  page.getByTestId('overview-tile').evaluateAll((tiles) => tiles.map((tile) => tile.dataset.address));

describe('overview', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('pages four tiles at a time and falls back to page 1 when devices vanish', async () => {
    const { server, page } = await openOverview(browser, named(['a', 'b', 'c', 'd', 'e']));
    try {
      const count = page.getByTestId('overview-count');
      assert.equal(await count.textContent(), '5 devices · Page 1 / 2');
      assert.equal((await tileAddresses(page)).length, 4);
      const previous = page.getByRole('button', { name: 'Previous page' });
      const next = page.getByRole('button', { name: 'Next page' });
      assert.equal(await previous.isDisabled(), true);

      await next.click();
      assert.equal(await count.textContent(), '5 devices · Page 2 / 2');
      assert.deepEqual(await tileAddresses(page), ['10.0.0.5']);
      assert.equal(await next.isDisabled(), true);
      const grid = await page.getByTestId('overview-tile').locator('..').boundingBox();
      const tile = await page.getByTestId('overview-tile').boundingBox();
      assert.ok(tile.x - grid.x < 20 && tile.y - grid.y < 20 && tile.width < grid.width / 2, 'the tile sits in the top left cell');

      // In fullscreen the header goes, the pager stays, and Esc comes back.
      await page.getByTitle('Fullscreen this Overview').click();
      await page.getByTitle('Exit fullscreen (Esc)').waitFor();
      assert.equal(await count.count(), 0);
      assert.equal(await page.getByText('Page 2 / 2', { exact: true }).count(), 1);
      await page.keyboard.press('Escape');
      await count.waitFor();

      server.send({ type: 'DeviceOffline', payload: { address: '10.0.0.2' } });
      await waitFor(async () => (await count.textContent()) === '4 devices', 5000, 'page 1 of 4 devices');
      assert.equal(await page.getByRole('button', { name: 'Next page' }).count(), 0);
      assert.equal((await tileAddresses(page)).length, 4);

      for (const address of ['10.0.0.1', '10.0.0.3', '10.0.0.4', '10.0.0.5']) {
        server.send({ type: 'DeviceOffline', payload: { address } });
      }
      await page.getByText('No devices to display.').waitFor();
      assert.equal(await count.textContent(), '0 devices');
    } finally {
      await server.close();
    }
  });

  it('dragging A onto C of A, B, C, D gives C, B, A, D, kept after a reload and reset from the settings', async () => {
    const { server, page } = await openOverview(browser, named(['a', 'b', 'c', 'd']));
    try {
      assert.deepEqual(await tileAddresses(page), ['10.0.0.1', '10.0.0.2', '10.0.0.3', '10.0.0.4']);
      const tile = (address) => page.locator(`[data-testid="overview-tile"][data-address="${address}"]`);
      const header = (address) => tile(address).getByTitle('Drag to reorder this device');

      await header('10.0.0.1').dragTo(tile('10.0.0.1'));
      assert.deepEqual(await tileAddresses(page), ['10.0.0.1', '10.0.0.2', '10.0.0.3', '10.0.0.4'], 'a drop on itself');

      await header('10.0.0.1').dragTo(tile('10.0.0.3'));
      const swapped = ['10.0.0.3', '10.0.0.2', '10.0.0.1', '10.0.0.4'];
      await waitFor(async () => JSON.stringify(await tileAddresses(page)) === JSON.stringify(swapped), 5000, 'the swap');
      assert.deepEqual(JSON.parse(await page.evaluate((key) => localStorage.getItem(key), ORDER_KEY)), [
        'KV8-c00000',
        'KV8-b00000',
        'KV8-a00000',
        'KV8-d00000',
      ]);
      assert.equal(await tile('10.0.0.1').evaluate((el) => getComputedStyle(el).opacity), '1', 'the drag has ended');

      await page.reload();
      await page.getByRole('button', { name: /^Overview/ }).click();
      await page.getByTestId('overview').waitFor();
      assert.deepEqual(await tileAddresses(page), swapped);

      const settings = page.getByRole('complementary', { name: 'Settings' });
      await settings.getByRole('button', { name: 'Reset order' }).click();
      assert.deepEqual(await tileAddresses(page), ['10.0.0.1', '10.0.0.2', '10.0.0.3', '10.0.0.4']);
      assert.equal(await settings.getByText('Tile order').count(), 0);
      assert.deepEqual(server.frames, []);
    } finally {
      await server.close();
    }
  });

  it('a device without a name gets a tile with no grip that accepts no drop', async () => {
    const devices = [...named(['a', 'b']), { ...converter('10.0.0.9', 'x'), device_name: null }];
    const { server, page } = await openOverview(browser, devices);
    try {
      assert.deepEqual(await tileAddresses(page), ['10.0.0.9', '10.0.0.1', '10.0.0.2']);
      const tile = (address) => page.locator(`[data-testid="overview-tile"][data-address="${address}"]`);
      assert.equal(await tile('10.0.0.9').getByTitle('Drag to reorder this device').count(), 0);
      assert.equal(await tile('10.0.0.1').locator('svg.lucide-grip-vertical').count(), 1);
      assert.equal(await tile('10.0.0.9').locator('svg.lucide-grip-vertical').count(), 0);
      await tile('10.0.0.1').getByTitle('Drag to reorder this device').dragTo(tile('10.0.0.9'));
      assert.deepEqual(await tileAddresses(page), ['10.0.0.9', '10.0.0.1', '10.0.0.2']);
      assert.equal(await page.evaluate((key) => localStorage.getItem(key), ORDER_KEY), '[]');
    } finally {
      await server.close();
    }
  });
});

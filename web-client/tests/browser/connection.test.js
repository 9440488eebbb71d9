import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadFixture, startServer, waitFor } from './support/server.js';
import { launchBrowser, openPage } from './support/browser.js';

const loggerLines = (lines) => lines.filter((line) => typeof line.args[0] === 'string' && line.args[0].startsWith('%c'));
const lineWith = (lines, message) => loggerLines(lines).filter((line) => line.args[5] === message);

describe('backend connection', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('sends commands as exactly {"action","payload"} text frames to /ws of its own host', async () => {
    const server = await startServer({ initialEvents: await loadFixture('initial-devices') });
    try {
      const { page, consoleLines } = await openPage(browser, server.url, { storage: { QM_LOG_LEVEL: 'debug' } });
      const selector = page.locator('button[aria-haspopup="listbox"]');
      await waitFor(async () => (await selector.textContent()).startsWith('eth0'), 5000, 'active interface');
      await selector.click();
      await page.getByRole('option').filter({ hasText: 'eth1' }).click();
      await waitFor(() => server.frames.length >= 1, 5000, 'a frame from the page');
      assert.deepEqual(server.frames, ['{"action":"set_interface","payload":{"name":"eth1"}}']);

      const lines = await consoleLines();
      const [attempt] = lineWith(lines, 'Reconnecting…');
      assert.deepEqual(attempt.args[6], { url: `${server.url.replace('http', 'ws')}ws`, attempt: 1, delay: 2000 });
      const [connected] = lineWith(lines, 'Connected');
      assert.equal(connected.type, 'log');
      assert.deepEqual({ ...connected.args[6], url: undefined }, { url: undefined, attempt: 1, previousDelay: 2000 });
      const [sending] = lineWith(lines, 'Sending command');
      assert.equal(sending.type, 'debug');
      assert.deepEqual(sending.args[6], { action: 'set_interface', payload: { name: 'eth1' } });
    } finally {
      await server.close();
    }
  });

  it('drops a frame that is not JSON, logs parse_failed and keeps the connection and state', async () => {
    const server = await startServer({ initialEvents: await loadFixture('initial-devices') });
    try {
      const { page, consoleLines } = await openPage(browser, server.url);
      const placeholder = page.locator('[data-testid="device-panel"] h2');
      await placeholder.waitFor();
      const before = await placeholder.textContent();
      const garbage = `not json ${'x'.repeat(300)}`;
      server.send(garbage);
      await waitFor(async () => lineWith(await consoleLines(), 'Error').length > 0, 5000, 'the parse error');
      assert.equal(await placeholder.textContent(), before);

      const [error] = lineWith(await consoleLines(), 'Error');
      assert.equal(error.type, 'error');
      assert.equal(error.args[6].reason, 'parse_failed');
      assert.equal(error.args[6].raw, garbage.slice(0, 200));
      assert.equal(typeof error.args[6].error, 'string');

      // The same socket still delivers events.
      server.send({ type: 'DeviceOffline', payload: { address: '10.20.0.40' } });
      await waitFor(async () => (await placeholder.textContent()) === 'KV8-B2C3D4', 5000, 'next device');
      assert.equal(server.attempts.length, 1);
    } finally {
      await server.close();
    }
  });

  it('shows names as text, never as markup', async () => {
    const server = await startServer({ initialEvents: await loadFixture('initial-devices') });
    try {
      const { page } = await openPage(browser, server.url);
      const placeholder = page.locator('[data-testid="device-panel"] h2');
      await placeholder.waitFor();
      assert.equal(await placeholder.textContent(), '<img src=x onerror=window.__injected=1>KV8-A1B2C3');
      assert.equal(await page.locator('#root img').count(), 0);
      assert.equal(await page.evaluate(() => window.__injected), undefined);
    } finally {
      await server.close();
    }
  });

  it('reconnects 2000 ms after an open connection closes, counting attempts from 1 again', async () => {
    const server = await startServer({ initialEvents: await loadFixture('initial-scanning') });
    try {
      const { page, consoleLines } = await openPage(browser, server.url);
      await page.getByText('Scanning for devices…').waitFor();
      const closedAt = Date.now();
      for (const ws of server.sockets) ws.terminate();
      await waitFor(() => server.attempts.length === 2, 6000, 'the second attempt');
      const wait = server.attempts[1] - closedAt;
      assert.ok(wait >= 1900 && wait < 2900, `reconnected after ${wait} ms`);
      await waitFor(async () => lineWith(await consoleLines(), 'Connected').length === 2, 5000, 'reconnection');
      const attempts = lineWith(await consoleLines(), 'Reconnecting…').map((line) => line.args[6].attempt);
      assert.deepEqual(attempts, [1, 1]);
    } finally {
      await server.close();
    }
  });

  it('QM_LOG_LEVEL "off" silences every logger line', async () => {
    const server = await startServer({ initialEvents: await loadFixture('initial-devices') });
    try {
      const { page, consoleLines } = await openPage(browser, server.url, { storage: { QM_LOG_LEVEL: 'off' } });
      const placeholder = page.locator('[data-testid="device-panel"] h2');
      await placeholder.waitFor();
      server.send('not json');
      server.send({ type: 'Bogus', payload: null });
      server.send({ type: 'DeviceOffline', payload: { address: '10.20.0.40' } });
      await waitFor(async () => (await placeholder.textContent()) === 'KV8-B2C3D4', 5000, 'next device');
      assert.deepEqual((await consoleLines()).map((l) => l.text), []);

      await page.evaluate(() => window.qmlog.help());
      await waitFor(async () => (await consoleLines()).length === 1, 5000, 'the help text');
      const [help] = await consoleLines();
      assert.match(help.args[0], /VE Zirezuzira — Frontend Logger/);
    } finally {
      await server.close();
    }
  });
});

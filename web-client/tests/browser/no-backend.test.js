import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor } from './support/server.js';
import { launchBrowser, openPage } from './support/browser.js';

describe('without a backend', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('retries after 2000, 3000 and 4500 ms, drops the splash after 5 s and says it is connecting', async () => {
    const server = await startServer({ backend: false });
    try {
      const { page, marks, consoleLines } = await openPage(browser, server.url);
      await waitFor(() => server.attempts.length >= 4, 30000, 'four connection attempts');
      // The waits the page asked for, as it logs them; on a busy machine its timers may fire
      // late, never early.
      const logged = async () => (await consoleLines()).filter((line) => line.args[5] === 'Reconnecting…').map((line) => line.args[6]);
      const attempts = await waitFor(async () => {
        const lines = await logged();
        return lines.length >= 4 && lines;
      }, 5000, 'four attempts logged');
      assert.deepEqual(attempts.slice(0, 4).map((a) => a.delay), [2000, 3000, 4500, 6750]);
      const gaps = server.attempts.slice(1, 4).map((t, i) => t - server.attempts[i]);
      for (const [gap, expected] of gaps.map((g, i) => [g, [2000, 3000, 4500][i]])) {
        assert.ok(gap >= expected - 50, `gaps ${gaps.join(', ')} ms`);
      }

      const m = await marks();
      // The first attempt is made as the client mounts, just before the splash timer starts.
      const sinceMount = m.hidden - m.created[0];
      // Lower bounds only: a busy machine delays timers, which is no fault of the page.
      assert.ok(sinceMount >= 4990, `hidden ${sinceMount} ms after mounting`);
      assert.ok(m.removed - m.hidden >= 340, `removed ${m.removed - m.hidden} ms later`);
      assert.equal(await page.locator('#splash').count(), 0);
      await page.getByText('Connecting to backend…').waitFor();
      assert.ok(await page.getByText("The monitoring service isn't reachable. Make sure the VE Zirezuzira app is running.").isVisible());
    } finally {
      await server.close();
    }
  });
});

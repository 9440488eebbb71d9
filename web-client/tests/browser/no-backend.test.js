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
      const { page, marks } = await openPage(browser, server.url);
      await waitFor(() => server.attempts.length >= 4, 15000, 'four connection attempts');
      const gaps = server.attempts.slice(1, 4).map((t, i) => t - server.attempts[i]);
      for (const [gap, expected] of gaps.map((g, i) => [g, [2000, 3000, 4500][i]])) {
        assert.ok(gap >= expected - 50 && gap < expected + 700, `gaps ${gaps.join(', ')} ms`);
      }

      const m = await marks();
      // The first attempt is made as the client mounts, just before the splash timer starts.
      const sinceMount = m.hidden - m.created[0];
      assert.ok(sinceMount >= 4990 && sinceMount < 6000, `hidden ${sinceMount} ms after mounting`);
      assert.ok(m.removed - m.hidden >= 340 && m.removed - m.hidden < 1000, `removed ${m.removed - m.hidden} ms later`);
      assert.equal(await page.locator('#splash').count(), 0);
      await page.getByText('Connecting to backend…').waitFor();
      assert.ok(await page.getByText("The monitoring service isn't reachable. Make sure the VE Zirezuzira app is running.").isVisible());
    } finally {
      await server.close();
    }
  });
});

// Takes screenshots of the splash and the empty state in both themes, for a person to look at.
// Usage: node tests/browser/screenshots.mjs <output folder>
import fs from 'node:fs';
import path from 'node:path';
import { loadFixture, startServer, waitFor } from './support/server.js';
import { launchBrowser } from './support/browser.js';

const outDir = path.resolve(process.argv[2] ?? 'screens');
fs.mkdirSync(outDir, { recursive: true });

const browser = await launchBrowser();
const noBackend = await startServer({ backend: false });
const scanning = await startServer({ initialEvents: await loadFixture('initial-scanning') });
const noInterface = await startServer({ initialEvents: await loadFixture('initial-no-interface') });
try {
  for (const theme of ['light', 'dark']) {
    const shot = async (server, name, ready) => {
      const page = await browser.context.newPage();
      await page.setViewportSize({ width: 1400, height: 800 });
      await page.addInitScript(([value]) => window.localStorage.setItem('QM_THEME', value), [theme]);
      await page.goto(server.url);
      await page.evaluate(() => document.fonts.ready);
      await ready(page);
      const file = path.join(outDir, `${name}-${theme}.png`);
      await page.screenshot({ path: file });
      console.log(file);
      await page.close();
    };
    const splashGone = (page) => waitFor(async () => (await page.locator('#splash').count()) === 0, 8000, 'splash');
    await shot(noBackend, 'splash', (page) => page.locator('#splash').waitFor());
    await shot(scanning, 'empty-scanning', splashGone);
    await shot(noInterface, 'empty-interface', splashGone);
    await shot(noBackend, 'empty-connecting', splashGone);
  }
} finally {
  await Promise.all([noBackend.close(), scanning.close(), noInterface.close()]);
  await browser.close();
}

// Takes full-page screenshots of the documentation pages in both themes, wide and narrow, for a
// person to look at. Usage: node tests/browser/docs-screenshots.mjs <output folder>
import fs from 'node:fs';
import path from 'node:path';
import { startServer } from './support/server.js';
import { launchBrowser } from './support/browser.js';

const outDir = path.resolve(process.argv[2] ?? 'screens');
fs.mkdirSync(outDir, { recursive: true });

const PAGES = [
  ['manual-update', 'update-procedure/manual_update.html'],
  ['troubleshooting', 'update-procedure/troubleshooting.html'],
  ['help', 'help.html'],
];

const browser = await launchBrowser();
const server = await startServer({ backend: false });
try {
  for (const theme of ['light', 'dark']) {
    for (const width of [1280, 600]) {
      for (const [name, url] of PAGES) {
        const page = await browser.context.newPage();
        await page.setViewportSize({ width, height: 900 });
        // help.html follows the system preference only; the others read the stored theme.
        await page.emulateMedia({ colorScheme: theme });
        await page.addInitScript(([value]) => window.localStorage.setItem('QM_THEME', value), [theme]);
        await page.goto(server.url + url);
        await page.evaluate(() => document.fonts.ready);
        if (name === 'troubleshooting') await page.click('.issue-row[data-id="5"]');
        await page.waitForFunction(() => [...document.images].every((img) => img.complete));
        const file = path.join(outDir, `${name}-${theme}-${width}.png`);
        await page.screenshot({ path: file, fullPage: true });
        console.log(file);
        await page.close();
      }
    }
  }
  // The troubleshooting page as printed: every issue's panel one after another.
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 800, height: 900 });
  await page.goto(server.url + 'update-procedure/troubleshooting.html');
  await page.emulateMedia({ media: 'print' });
  const file = path.join(outDir, 'troubleshooting-print.png');
  await page.screenshot({ path: file, fullPage: true });
  console.log(file);
  await page.close();
} finally {
  await server.close();
  await browser.close();
}

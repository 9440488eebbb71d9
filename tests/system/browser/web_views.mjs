// Drives the real program's web client in chromium: a desktop page changes the device settings
// and a channel name, a phone-sized page open at the same time switches a channel, and each page
// must show what the other did. Prints one JSON line with the values it asked for.
// Usage: node web_views.mjs <page url> <device address>
import { launchBrowser, openPage } from '../../../web-client/tests/browser/support/browser.js';
import { waitFor } from '../../../web-client/tests/browser/support/server.js';

const [url, address] = process.argv.slice(2);
// Every wait and action of the pages. On a fully loaded machine, with other browsers running,
// a click has waited more than 30 s for the page's next frame; the test is about what the pages
// show, not how fast.
const TIMEOUT = 90000;

const browser = await launchBrowser();
const pages = [];
try {
  const { page: desktop } = await openPage(browser, url, { viewport: { width: 1440, height: 900 } });
  const { page: phone } = await openPage(browser, url, { viewport: { width: 390, height: 844 } });
  pages.push(['desktop', desktop], ['phone', phone]);
  desktop.setDefaultTimeout(TIMEOUT);
  phone.setDefaultTimeout(TIMEOUT);
  const panel = desktop.getByRole('complementary', { name: 'Settings' });
  await panel.getByText(address, { exact: true }).waitFor({ timeout: TIMEOUT });
  const rates = panel.getByRole('group', { name: 'Sample rate' });
  const activeRate = () => rates.locator('.is-active').textContent();
  const until = (check, what) => waitFor(check, TIMEOUT, what);

  await rates.getByRole('button', { name: '96k' }).click();
  await until(async () => (await activeRate()) === '96k', 'sample rate 96k');

  const led = panel.getByRole('slider', { name: 'LED intensity' });
  const ledBefore = Number(await led.inputValue());
  await led.focus();
  await desktop.keyboard.press(ledBefore >= 100 ? 'ArrowLeft' : 'ArrowRight');
  const ledAsked = ledBefore >= 100 ? ledBefore - 10 : ledBefore + 10;
  await until(async () => Number(await led.inputValue()) === ledAsked, `LED ${ledAsked}`);

  await panel.getByRole('button', { name: 'Lock gain pots' }).click();
  await panel.getByRole('button', { name: 'Unlock gain pots' }).waitFor({ timeout: TIMEOUT });

  await panel.getByRole('button', { name: '24 dB', exact: true }).click();
  await until(async () => (await panel.locator('button.is-active', { hasText: '24 dB' }).count()) === 1, 'range 24 dB');
  const yellow = panel.getByRole('slider', { name: 'Yellow threshold' });
  const yellowBefore = Number(await yellow.getAttribute('aria-valuenow'));
  await yellow.focus();
  await desktop.keyboard.press('ArrowLeft');
  const yellowAsked = yellowBefore - 1;
  await until(async () => Number(await yellow.getAttribute('aria-valuenow')) === yellowAsked, `yellow ${yellowAsked}`);

  // The two pages in step: a name typed on the desktop labels the phone's strip, and a switch
  // pressed on the phone lights on the desktop.
  const rename = panel.getByLabel('Rename CH 01');
  await rename.fill('Vox1');
  await rename.press('Enter');
  const phoneStrip = (i) => phone.locator('.channel-strip').nth(i);
  await until(async () => (await phoneStrip(0).getByRole('button').first().textContent()) === 'Vox1', 'the name on the phone');

  await phoneStrip(1).getByRole('button', { name: '48V' }).click();
  const desktopPhantom = desktop.locator('.channel-strip').nth(1).getByRole('button', { name: '48V' });
  await until(async () => (await desktopPhantom.getAttribute('class')).includes('is-active'), '48 V on the desktop');

  console.log(JSON.stringify({ fs: 1, led: ledAsked, pot_lock: true, range: 24 * 256, yellow: yellowAsked * 256 }));
} catch (error) {
  // What each page showed when a wait ran out, for the test's report.
  for (const [name, page] of pages) {
    // A page that no longer answers must not hold the report back.
    const unanswered = new Promise((resolve) => setTimeout(resolve, 10000, 'no answer within 10 s'));
    const seen = await Promise.race([
      page.evaluate(() => ({ hidden: document.hidden, text: document.body.innerText.slice(0, 600) })),
      unanswered,
    ]).catch((e) => `not readable: ${e.message}`);
    console.error(`${name} page:`, JSON.stringify(seen));
  }
  throw error;
} finally {
  await browser.close();
}

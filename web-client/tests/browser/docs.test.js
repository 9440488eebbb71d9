import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { startServer } from './support/server.js';
import { launchBrowser } from './support/browser.js';
import { inlineScripts } from '../../scripts/check-dist.mjs';

const TROUBLESHOOTING = 'update-procedure/troubleshooting.html';
const GUIDE = 'update-procedure/manual_update.html';

const PICTURES = {
  'screen-dante-controller.png': [1386, 893],
  'screen-library-download.png': [1202, 932],
  'screen-updates-available.png': [1237, 944],
  'screen-update-now.png': [1202, 932],
  'screen-reboot-required.png': [1202, 932],
  'screen-verify-status.png': [836, 953],
  'screen-firmware-1.png': [1383, 361],
  'screen-firmware-2.png': [1389, 371],
  'icon-wifi.png': [215, 90],
};

// What the issue browser shows: which panels are displayed, where, and how the rows are marked.
function issueBrowserState() {
  const shown = (el) => getComputedStyle(el).display !== 'none';
  const rows = [...document.querySelectorAll('.issue-row')];
  const panels = rows.map((row) => document.getElementById(row.getAttribute('aria-controls')));
  const open = panels.filter(shown);
  const openIndex = panels.indexOf(open[0]);
  const rowBox = rows[openIndex]?.getBoundingClientRect();
  const panelBox = open[0]?.getBoundingClientRect();
  return {
    open: open.map((panel) => panel.id),
    active: rows.filter((row) => row.classList.contains('active')).map((row) => row.dataset.id),
    expanded: rows.filter((row) => row.getAttribute('aria-expanded') === 'true').map((row) => row.dataset.id),
    ids: rows.map((row) => row.dataset.id).join(),
    panelBesideList: panelBox && rowBox ? panelBox.left >= rowBox.right - 1 : null,
    panelUnderRow:
      panelBox && rowBox
        ? Math.abs(panelBox.top - rowBox.bottom) <= 1 && (rows[openIndex + 1]?.getBoundingClientRect().top ?? Infinity) >= panelBox.bottom - 1
        : null,
    labelShown: shown(document.querySelector('.issues-label')),
    chevronShown: shown(rows[0].querySelector('.chevron')),
    headingShown: open[0] ? shown(open[0].querySelector('h2')) && shown(open[0].querySelector('.issue-tag')) : null,
    dark: document.documentElement.classList.contains('dark'),
    background: getComputedStyle(document.body).backgroundColor,
  };
}

describe('documentation pages', () => {
  let browser;
  let server;
  before(async () => {
    browser = await launchBrowser();
    server = await startServer({ backend: false });
  });
  after(async () => {
    await server?.close();
    await browser?.close();
  });

  async function open(url, { width = 1280, theme, colorScheme = 'light', beforeLoad } = {}) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width, height: 900 });
    await page.emulateMedia({ colorScheme });
    if (theme) await page.addInitScript(([value]) => window.localStorage.setItem('QM_THEME', value), [theme]);
    if (beforeLoad) await beforeLoad(page);
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    await page.goto(server.url + url);
    return { page, errors };
  }

  it('selects one issue at a time: master-detail when wide, an accordion at 680 px and below', async () => {
    const cases = [
      [1280, 'light', false],
      [1280, 'dark', false],
      [681, 'light', false],
      [680, 'dark', true],
      [600, 'light', true],
      [600, 'dark', true],
    ];
    for (const [width, theme, accordion] of cases) {
      const { page, errors } = await open(TROUBLESHOOTING, { width, theme });
      try {
        const label = `${width} px ${theme}`;
        const atLoad = await page.evaluate(issueBrowserState);
        assert.equal(atLoad.ids, '1,2,3,4,5,6,7,8,9', label);
        assert.deepEqual([atLoad.open, atLoad.active, atLoad.expanded], [['panel-1'], ['1'], ['1']], label);
        assert.equal(atLoad.dark, theme === 'dark', label);
        assert.equal(atLoad.background, theme === 'dark' ? 'rgb(26, 28, 32)' : 'rgb(232, 233, 236)', label);

        await page.click('.issue-row[data-id="5"]');
        await page.click('.issue-row[data-id="5"]');
        // The panel slides in from 4 px lower; measure where it comes to rest.
        await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState === 'finished'));
        const state = await page.evaluate(issueBrowserState);
        assert.deepEqual([state.open, state.active, state.expanded], [['panel-5'], ['5'], ['5']], label);
        assert.equal(state.panelBesideList, !accordion, label);
        assert.equal(state.panelUnderRow, accordion, label);
        assert.equal(state.labelShown, !accordion, label);
        assert.equal(state.chevronShown, accordion, label);
        assert.equal(state.headingShown, !accordion, label);
        assert.deepEqual(errors, [], label);
      } finally {
        await page.close();
      }
    }
  });

  it('prints every issue panel, without header, footer and theme button', async () => {
    const { page } = await open(TROUBLESHOOTING, { width: 600 });
    try {
      await page.click('.issue-row[data-id="5"]');
      await page.emulateMedia({ media: 'print' });
      const printed = await page.evaluate(() => {
        const shown = (el) => getComputedStyle(el).display !== 'none';
        return {
          panels: [...document.querySelectorAll('[id^="panel-"]')].filter(shown).map((panel) => panel.id),
          headings: [...document.querySelectorAll('[id^="panel-"] h2')].filter(shown).length,
          chrome: ['.site-header', '.site-footer', '#themeToggle'].filter((s) => shown(document.querySelector(s))),
          background: getComputedStyle(document.body).backgroundColor,
        };
      });
      assert.deepEqual(printed.panels, Array.from({ length: 9 }, (_, i) => `panel-${i + 1}`));
      assert.equal(printed.headings, 9);
      assert.deepEqual(printed.chrome, []);
      assert.equal(printed.background, 'rgb(255, 255, 255)');
    } finally {
      await page.close();
    }
  });

  it('loads every picture of the installation guide at its size', async () => {
    for (const width of [1280, 600]) {
      const { page } = await open(GUIDE, { width });
      try {
        await page.waitForFunction(() => [...document.images].every((img) => img.complete));
        const images = await page.evaluate(() =>
          [...document.images].map((img) => [img.getAttribute('src'), img.naturalWidth, img.naturalHeight, img.getBoundingClientRect().width]),
        );
        const expected = Object.entries(PICTURES).map(([file, size]) => [`assets/${file}`, ...size]);
        assert.deepEqual(images.map((image) => image.slice(0, 3)).sort(), expected.sort(), `${width} px`);
        // The screenshots fill their figure; the switch stands inline in the text.
        const inline = images.find(([src]) => src.endsWith('icon-wifi.png'));
        assert.ok(inline[3] < 100, `inline picture ${inline[3]} px wide`);
        for (const [src, , , shownWidth] of images.filter(([src]) => !src.endsWith('icon-wifi.png'))) {
          assert.ok(shownWidth > width - 100 || shownWidth > 800, `${src} shown ${shownWidth} px wide at ${width} px`);
        }
      } finally {
        await page.close();
      }
    }
  });

  it('the theme button switches, stores and recolours; without storage the page starts light and still switches', async () => {
    for (const url of [GUIDE, TROUBLESHOOTING]) {
      const { page } = await open(url, { theme: 'light', colorScheme: 'dark' });
      try {
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false, url);
        await page.click('#themeToggle');
        assert.deepEqual(
          await page.evaluate(() => [
            document.documentElement.classList.contains('dark'),
            localStorage.getItem('QM_THEME'),
            document.querySelector('meta[name="theme-color"]').content,
          ]),
          [true, 'dark', '#1a1c20'],
          url,
        );
        await page.click('#themeToggle');
        assert.deepEqual(
          await page.evaluate(() => [localStorage.getItem('QM_THEME'), document.querySelector('meta[name="theme-color"]').content]),
          ['light', '#E8E9EC'],
          url,
        );
      } finally {
        await page.close();
      }
    }

    const blockStorage = (page) =>
      page.addInitScript(() => {
        Object.defineProperty(window, 'localStorage', {
          get() {
            throw new Error('storage disabled');
          },
        });
      });
    const { page, errors } = await open(TROUBLESHOOTING, { colorScheme: 'dark', beforeLoad: blockStorage });
    try {
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false);
      await page.click('#themeToggle');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  it('falls back to the system preference for an unknown stored theme; help.html follows only the system', async () => {
    for (const [stored, colorScheme, dark] of [['Dark', 'dark', true], ['Dark', 'light', false], [undefined, 'dark', true]]) {
      const { page } = await open(GUIDE, { theme: stored, colorScheme });
      try {
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), dark, `${stored} ${colorScheme}`);
      } finally {
        await page.close();
      }
    }
    for (const [stored, colorScheme, background] of [['dark', 'light', 'rgb(255, 255, 255)'], ['light', 'dark', 'rgb(17, 18, 20)']]) {
      const { page } = await open('help.html', { theme: stored, colorScheme });
      try {
        assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), background);
      } finally {
        await page.close();
      }
    }
  });

  it('a theme set in the client shows in a framed page; a change in the frame is stored but leaves the client as it is', async () => {
    // No init script for the theme here: it would run again in the frame.
    const { page } = await open('', { colorScheme: 'light' });
    try {
      // Once the client has stored its start theme, it switches to dark and stores that, as its
      // theme toggle does.
      await page.waitForFunction(() => localStorage.getItem('QM_THEME') === 'light');
      await page.evaluate(() => {
        localStorage.setItem('QM_THEME', 'dark');
        document.documentElement.classList.add('dark');
      });
      await page.evaluate((src) => {
        const frame = document.createElement('iframe');
        frame.src = src;
        frame.style.cssText = 'position:fixed;left:0;top:0;width:640px;height:700px;z-index:100000';
        document.body.append(frame);
        return new Promise((resolve) => frame.addEventListener('load', resolve));
      }, `/${GUIDE}`);
      const frame = page.frameLocator('iframe');
      assert.equal(await frame.locator('html').evaluate((html) => html.classList.contains('dark')), true);
      // At 640 px the frame gets the narrow header.
      assert.equal(await frame.locator('.brand-sub').evaluate((el) => getComputedStyle(el).display), 'none');

      await frame.locator('#themeToggle').click();
      assert.equal(await page.evaluate(() => localStorage.getItem('QM_THEME')), 'light');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);

      await frame.locator('.tab', { hasText: 'Troubleshooting' }).click();
      await frame.locator('#panel-1').waitFor();
      assert.equal(await frame.locator('html').evaluate((html) => html.classList.contains('dark')), false);
    } finally {
      await page.close();
    }
  });

  it('work under a policy that allows only their own inline scripts by hash and no inline handlers', async () => {
    for (const url of [GUIDE, TROUBLESHOOTING]) {
      const violations = [];
      const { page, errors } = await open(url, {
        theme: 'dark',
        beforeLoad: async (p) => {
          await p.route(`**/${url}`, async (route) => {
            const response = await route.fetch();
            const body = await response.text();
            const hashes = inlineScripts(body).map((text) => `'sha256-${crypto.createHash('sha256').update(text).digest('base64')}'`);
            await route.fulfill({
              response,
              body,
              headers: {
                ...response.headers(),
                'content-security-policy': `default-src 'self'; script-src 'self' ${hashes.join(' ')}; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:`,
              },
            });
          });
          p.on('console', (message) => {
            if (/Content Security Policy/.test(message.text())) violations.push(message.text());
          });
        },
      });
      try {
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true, url);
        await page.click('#themeToggle');
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false, url);
        if (url === TROUBLESHOOTING) {
          await page.click('.issue-row[data-id="7"]');
          assert.deepEqual((await page.evaluate(issueBrowserState)).open, ['panel-7']);
        }
        assert.deepEqual(violations, [], url);
        assert.deepEqual(errors, [], url);
      } finally {
        await page.close();
      }
    }
  });

  it('open external links in a new context without opener and keep links between the pages relative', async () => {
    for (const url of [GUIDE, TROUBLESHOOTING]) {
      const { page } = await open(url);
      try {
        const links = await page.evaluate(() =>
          [...document.querySelectorAll('a[href]')].map((a) => [a.getAttribute('href'), a.target, a.rel]),
        );
        const external = links.filter(([href]) => /^https?:/.test(href));
        assert.ok(external.length >= 2, url);
        for (const [href, target, rel] of external) {
          assert.match(href, /^https:\/\/www\.example\.com\//, url);
          assert.equal(target, '_blank', href);
          assert.match(rel, /noopener/, href);
        }
        const tabs = links.filter(([href]) => /^(manual_update|troubleshooting)\.html$/.test(href)).map(([href]) => href);
        assert.ok(tabs.includes('manual_update.html') && tabs.includes('troubleshooting.html'), url);
        if (url === TROUBLESHOOTING) assert.ok(links.some(([href]) => href === 'mailto:support@example.com'));
      } finally {
        await page.close();
      }
    }
  });
});

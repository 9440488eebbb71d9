import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor } from './support/server.js';
import { launchBrowser, openPage } from './support/browser.js';
import { channel, converter, frameOf, session } from './support/devices.js';

const A = '10.0.0.1';
const B = '10.0.0.2';
const C = '10.0.0.3';
const PHONE = { width: 390, height: 844 };
// The page retries 2 s after losing its connection; the rest is slack for a busy machine.
const RECONNECT_MS = 15000;

const before_ = () => [converter(A, 'KV8-a00001'), converter(B, 'KV8-b00002', { online: false })];
// What the program reports once it is back: A's first channel has phantom power now, B is gone
// and C is new.
const after_ = () => [
  converter(A, 'KV8-a00001', { channels: Array.from({ length: 8 }, (_, i) => channel({ link_id: i, phantom: i === 0 })) }),
  converter(C, 'KV8-c00003'),
];

async function desktopFacts(page) {
  return page.evaluate(() => {
    const header = document.querySelector('[data-testid="device-panel"] header');
    const strips = [...document.querySelectorAll('[data-testid="rack"] .channel-strip')];
    const phantom = strips.map((strip) => [...strip.querySelectorAll('button')].find((b) => b.textContent === '48V'));
    const infoRows = [...document.querySelectorAll('[data-testid="device-info"] > div')];
    return {
      status: header.querySelector('.status-dot + span').textContent,
      headerDotLive: header.querySelector('.status-dot').classList.contains('status-dot-online'),
      list: [...document.querySelectorAll('nav button[data-address]:not([data-address="__overview__"])')].map((entry) => ({
        address: entry.dataset.address,
        live: entry.querySelector('.status-dot').classList.contains('status-dot-online'),
        note: entry.querySelector('.text-qm-amber')?.textContent ?? null,
      })),
      stalledMeters: document.querySelectorAll('[data-testid="rack"] .vu-fill.is-stalled').length,
      phantomLit: phantom[0].classList.contains('is-active'),
      phantomDisabled: phantom.every((b) => b.disabled),
      phantomTitle: phantom[1].title,
      faderDisabled: document.querySelector('[data-testid="rack"] .fader-input').disabled,
      infoStatus: infoRows.find((row) => row.firstChild.textContent === 'Status')?.lastChild.textContent,
      ledDisabled: document.querySelector('input[aria-label="LED intensity"]').disabled,
    };
  });
}

describe('a page whose program has stopped', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('shows no device as live, refuses edits visibly, and takes the real state back on reconnecting', async () => {
    const server = await startServer({ initialEvents: session(before_()) });
    try {
      const { page } = await openPage(browser, server.url);
      await page.locator('[data-testid="rack"] .channel-strip').nth(7).waitFor();
      const live = await desktopFacts(page);
      assert.equal(live.status, 'Live');
      assert.deepEqual(live.list, [
        { address: A, live: true, note: null },
        { address: B, live: false, note: '⚠ Not broadcasting' },
      ]);
      assert.equal(live.stalledMeters, 0);
      assert.equal(live.phantomDisabled, false);

      server.stopBackend();
      const lost = await waitFor(async () => {
        const facts = await desktopFacts(page);
        return facts.status !== 'Live' && facts;
      }, 5000, 'the header to give up "Live"');
      assert.deepEqual(lost, {
        status: 'Reconnecting…',
        headerDotLive: false,
        list: [
          { address: A, live: false, note: '⚠ Reconnecting…' },
          { address: B, live: false, note: '⚠ Reconnecting…' },
        ],
        stalledMeters: 8,
        phantomLit: false,
        phantomDisabled: true,
        phantomTitle: 'Reconnecting…',
        faderDisabled: true,
        infoStatus: 'Reconnecting…',
        ledDisabled: true,
      });

      server.startBackend(session(after_()));
      const back = await waitFor(async () => {
        const facts = await desktopFacts(page);
        return facts.status === 'Live' && facts.list.length === 2 && facts.list[1].address === C && facts;
      }, RECONNECT_MS, 'the state after reconnecting');
      assert.deepEqual(back.list, [
        { address: A, live: true, note: null },
        { address: C, live: true, note: null },
      ]);
      assert.equal(back.stalledMeters, 0);
      assert.equal(back.phantomLit, true);
      assert.equal(back.phantomDisabled, false);

      const sent = server.frames.length;
      await page.locator('[data-testid="rack"] .channel-strip').nth(1).getByRole('button', { name: '48V' }).click();
      const frame = frameOf(await waitFor(() => server.frames[sent], 5000, 'the 48V command'));
      assert.equal(frame.action, 'set_channel');
      assert.deepEqual([frame.payload.address, frame.payload.channel, frame.payload.state.phantom], [A, 1, true]);
    } finally {
      await server.close();
    }
  });

  it('on the phone, the connection icon no longer says "Live"', async () => {
    const server = await startServer({ initialEvents: session(before_()) });
    try {
      const { page } = await openPage(browser, server.url, { viewport: PHONE });
      const icon = page.getByTestId('connection-icon');
      await waitFor(async () => (await icon.getAttribute('title')) === 'Live', 5000, '"Live"');
      server.stopBackend();
      await waitFor(async () => (await icon.getAttribute('title')) === 'Reconnecting…', 5000, '"Reconnecting…"');
      assert.ok(await icon.evaluate((el) => el.classList.contains('text-qm-red')));
      assert.equal(await page.locator('[data-testid="scaled-rack"] .vu-fill.is-stalled').count(), 8);
      server.startBackend();
      await waitFor(async () => (await icon.getAttribute('title')) === 'Live', RECONNECT_MS, '"Live" again');
    } finally {
      await server.close();
    }
  });
});

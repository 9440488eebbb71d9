import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './support/browser.js';
import { openRack } from './support/rack.js';

const STATE_KEYS = ['power', 'pdb', 'phantom', 'pad', 'phase', 'lfcut', 'link_id', 'bypass', 'pot_min_pdb', 'pot_max_pdb'];
const gains = (sent) => sent.map((s) => s.command.payload.state.pdb);

async function centreOf(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

describe('channel strip', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('a fader drag sends at most one whole setting per 50 ms in steps of 128, ending on the final value', async () => {
    const rack = await openRack(browser);
    try {
      const fader = rack.strip(0).locator('input[type=range]');
      const { x, box } = await centreOf(fader);
      await rack.page.mouse.move(x, box.y + box.height * 0.1);
      await rack.page.mouse.down();
      for (let i = 1; i <= 12; i += 1) {
        await rack.page.mouse.move(x, box.y + box.height * (0.1 + i * 0.03));
        await rack.page.clock.runFor(12);
      }
      await rack.page.mouse.up();
      await rack.page.clock.runFor(100);
      const sent = await rack.sent();
      assert.ok(sent.length >= 3, `${sent.length} frames`);
      for (let i = 1; i < sent.length; i += 1) assert.ok(sent[i].at - sent[i - 1].at >= 50, 'one frame per 50 ms');
      for (const { command } of sent) {
        assert.deepEqual(Object.keys(command.payload), ['address', 'channel', 'state']);
        assert.deepEqual(Object.keys(command.payload.state), STATE_KEYS);
        assert.ok(Number.isInteger(command.payload.state.pdb / 128), 'a whole fader step');
      }
      assert.equal(gains(sent).at(-1), Number(await fader.inputValue()));
      assert.deepEqual(sent.at(-1).command.payload, {
        address: '10.20.0.41',
        channel: 0,
        state: { ...sent.at(-1).command.payload.state, power: true, phantom: false, lfcut: 0, link_id: 0, pot_min_pdb: -15360, pot_max_pdb: 1536 },
      });
    } finally {
      await rack.close();
    }
  });

  it('an old gain reported within 250 ms of the echo does not move a released fader', async () => {
    const rack = await openRack(browser);
    try {
      const fader = rack.strip(0).locator('input[type=range]');
      const { x, box } = await centreOf(fader);
      await rack.page.mouse.move(x, box.y + box.height * 0.3);
      await rack.page.mouse.down();
      await rack.page.mouse.move(x, box.y + box.height * 0.4);
      await rack.page.mouse.up();
      await rack.page.clock.runFor(60);
      const final = gains(await rack.sent()).at(-1);
      assert.notEqual(final, 0);
      const [kv8] = rack.devices;
      rack.server.send({ type: 'ChannelUpdate', payload: { address: kv8.address, channel: 0, state: { ...kv8.channels[0], pdb: final } } });
      await rack.page.clock.runFor(20);
      await rack.report(0, { pdb: 0 });
      await rack.page.clock.runFor(200);
      assert.equal(Number(await fader.inputValue()), final);
      // Past the echo hold the program's latest value wins.
      await rack.page.clock.runFor(200);
      assert.equal(Number(await fader.inputValue()), 0);
    } finally {
      await rack.close();
    }
  });

  it('three wheel notches within 20 ms send 128 at once and 384 at the next 50 ms; the page does not scroll', async () => {
    const rack = await openRack(browser);
    try {
      await rack.page.evaluate(() => {
        window.__wheel = [];
        window.addEventListener('wheel', (e) => window.__wheel.push(e.defaultPrevented));
      });
      const { x, y } = await centreOf(rack.strip(0).locator('.fader-wrapper'));
      await rack.page.mouse.move(x, y);
      for (let i = 0; i < 3; i += 1) {
        await rack.page.mouse.wheel(0, -100);
        await rack.page.clock.runFor(10);
      }
      await rack.page.clock.runFor(100);
      assert.deepEqual(gains(await rack.sent()), [128, 384]);
      assert.deepEqual(await rack.page.evaluate(() => window.__wheel), [true, true, true]);
    } finally {
      await rack.close();
    }
  });

  it('a linked strip follows its leader held in the same rack, with its offset, and sends nothing', async () => {
    const rack = await openRack(browser);
    try {
      const [kv8] = rack.devices;
      const follower = { ...kv8.channels[1], link_id: 0, link_offset_pdb: -1536 };
      rack.server.send({ type: 'ChannelUpdate', payload: { address: kv8.address, channel: 1, state: follower } });
      const followerFader = rack.strip(1).locator('input[type=range]');
      await rack.page.waitForFunction((el) => el.disabled, await followerFader.elementHandle());
      assert.equal(await followerFader.getAttribute('title'), 'Linked to CH 1 — gain follows that channel');
      const { x, y } = await centreOf(rack.strip(0).locator('.fader-wrapper'));
      await rack.page.mouse.move(x, y);
      for (let i = 0; i < 6; i += 1) await rack.page.mouse.wheel(0, -100);
      await rack.page.clock.runFor(20);
      const readout = rack.strip(1).locator('[data-readout] span').first();
      assert.equal(await readout.textContent(), '-3.0');
      assert.equal(await rack.strip(0).locator('[data-readout] span').first().textContent(), '+3.0');
      // Released 250 ms after the last notch, held 150 ms, then back to the program's value.
      await rack.page.clock.runFor(350);
      assert.equal(await readout.textContent(), '-3.0');
      const sent = await rack.sent();
      assert.deepEqual(sent.map((s) => [s.command.payload.channel, s.command.payload.state.pdb]), [[0, 128], [0, 768]]);
      await rack.page.clock.runFor(200);
      assert.equal(await readout.textContent(), '-6.0');
    } finally {
      await rack.close();
    }
  });

  it('buttons send the whole setting with one field changed; link and high-pass cycle', async () => {
    const rack = await openRack(browser);
    try {
      await rack.strip(0).getByRole('button', { name: '48V' }).click();
      const [phantom] = await rack.sent();
      assert.equal(
        JSON.stringify(phantom.command),
        '{"action":"set_channel","payload":{"address":"10.20.0.41","channel":0,"state":{"power":true,"pdb":0,' +
          '"phantom":true,"pad":false,"phase":false,"lfcut":0,"link_id":0,"bypass":false,"pot_min_pdb":-15360,"pot_max_pdb":1536}}}',
      );

      await rack.clear();
      const link = rack.strip(2).getByTitle('Link Group — click to cycle through channels (own index = unlinked)');
      const shown = [];
      for (let i = 0; i < 8; i += 1) {
        await link.click();
        shown.push(await link.textContent());
      }
      assert.deepEqual((await rack.sent()).map((s) => s.command.payload.state.link_id), [0, 1, 3, 4, 5, 6, 7, 2]);
      assert.deepEqual(shown, ['1', '2', '4', '5', '6', '7', '8', 'LNK']);

      await rack.clear();
      await rack.report(7, { lfcut: 5 });
      const hpf = rack.strip(7).getByTitle('High-Pass Filter — click to cycle OFF / 60 Hz / 120 Hz');
      await rack.page.waitForFunction((el) => el.classList.contains('is-active'), await hpf.elementHandle());
      assert.equal(await hpf.textContent(), 'HPF');
      await hpf.click();
      assert.deepEqual((await rack.sent()).map((s) => s.command.payload.state.lfcut), [0]);

      // A channel at off reads minus infinity and is sent as off.
      assert.equal(await rack.strip(5).locator('[data-readout] span').first().textContent(), '−∞');
      await rack.clear();
      await rack.strip(5).getByRole('button', { name: '+20dB' }).click();
      assert.equal((await rack.sent())[0].command.payload.state.pdb, -32768);
    } finally {
      await rack.close();
    }
  });

  it('a locked device sends nothing, its wheel scrolls the page, and its clip pad still clears', async () => {
    const rack = await openRack(browser, { storage: { QM_DEVICE_LOCKS_V1: JSON.stringify({ 'KV8-a1b2c3': true }) } });
    try {
      const strip = rack.strip(0);
      assert.equal(await strip.getByRole('button', { name: '48V' }).getAttribute('title'), 'Device locked');
      assert.equal(await strip.getByRole('button', { name: 'Kick' }).getAttribute('title'), 'Device locked — Kick');
      assert.equal(await strip.locator('input[type=range]').getAttribute('class'), 'fader-input is-locked');
      await strip.getByRole('button', { name: '48V' }).click({ force: true });
      await rack.page.evaluate(() => {
        window.__wheel = [];
        window.addEventListener('wheel', (e) => window.__wheel.push(e.defaultPrevented));
      });
      const { x, y } = await centreOf(strip.locator('.fader-wrapper'));
      await rack.page.mouse.move(x, y);
      await rack.page.mouse.wheel(0, -100);
      await rack.page.clock.runFor(300);
      assert.deepEqual(await rack.page.evaluate(() => window.__wheel), [false]);
      assert.deepEqual(await rack.sent(), []);

      const pad = rack.strip(4).locator('.clip-pad');
      assert.equal(await pad.getAttribute('class'), 'clip-pad is-clipping');
      await pad.click();
      assert.equal(await pad.getAttribute('class'), 'clip-pad');
    } finally {
      await rack.close();
    }
  });
});

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, waitFor } from './support/server.js';
import { launchBrowser, openPage } from './support/browser.js';
import { channel, converter, frameOf, session } from './support/devices.js';

const ADDRESS = '10.0.0.1';
const NAME = 'KV8-a00001';

const framesOf = (server) => server.frames.map(frameOf);

async function settingsPage(browser, devices, channelNames) {
  const server = await startServer({ initialEvents: session(devices, channelNames) });
  const { page } = await openPage(browser, server.url);
  const panel = page.getByRole('complementary', { name: 'Settings' });
  await panel.getByText('Device', { exact: true }).waitFor();
  // Raw mouse input would land on the splash while it is still there.
  await waitFor(async () => (await page.locator('#splash').count()) === 0, 8000, 'the splash to go');
  return { server, page, panel };
}

describe('settings panel', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('sample rate: another rate is asked for, the active one only moves with the echo', async () => {
    const { server, page, panel } = await settingsPage(browser, [converter(ADDRESS, NAME)]);
    try {
      const rates = panel.getByRole('group', { name: 'Sample rate' });
      const active = () => rates.locator('.is-active').textContent();
      await rates.getByRole('button', { name: '48k' }).click();
      await rates.getByRole('button', { name: '96k' }).click();
      await waitFor(() => server.frames.length === 1, 5000, 'set_fs');
      assert.deepEqual(framesOf(server), [{ action: 'set_fs', payload: { address: ADDRESS, fs: 1 } }]);
      assert.equal(await active(), '48k');
      assert.equal(await rates.getByRole('button', { name: '96k' }).getAttribute('title'), '96 kHz');

      server.send({ type: 'FsUpdate', payload: { address: ADDRESS, fs: 1 } });
      await waitFor(async () => (await active()) === '96k', 5000, '96k active');
    } finally {
      await server.close();
    }
  });

  it('LED drag: the first value goes at once, the last one at the end of the 50 ms interval', async () => {
    // A browser of its own: the fake clock below holds for every page of a browser's context.
    const own = await launchBrowser();
    const { server, page, panel } = await settingsPage(own, [converter(ADDRESS, NAME)]);
    try {
      await page.evaluate(() => {
        const log = (window.__led = { inputs: [], sends: [] });
        const send = WebSocket.prototype.send;
        WebSocket.prototype.send = function (data) {
          log.sends.push({ at: Date.now(), payload: JSON.parse(data).payload });
          return send.call(this, data);
        };
        document.addEventListener('input', (e) => log.inputs.push({ at: Date.now(), value: Number(e.target.value) }), true);
      });
      const slider = panel.getByRole('slider', { name: 'LED intensity' });
      assert.equal(await slider.getAttribute('title'), '50 % — ←/→ fine-tune');
      // The page's clock stands still during the drag, so the whole drag falls in one interval
      // however slowly the machine moves the mouse.
      await page.clock.install();
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      const box = await slider.boundingBox();
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + 2, y);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width - 2, y, { steps: 8 });
      await page.mouse.up();

      const log = () => page.evaluate(() => window.__led);
      const { inputs, sends } = await log();
      assert.ok(inputs.length > 2, `${inputs.length} input events`);
      assert.equal(inputs.at(-1).value, 100);
      assert.deepEqual(sends.map((s) => s.payload), [{ address: ADDRESS, led: inputs[0].value }]);
      assert.equal(sends[0].at, inputs[0].at, 'the first value is sent with its input event');

      await page.clock.runFor(49);
      assert.equal((await log()).sends.length, 1);
      await page.clock.runFor(1);
      const after = (await log()).sends;
      assert.deepEqual(after.map((s) => s.payload), [
        { address: ADDRESS, led: inputs[0].value },
        { address: ADDRESS, led: 100 },
      ]);
      assert.equal(after[1].at - after[0].at, 50);
      await waitFor(() => server.frames.length === 2, 2000, 'both frames at the server');
    } finally {
      await server.close();
      await own.close();
    }
  });

  it('gain range: clamps, orders the bounds, sends only changes and restores on Escape or bad input', async () => {
    const channels = Array.from({ length: 8 }, (_, i) => channel({ link_id: i, pot_min_pdb: 0, pot_max_pdb: 40 * 256 }));
    const { server, page, panel } = await settingsPage(browser, [converter(ADDRESS, NAME, { channels })]);
    try {
      const row = (i) => panel.getByTestId(`gain-range-${i}`);
      const commit = async (i, which, text, key = 'Enter') => {
        const field = row(i).getByLabel(which, { exact: true });
        await field.click();
        await page.keyboard.type(text);
        await page.keyboard.press(key);
        return field;
      };
      const cases = [
        { ch: 0, which: 'max', text: '70', shows: '60', sends: { min_db: 0, max_db: 60 } },
        { ch: 1, which: 'min', text: '50', shows: '50', sends: { min_db: 40, max_db: 50 } },
        { ch: 2, which: 'max', text: '40', shows: '40', sends: null },
        { ch: 3, which: 'max', text: '12.7', shows: '12', sends: { min_db: 0, max_db: 12 } },
        { ch: 4, which: 'max', text: '-', shows: '40', sends: null },
        { ch: 5, which: 'max', text: '55', key: 'Escape', shows: '40', sends: null },
      ];
      for (const { ch, which, text, key, shows, sends } of cases) {
        const before = server.frames.length;
        const field = await commit(ch, which, text, key);
        await waitFor(async () => (await field.inputValue()) === shows, 2000, `CH ${ch + 1} ${which} shows ${shows}`);
        if (sends) {
          await waitFor(() => server.frames.length === before + 1, 2000, `the range of CH ${ch + 1}`);
          assert.deepEqual(frameOf(server.frames.at(-1)), {
            action: 'set_pot_range',
            payload: { address: ADDRESS, channel: ch, ...sends },
          });
        } else {
          await page.waitForTimeout(100);
          assert.equal(server.frames.length, before, `CH ${ch + 1} sends nothing`);
        }
      }
    } finally {
      await server.close();
    }
  });

  it('pot lock asks for the opposite state and shows it once the program confirms', async () => {
    const { server, panel } = await settingsPage(browser, [converter(ADDRESS, NAME)]);
    try {
      const button = panel.getByRole('button', { name: 'Lock gain pots' });
      assert.equal(await button.getAttribute('title'), 'Lock physical pots');
      await button.click();
      await waitFor(() => server.frames.length === 1, 5000, 'set_pot_lock');
      assert.deepEqual(framesOf(server), [{ action: 'set_pot_lock', payload: { address: ADDRESS, locked: true } }]);
      assert.equal(await button.getAttribute('aria-pressed'), 'false');

      server.send({ type: 'PotLockUpdate', payload: { address: ADDRESS, locked: true } });
      const unlock = panel.getByRole('button', { name: 'Unlock gain pots' });
      await unlock.waitFor();
      assert.equal(await unlock.getAttribute('aria-pressed'), 'true');
      await panel.getByText('Locked', { exact: true }).waitFor();
    } finally {
      await server.close();
    }
  });

  it('channel names: trimmed key by key, sent on leaving, Escape restores the current name', async () => {
    const { server, page, panel } = await settingsPage(browser, [converter(ADDRESS, NAME)], { [NAME]: { 0: 'Kick' } });
    try {
      const second = panel.getByLabel('Rename CH 02');
      await second.click();
      await page.keyboard.type('Vox 1', { delay: 20 });
      assert.equal(await second.inputValue(), 'Vox1');
      await page.keyboard.press('Tab');
      await waitFor(() => server.frames.length === 1, 5000, 'set_channel_name');
      assert.deepEqual(framesOf(server), [
        { action: 'set_channel_name', payload: { device_name: NAME, channel: 1, name: 'Vox1' } },
      ]);

      const first = panel.getByLabel('Rename CH 01');
      assert.equal(await first.inputValue(), 'Kick');
      await first.click();
      await first.fill('Kick drum');
      assert.equal(await first.inputValue(), 'Kick d');
      await page.keyboard.press('Escape');
      assert.equal(await first.inputValue(), 'Kick');
      await page.waitForTimeout(100);
      assert.equal(server.frames.length, 1, 'Escape sends nothing');

      // Reset while editing: the edit is committed first, then the name is cleared.
      await first.click();
      await page.keyboard.type('Bd');
      await panel.getByRole('button', { name: 'Reset CH 01 name' }).click();
      await waitFor(() => server.frames.length === 3, 5000, 'commit and reset');
      assert.deepEqual(framesOf(server).slice(1).map((f) => f.payload.name), ['Bd', null]);
    } finally {
      await server.close();
    }
  });

  it('an alias stays in this browser, survives a reload and is reset to the network name', async () => {
    const { server, page, panel } = await settingsPage(browser, [converter(ADDRESS, NAME)]);
    try {
      const field = panel.getByLabel('Display name override');
      assert.equal(await field.getAttribute('placeholder'), 'KV8-A00001');
      await field.fill('Stage left');
      await page.keyboard.press('Enter');
      await page.reload();
      await waitFor(async () => (await field.inputValue()) === 'Stage left', 5000, 'the alias after reload');
      assert.deepEqual(server.frames, []);

      await panel.getByRole('button', { name: 'reset', exact: true }).first().click();
      assert.equal(await field.inputValue(), '');
      assert.equal(await panel.getByTitle('Reset to network name').count(), 0);
      assert.deepEqual(server.frames, []);
    } finally {
      await server.close();
    }
  });

  it('an offline device disables sample rate, LED and pot lock; ranges, meter and names stay editable', async () => {
    const { server, panel } = await settingsPage(browser, [converter(ADDRESS, NAME, { online: false })]);
    try {
      const rates = panel.getByRole('group', { name: 'Sample rate' }).getByRole('button');
      for (const button of await rates.all()) assert.equal(await button.isDisabled(), true);
      const led = panel.getByRole('slider', { name: 'LED intensity' });
      assert.equal(await led.isDisabled(), true);
      assert.equal(await led.getAttribute('title'), 'Device locked');
      const potLock = panel.getByRole('button', { name: 'Lock gain pots' });
      assert.equal(await potLock.isDisabled(), true);
      assert.equal(await potLock.getAttribute('title'), 'Device locked or not broadcasting');

      assert.equal(await panel.getByTestId('gain-range-0').getByLabel('min', { exact: true }).isDisabled(), false);
      assert.equal(await panel.getByRole('button', { name: '24 dB' }).isDisabled(), false);
      assert.equal(await panel.getByLabel('Rename CH 01').isDisabled(), false);
      assert.equal(await panel.getByText('Not broadcasting', { exact: true }).count(), 1);
    } finally {
      await server.close();
    }
  });
});

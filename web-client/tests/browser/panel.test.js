import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './support/browser.js';
import { openRack } from './support/rack.js';

// The cover and the peak line are scrolled by the level and the peak, in pixels of the track.
// Where they are scroll boxes they live in shadow trees inside the track: the locators reach into
// those, and a layer finds its track through its tree's host.

/** The meter's shown level in percent: what the cover, scrolled up, leaves in view. */
const meterLevel = (strip) =>
  strip.locator('.vu-cover').evaluate((cover) => {
    const track = (cover.getRootNode().host ?? cover).closest('.vu-track');
    return (100 * cover.scrollTop) / track.clientHeight;
  });

/** Where the peak line stands, in percent of the bar, and whether it shows. */
const peakLine = (strip) =>
  strip.locator('.vu-peak-layer').evaluate((layer) => {
    const track = (layer.getRootNode().host ?? layer).closest('.vu-track');
    return { percent: (100 * layer.scrollTop) / track.clientHeight, opacity: layer.style.opacity };
  });

/**
 * Whether the meter's moving layers cover its whole track where they stand now. A window drawn
 * without compositing repaints what a moving layer covers; layers that always span the track
 * keep every meter's repaint one column of the track's height.
 */
const layersSpanTrack = (strip) =>
  strip.locator('.vu-cover, .vu-peak-layer').evaluateAll((layers) => {
    const track = (layers[0].getRootNode().host ?? layers[0]).closest('.vu-track');
    // The layers fill the track inside its border; the rack may be drawn scaled.
    const box = track.getBoundingClientRect();
    const scale = box.width / track.offsetWidth;
    const left = box.left + track.clientLeft * scale;
    const top = box.top + track.clientTop * scale;
    const right = left + track.clientWidth * scale;
    const bottom = top + track.clientHeight * scale;
    const slack = 0.5;
    return layers.map((layer) => {
      const r = layer.getBoundingClientRect();
      return r.left <= left + slack && r.right >= right - slack && r.top <= top + slack && r.bottom >= bottom - slack;
    });
  });

/**
 * How many pixels of the page's area `clip` carry a colour. The track and its border are greys
 * with blue the strongest channel; a pixel with red or green well above its blue shows some of
 * the gradient. The shot is decoded in a blank page, outside the client's content policy.
 */
async function colouredPixels(browser, page, clip) {
  const { data } = await shotPixels(browser, page, clip);
  let count = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (Math.max(data[i], data[i + 1]) > data[i + 2] + 8) count += 1;
  }
  return count;
}

/** The pixels (RGBA) of the page's area `clip`, the shot decoded in a blank page. */
async function shotPixels(browser, page, clip) {
  const png = (await page.screenshot({ clip })).toString('base64');
  const blank = await browser.context.newPage();
  try {
    return await blank.evaluate(async (data) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      return { width: bitmap.width, data: [...context.getImageData(0, 0, bitmap.width, bitmap.height).data] };
    }, png);
  } finally {
    await blank.close();
  }
}

/** From the top of a track's shot: the first row of its bar's colours and of its white peak line. */
function barAndPeak({ width, data }) {
  const x = Math.floor(width / 2);
  let bar = null;
  let peak = null;
  for (let y = 0; y * width * 4 < data.length; y += 1) {
    const [r, g, b] = data.slice((y * width + x) * 4, (y * width + x) * 4 + 3);
    if (peak === null && Math.min(r, g, b) > 200) peak = y;
    if (bar === null && Math.max(r, g) > b + 40) bar = y;
  }
  return { bar, peak };
}

/**
 * Sends a report with every channel at `reading` and lets the page's clock run `wait` ms: by
 * default past the ballistics and the peak lines' hold and fall.
 */
async function settleAt(rack, device, reading, { wait = 4000 } = {}) {
  const firmware = `2.1.${-reading}`;
  const channels = device.channels.map((c) => ({ ...c, meter_peak: reading, meter_hold: reading }));
  rack.server.send({ type: 'DeviceOnline', payload: { ...device, firmware_version: firmware, channels } });
  await rack.page.getByText(`FW ${firmware}`).waitFor();
  await rack.page.clock.runFor(wait);
}

describe('meter, device list and device panel', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('meters: colour bands at the thresholds, 95 % of a step after 300 ms, grey while stalled', async () => {
    const rack = await openRack(browser);
    try {
      const strip = rack.strip(6);
      const background = await strip.locator('.vu-fill').evaluate((el) => el.style.background);
      assert.match(background, /--qm-green\)\) 62\.5%, rgb\(var\(--qm-amber\)\) 62\.5%, .*--qm-amber\)\) 87\.5%, rgb\(var\(--qm-red\)\) 87\.5%/);
      assert.deepEqual(
        await strip.locator('.vu-label').allTextContents(),
        ['0', '-6', '-12', '-18', '-24', '-30', '-36', '-42', '-48'],
      );

      await rack.report(6, { meter_peak: -60 });
      await rack.page.clock.runFor(1000);
      assert.ok((await meterLevel(strip)) < 0.5, 'silent');
      assert.deepEqual(await layersSpanTrack(strip), [true, true], 'the layers span the track when empty');
      await rack.report(6, { meter_peak: 0 });
      await rack.page.clock.runFor(300);
      const level = await meterLevel(strip);
      assert.ok(level > 93 && level < 97, `level ${level} % after 300 ms`);
      assert.deepEqual(await peakLine(strip), { percent: level, opacity: '1' }, 'the peak line follows the rise');
      assert.deepEqual(await layersSpanTrack(strip), [true, true], 'the layers span the track when full');

      // The peak line holds for 1.5 s after the fall, then sinks to the level and goes.
      await rack.report(6, { meter_peak: -60 });
      await rack.page.clock.runFor(1400);
      assert.ok((await peakLine(strip)).percent >= level, 'held');
      assert.ok((await meterLevel(strip)) < 1, 'the bar falls at once');
      await rack.page.clock.runFor(2000);
      assert.equal((await peakLine(strip)).opacity, '0', 'gone once at the bottom');

      await rack.page.locator('nav button[data-address="10.20.0.42"]').click();
      const fill = rack.strip(0).locator('.vu-fill');
      assert.equal(await fill.getAttribute('class'), 'vu-fill is-stalled');
      assert.equal(await fill.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(59, 66, 82)');
    } finally {
      await rack.close();
    }
  });

  it('above its level a meter shows none of its colours, not even along its edges', async () => {
    // The cover hides the gradient above the level. The rack is drawn scaled, at fractions of a
    // pixel: a cover placed on other pixels than the gradient let thin lines of it show along
    // the track's edges, and at rest its lower edge met the gradient's bottom edge.
    for (const theme of ['dark', 'light']) {
      const rack = await openRack(browser, { storage: { QM_THEME: theme } });
      try {
        const [device] = rack.devices;
        // Silent: the whole track is empty. At -42 dBFS the bar fills the lowest eighth.
        for (const [reading, emptyPart] of [[-60, 1], [-42, 0.8]]) {
          await settleAt(rack, device, reading);
          const tracks = rack.page.locator('[data-testid="rack"] .vu-track');
          const coloured = [];
          for (let i = 0; i < (await tracks.count()); i += 1) {
            const box = await tracks.nth(i).boundingBox();
            coloured.push(await colouredPixels(browser, rack.page, { ...box, height: box.height * emptyPart }));
          }
          assert.deepEqual(coloured, coloured.map(() => 0), `${theme}, ${reading} dBFS`);
        }
      } finally {
        await rack.close();
      }
    }
  });

  it('without compositing the meters look as they do with moving layers', async () => {
    // The desktop window on a machine without GPU acceleration moves the cover's edge and the
    // peak line by their positions instead of sliding layers: the same level and peak must show.
    const racks = [await openRack(browser), await openRack(browser, { withoutCompositing: true })];
    try {
      assert.equal(await racks[1].page.locator('.vu-cover.is-painted').count(), await racks[1].page.locator('.vu-cover').count());
      // Rising, the peak line rides on the bar; after the fall to -30 dBFS it is held at -3.
      for (const reading of [-42, -20, -3, -30]) {
        const shots = [];
        for (const rack of racks) {
          // A second: the bar has reached the reading, the peak line's hold is not yet over.
          await settleAt(rack, rack.devices[0], reading, { wait: 1000 });
          const tracks = rack.page.locator('[data-testid="rack"] .vu-track');
          const pixels = [];
          for (let i = 0; i < (await tracks.count()); i += 1) {
            pixels.push(await shotPixels(browser, rack.page, await tracks.nth(i).boundingBox()));
          }
          shots.push(pixels);
        }
        // Down the middle of each track, away from its edges: where the bar begins and where
        // the peak line stands, in pixels from the top. A shown level or peak a pixel apart is
        // one edge anti-aliased on either side of a fraction of a pixel.
        const [layered, painted] = shots.map((pixels) => pixels.map(barAndPeak));
        // The fixture's channel 6 is switched off: its meter shows no bar.
        assert.equal(layered.filter((m) => m.bar !== null && m.peak !== null).length, 7, JSON.stringify(layered));
        layered.forEach((expected, i) => {
          if (expected.bar === null) return;
          const label = `track ${i} at ${reading} dBFS: ${JSON.stringify(painted[i])}, layered ${JSON.stringify(expected)}`;
          assert.ok(Math.abs(painted[i].bar - expected.bar) <= 1, label);
          assert.ok(Math.abs(painted[i].peak - expected.peak) <= 1, label);
        });
      }
    } finally {
      await Promise.all(racks.map((rack) => rack.close()));
    }
  });

  it('an overload lights the clip pad and the list dot; a click on the pad clears both', async () => {
    const rack = await openRack(browser);
    try {
      const pad = rack.strip(0).locator('.clip-pad');
      const dot = rack.page.locator('nav button[data-address="10.20.0.41"] [aria-label="Clip detected"]');
      // Channel 5 latched from the fixture's hold above red; clear it first.
      await rack.strip(4).locator('.clip-pad').click();
      assert.equal(await dot.count(), 0);
      await rack.report(0, { overload: true });
      await dot.waitFor();
      assert.equal(await pad.getAttribute('aria-label'), 'Clear overload indicator');
      await rack.report(0, { overload: false });
      await rack.page.clock.runFor(100);
      assert.equal(await pad.getAttribute('class'), 'clip-pad is-clipping', 'the latch holds');
      await pad.click();
      assert.equal(await pad.getAttribute('title'), 'Overload indicator');
      assert.equal(await dot.count(), 0);
    } finally {
      await rack.close();
    }
  });

  it('lists the devices with counts, models and offline state', async () => {
    const rack = await openRack(browser);
    try {
      const nav = rack.page.locator('nav');
      assert.equal(await nav.locator('h2').textContent(), 'Discovered · 4');
      assert.equal(await nav.locator('button[data-address="__overview__"] span').last().textContent(), 'All 4 devices');
      const lines = (address) => nav.locator(`button[data-address="${address}"] > span`).allTextContents();
      assert.deepEqual(await lines('10.20.0.42'), ['KV8-D4E5F6', 'DU-VU8+ · 10.20.0.42', '⚠ Not broadcasting']);
      assert.equal(
        await nav.locator('button[data-address="10.20.0.42"] > span').last().evaluate((el) => el.className.includes('text-qm-amber')),
        true,
      );
      assert.deepEqual(await lines('10.20.0.44'), ['XYZ-123456', 'Device XYZ · 10.20.0.44']);
      assert.deepEqual(await lines('10.20.0.43'), ['LX4-0F0F0F', 'QM-LX4+ · 10.20.0.43']);

      for (const address of ['10.20.0.42', '10.20.0.43', '10.20.0.44']) {
        rack.server.send({ type: 'DeviceOffline', payload: { address } });
      }
      await nav.locator('button[data-address="10.20.0.44"]').waitFor({ state: 'detached' });
      assert.equal(await nav.locator('button[data-address="__overview__"] span').last().textContent(), 'All 1 device');
    } finally {
      await rack.close();
    }
  });

  it('fullscreen covers the viewport and Escape restores the page', async () => {
    const rack = await openRack(browser);
    try {
      const panel = rack.page.getByTestId('device-panel');
      await rack.page.getByTitle('Fullscreen this device').click();
      assert.deepEqual(await panel.boundingBox(), { x: 0, y: 0, width: 1400, height: 800 });
      assert.equal(await rack.page.evaluate(() => document.body.style.overflow), 'hidden');
      await rack.page.keyboard.press('Escape');
      assert.equal(await panel.getAttribute('data-fullscreen'), 'false');
      assert.equal(await rack.page.evaluate(() => document.body.style.overflow), '');
      await rack.page.getByTitle('Fullscreen this device').waitFor();
    } finally {
      await rack.close();
    }
  });

  it('shows the not-broadcasting hint for an offline DU-VU8+ after 3 s, not at 2.9 s', async () => {
    const rack = await openRack(browser);
    try {
      const hint = rack.page.getByRole('heading', { name: 'Not broadcasting' });
      await rack.page.locator('nav button[data-address="10.20.0.42"]').click();
      await rack.page.clock.runFor(2900);
      assert.equal(await hint.count(), 0);
      await rack.page.clock.runFor(100);
      await hint.waitFor();
      await rack.page.getByRole('button', { name: 'Dismiss' }).click();
      assert.equal(await hint.count(), 0);
      // Another product that is offline gets no hint.
      await rack.page.locator('nav button[data-address="10.20.0.43"]').click();
      rack.server.send({ type: 'DeviceOnline', payload: { ...rack.devices[2], online: false } });
      await rack.page.clock.runFor(4000);
      assert.equal(await hint.count(), 0);
    } finally {
      await rack.close();
    }
  });

  it('replaces the strips with the upgrade notice below firmware 1.8.0', async () => {
    const rack = await openRack(browser);
    try {
      rack.server.send({ type: 'DeviceOnline', payload: { ...rack.devices[0], firmware_version: '1.7.9' } });
      const notice = rack.page.getByTestId('firmware-upgrade-notice');
      await notice.waitFor();
      assert.match(await notice.textContent(), /upgrade the DU-VU8\+ firmware to 1\.8\.0 \(current: 1\.7\.9\)\./);
      assert.equal(await rack.page.locator('.channel-strip').count(), 0);
      rack.server.send({ type: 'DeviceOnline', payload: { ...rack.devices[0], firmware_version: '1.8.0' } });
      await rack.page.locator('.channel-strip').first().waitFor();
    } finally {
      await rack.close();
    }
  });
});

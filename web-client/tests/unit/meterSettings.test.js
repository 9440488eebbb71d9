import { describe, expect, it } from 'vitest';
import { DEFAULT_METER_SETTINGS, meterSettingsOf } from '../../src/components/strip/meterSettings.js';

const withMref = (mref) => ({ monitoring: { mref } });
const db = (value) => (value === undefined ? undefined : value * 256);

describe('meterSettingsOf', () => {
  it('gives the defaults without a device, monitoring or mref array, as a copy', () => {
    for (const device of [null, {}, { monitoring: null }, { monitoring: {} }, withMref('x')]) {
      const settings = meterSettingsOf(device);
      expect(settings).toEqual({ range: 48, yellowDb: -18, redDb: -6 });
      expect(settings).not.toBe(DEFAULT_METER_SETTINGS);
    }
    expect(Object.isFrozen(DEFAULT_METER_SETTINGS)).toBe(true);
  });

  it.each([
    // [yellow, red, range] in dB → [range, yellow, red]
    [[-18, -6, 48], [48, -18, -6]],
    [[-18, -6, 30], [24, -18, -6]],
    [[-18, -6, 42], [36, -18, -6]],
    [[-18, -6, 54], [48, -18, -6]],
    [[-18, -6, 66], [60, -18, -6]],
    [[-18, -6, 90], [72, -18, -6]],
    [[-18, -6, 10], [24, -18, -6]],
    [[-18, -6, undefined], [48, -18, -6]],
    [[-30, -6, 24], [24, -24, -6]],
    [[-70, -6, 72], [72, -60, -6]],
    [[-6, -18, 48], [48, -6, -5]],
    [[0, 0, 48], [48, -1, 0]],
    [[-10, -9.5, 48], [48, -10, -9]],
    [[-10, -9, 48], [48, -10, -9]],
    [[undefined, -3, 48], [48, -18, -3]],
  ])('mref %j dB shows %j', ([yellow, red, range], [wantRange, wantYellow, wantRed]) => {
    expect(meterSettingsOf(withMref([db(yellow), db(red), db(range)]))).toEqual({
      range: wantRange,
      yellowDb: wantYellow,
      redDb: wantRed,
    });
  });

  it('keeps fractional thresholds and treats null and non-finite values as missing', () => {
    expect(meterSettingsOf(withMref([-4660, -1536, 12288])).yellowDb).toBe(-18.203125);
    expect(meterSettingsOf(withMref([null, Number.NaN, Infinity]))).toEqual({ range: 48, yellowDb: -18, redDb: -6 });
  });
});

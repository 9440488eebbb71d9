import { describe, expect, it } from 'vitest';
import { Circle, Cpu, Mic } from 'lucide-react';
import {
  compareVersions,
  displayName,
  formatNetworkName,
  isOverview,
  modelInfo,
  needsFirmwareUpgrade,
} from '../../src/components/device/identity.js';

describe('device identity', () => {
  it('labels products from the table, unknown model words by their text, anything else as Unknown', () => {
    expect(modelInfo('QmKv8p')).toMatchObject({ label: 'DU-VU8+', desc: '8-Channel AD Converter', icon: Mic });
    expect(modelInfo({ Unknown: 'XYZ' })).toMatchObject({ label: 'Device XYZ', desc: 'VELTANO Device', icon: Cpu });
    expect(modelInfo({ Unknown: '' })).toMatchObject({ label: 'Unknown', desc: 'VELTANO Device', icon: Cpu });
    for (const other of [undefined, null, 'QmNope', { Unknown: undefined }, 7]) {
      expect(modelInfo(other)).toMatchObject({ label: 'Unknown', desc: 'VELTANO Device', icon: Circle });
    }
  });

  it.each([
    ['kv8-a1b2c3', 'kv8-A1B2C3'],
    ['kv8-a1-b2', 'kv8-A1-B2'],
    ['plainname', 'plainname'],
    ['', 'DU-VU8+'],
    [undefined, 'DU-VU8+'],
  ])('formats the network name %j as %j', (name, shown) => {
    expect(formatNetworkName(name, 'DU-VU8+')).toBe(shown);
  });

  it('prefers a non-empty alias of the device name; a nameless device never takes one', () => {
    const aliases = { 'kv8-a1b2c3': 'Stage left', '': 'never', 'kv8-000000': '' };
    expect(displayName({ device_name: 'kv8-a1b2c3', product_id: 'QmKv8p' }, aliases)).toBe('Stage left');
    expect(displayName({ device_name: 'kv8-000000', product_id: 'QmKv8p' }, aliases)).toBe('kv8-000000');
    expect(displayName({ product_id: 'QmKv8p' }, aliases)).toBe('DU-VU8+');
    expect(displayName({ product_id: { Unknown: 'ABC' } }, aliases)).toBe('Device ABC');
    expect(displayName(null, aliases)).toBe('');
  });

  it('compares versions number by number over three places', () => {
    expect(compareVersions('1.10.0', '1.8.0')).toBeGreaterThan(0);
    expect(compareVersions('1.8', '1.8.0')).toBe(0);
    expect(compareVersions('1.8.0.9', '1.8.0')).toBe(0);
    expect(compareVersions('1.x.3', '1.0.3')).toBe(0);
    expect(compareVersions('1.7.9', '1.8.0')).toBeLessThan(0);
  });

  it.each([
    ['1.7.9', true],
    ['1.7', true],
    ['1.8.0', false],
    ['1.8', false],
    ['1.10.0', false],
    ['2', false],
    ['', false],
    [undefined, false],
  ])('an 8-channel converter on firmware %j needs an upgrade: %j', (firmware, expected) => {
    expect(needsFirmwareUpgrade({ product_id: 'QmKv8p', firmware_version: firmware })).toBe(expected);
    expect(needsFirmwareUpgrade({ product_id: 'QmLx4p', firmware_version: firmware })).toBe(false);
  });

  it('recognises only the Overview selection value', () => {
    expect(isOverview('__overview__')).toBe(true);
    expect(isOverview('10.0.0.1')).toBe(false);
    expect(isOverview(null)).toBe(false);
  });
});

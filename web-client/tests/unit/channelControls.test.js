import { describe, expect, it } from 'vitest';
import {
  channelSettings,
  followerPosition,
  formatReading,
  gainReading,
  nextLinkTarget,
} from '../../src/components/strip/channelControls.js';

const MIN = -15360;
const MAX = 1536;
const readout = (pdb) => formatReading(gainReading(pdb, MIN, MAX), { signed: true });

describe('channel strip rules', () => {
  it.each([
    [1536, '+6.0'],
    [-3200, '-12.5'],
    [-576, '-2.0'],
    [576, '+2.5'],
    [1000, '+4.0'],
    [0, '0.0'],
    [-32, '0.0'],
    [-15360, '-60.0'],
    [-15400, '-60.0'],
    [-15425, '−∞'],
    [-15488, '−∞'],
    [4000, '+6.0'],
  ])('gain %j reads %j', (pdb, text) => {
    expect(readout(pdb)).toBe(text);
  });

  it('offers as leader only channels that follow nobody, then unlinked', () => {
    const unlinked = Array.from({ length: 8 }, (_, i) => ({ link_id: i }));
    const cycle = [];
    let target = 2;
    for (let i = 0; i < 8; i += 1) cycle.push((target = nextLinkTarget(target, 2, 8, unlinked)));
    expect(cycle).toEqual([0, 1, 3, 4, 5, 6, 7, 2]);
    const zeroFollowsFive = unlinked.map((c, i) => (i === 0 ? { link_id: 5 } : c));
    expect(nextLinkTarget(2, 2, 8, zeroFollowsFive)).toBe(1);
    expect(nextLinkTarget(6, 7, 8, unlinked)).toBe(7);
    expect(nextLinkTarget(0, 1, 8, [{}, {}, {}, {}, {}, {}, {}, {}])).toBe(2);
  });

  it('moves a follower with its held leader, to off below the leader minimum', () => {
    expect(followerPosition(768, MIN, -1536, MIN, MAX)).toBe(-768);
    expect(followerPosition(MIN - 128, MIN, 0, MIN, MAX)).toBe(MIN - 128);
    expect(followerPosition(1536, MIN, 1536, MIN, MAX)).toBe(MAX);
  });

  it('sends a gain below the pot minimum as off', () => {
    const view = { power: true, pdb: 0, phantom: false, pad: false, phase: false, lfcut: 0, link_id: 0, bypass: false, pot_min_pdb: MIN, pot_max_pdb: MAX };
    expect(channelSettings(view, { pdb: MIN - 128 }).pdb).toBe(-32768);
    expect(channelSettings(view, { pdb: MIN }).pdb).toBe(MIN);
  });
});

import { describe, expect, it } from 'vitest';
import { formatLastSeen } from '../../src/components/settings/settingsText.js';

describe('formatLastSeen', () => {
  const now = Date.parse('2026-12-16T12:00:00Z');
  const ago = (ms) => new Date(now - ms).toISOString();
  it.each([
    [null, '—'],
    [ago(4900), 'just now'],
    [ago(5000), '5s ago'],
    [ago(59_000), '59s ago'],
    [ago(61_000), '1m ago'],
    [ago(59 * 60_000 + 59_999), '59m ago'],
    [ago((2 * 60 + 59) * 60_000), '2h ago'],
    [ago(-30_000), 'just now'],
  ])('%s gives %s', (lastSeen, text) => {
    expect(formatLastSeen(lastSeen, now)).toBe(text);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { frontendLogger, helpText, logTime } from '../../src/connection/frontendLogger.js';

let spies;
beforeEach(() => {
  localStorage.clear();
  spies = Object.fromEntries(
    ['log', 'debug', 'warn', 'error'].map((m) => [m, vi.spyOn(console, m).mockImplementation(() => {})]),
  );
});
afterEach(() => vi.restoreAllMocks());

const lines = () => Object.values(spies).flatMap((s) => s.mock.calls);

describe('frontendLogger', () => {
  it('writes the styled line through the console method of its level, data only when present', () => {
    frontendLogger.ws.connected({ url: 'ws://x/ws', attempt: 1 });
    frontendLogger.error('other', 'Broke');
    const [format, ...rest] = spies.log.mock.calls[0];
    expect(format).toMatch(/^%c\d\d:\d\d:\d\d\.\d{3} %cINFO  %c\[ws\]%c$/);
    expect(rest).toEqual([
      'color: #475569', 'color: #4f8cff', 'color: #a78bfa; font-weight: bold', 'color: inherit',
      'Connected', { url: 'ws://x/ws', attempt: 1 },
    ]);
    expect(spies.error.mock.calls[0]).toHaveLength(6);
    expect(spies.error.mock.calls[0][2]).toBe('color: #f87171; font-weight: bold');
    expect(spies.error.mock.calls[0][3]).toBe('color: #94a3b8; font-weight: bold');
  });

  it.each([
    [null, 'debug', false],
    [null, 'info', true],
    ['TRACE', 'debug', false],
    ['trace', 'trace', true],
    ['off', 'error', false],
    ['warn', 'info', false],
  ])('QM_LOG_LEVEL %j lets a %s line through: %s', (level, lineLevel, shown) => {
    if (level !== null) localStorage.setItem('QM_LOG_LEVEL', level);
    frontendLogger[lineLevel]('ws', 'x');
    expect(lines().length).toBe(shown ? 1 : 0);
  });

  it.each([
    ['ws, state', ['ws', 'state']],
    [' , ,', []],
    ['', ['ws', 'state', 'ui']],
    ['state', ['state']],
  ])('QM_LOG_FILTER %j passes %j', (filter, passing) => {
    localStorage.setItem('QM_LOG_FILTER', filter);
    for (const ns of ['ws', 'state', 'ui']) frontendLogger.info(ns, ns);
    expect(spies.log.mock.calls.map((c) => c[5])).toEqual(passing);
  });

  it('help prints whatever the level, with values from the 22nd character', () => {
    localStorage.setItem('QM_LOG_LEVEL', 'off');
    frontendLogger.help();
    const [text, title, body] = spies.log.mock.calls[0];
    expect(title).toBe('color: #4f8cff; font-size: 14px; font-weight: bold');
    expect(body).toBe('color: #94a3b8');
    expect(text).toBe(helpText());
    const rows = text.split('\n');
    expect(rows.slice(0, 3)).toEqual(['', '%cVE Zirezuzira — Frontend Logger', '%c']);
    expect(rows[3]).toBe("  Set log level:     localStorage.setItem('QM_LOG_LEVEL', 'trace')");
    expect(rows[6].indexOf('localStorage')).toBe(21);
    expect(rows[5]).toBe('');
    expect(rows.at(-1)).toBe('');
  });

  it('logTime is a 24-hour clock with milliseconds', () => {
    expect(logTime(new Date(2026, 0, 1, 14, 3, 7, 45))).toBe('14:03:07.045');
    expect(logTime(new Date(2026, 0, 1, 0, 0, 0, 5))).toBe('00:00:00.005');
  });

  it("logTime reads as the British English locale's own 24-hour clock", () => {
    const clock = new Intl.DateTimeFormat('en-GB', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
    for (const [h, m, s, ms] of [[0, 0, 0, 0], [9, 5, 1, 99], [12, 30, 59, 100], [23, 59, 59, 999]]) {
      const date = new Date(2026, 5, 30, h, m, s, ms);
      expect(logTime(date)).toBe(`${clock.format(date)}.${String(ms).padStart(3, '0')}`);
    }
  });

  it('is the page global qmlog', () => {
    expect(window.qmlog).toBe(frontendLogger);
  });
});

import { memo, useEffect, useMemo, useRef } from 'react';
import { DEFAULT_METER_SETTINGS, meterPercent } from './meterSettings.js';

const ATTACK_TAU_MS = 300 / 3;
const RELEASE_TAU_MS = 300 / 3;
const PEAK_HOLD_MS = 1500;
const PEAK_FALL_TAU_MS = 800 / 3;
const PEAK_VISIBLE_PCT = 2;
const TICK_STEP_DB = 6;

const clampPercent = (value) => Math.min(100, Math.max(0, value));

export function meterGradient(range, yellowDb, redDb) {
  const y = meterPercent(yellowDb, range);
  const r = meterPercent(redDb, range);
  return (
    `linear-gradient(to top, rgb(var(--qm-green)) 0%, rgb(var(--qm-green)) ${y}%, ` +
    `rgb(var(--qm-amber)) ${y}%, rgb(var(--qm-amber)) ${r}%, ` +
    `rgb(var(--qm-red)) ${r}%, rgb(var(--qm-red)) 100%)`
  );
}

export function meterTicks(range) {
  const ticks = [];
  for (let db = 0; db >= -range; db -= TICK_STEP_DB) ticks.push({ db, percent: meterPercent(db, range) });
  return ticks;
}

function labelStyle(percent) {
  if (percent >= 100) return { bottom: '100%', transform: 'translateY(100%)' };
  if (percent <= 0) return { bottom: 0 };
  return { bottom: `${percent}%`, transform: 'translateY(50%)' };
}

const EMPTY_FILL = 'inset(100% 0 0 0)';

function VuMeterView({ dbfs, stalled = false, clipping = false, onClearOverload, meterSettings = DEFAULT_METER_SETTINGS }) {
  const { range, yellowDb, redDb } = meterSettings;
  const fill = useRef(null);
  const peakLine = useRef(null);
  // The motion lives outside React: one frame loop writes two elements' styles directly.
  const motion = useRef(null);
  if (motion.current === null) {
    motion.current = { level: 0, peak: 0, peakAt: 0, lastFrame: performance.now(), range };
  }
  motion.current.range = range;

  useEffect(() => {
    const m = motion.current;
    let frame = null;
    const step = () => {
      const now = performance.now();
      const dt = now - m.lastFrame;
      m.lastFrame = now;
      const target = clampPercent(meterPercent(dbfs, m.range));
      const tau = target > m.level ? ATTACK_TAU_MS : RELEASE_TAU_MS;
      m.level += (target - m.level) * (1 - Math.exp(-dt / tau));
      if (m.level > m.peak) {
        m.peak = m.level;
        m.peakAt = now;
      } else if (now - m.peakAt > PEAK_HOLD_MS) {
        m.peak += (m.level - m.peak) * (1 - Math.exp(-dt / PEAK_FALL_TAU_MS));
      }
      if (fill.current) fill.current.style.clipPath = `inset(${100 - m.level}% 0 0 0)`;
      if (peakLine.current) {
        if (m.peak > PEAK_VISIBLE_PCT) {
          peakLine.current.style.bottom = `${m.peak}%`;
          peakLine.current.style.opacity = '1';
        } else {
          peakLine.current.style.opacity = '0';
        }
      }
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [dbfs]);

  const background = useMemo(
    () => (stalled ? undefined : meterGradient(range, yellowDb, redDb)),
    [range, yellowDb, redDb, stalled],
  );
  const ticks = useMemo(() => meterTicks(range), [range]);

  return (
    <div className="flex h-full flex-row items-stretch gap-[2px]">
      <div className="flex w-[14px] flex-col gap-[2px]">
        <button
          type="button"
          className={clipping ? 'clip-pad is-clipping' : 'clip-pad'}
          aria-label={clipping ? 'Clear overload indicator' : 'Overload indicator (idle)'}
          title={clipping ? 'Click to clear overload' : 'Overload indicator'}
          onClick={() => onClearOverload?.()}
        />
        <div className="vu-track min-h-0 flex-1">
          <div
            ref={fill}
            className={stalled ? 'vu-fill is-stalled' : 'vu-fill'}
            style={{ clipPath: EMPTY_FILL, background }}
          />
          {ticks.map(({ db, percent }) => (
            <div key={db} className="vu-tick" aria-hidden="true" style={{ bottom: `${percent}%` }} />
          ))}
          <div ref={peakLine} className={stalled ? 'vu-peak is-stalled' : 'vu-peak'} style={{ bottom: '0%', opacity: 0 }} />
        </div>
      </div>
      <div className="flex w-[16px] flex-col">
        <div className="vu-clip-spacer" />
        <div className="vu-scale min-h-0 flex-1">
          {ticks.map(({ db, percent }) => (
            <span key={db} className="vu-label" style={labelStyle(percent)}>
              {String(db)}
            </span>
          ))}
        </div>
      </div>
    </div>
  );
}

export const VuMeter = memo(VuMeterView);

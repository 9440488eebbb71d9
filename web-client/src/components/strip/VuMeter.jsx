import { memo, useEffect, useMemo, useRef } from 'react';
import { DEFAULT_METER_SETTINGS, meterPercent } from './meterSettings.js';
import { meterFrames } from './frameLoop.js';
import { viewComposites } from '../../connection/desktopShell.js';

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

// The bar moves nothing else on the page. The gradient stays in place; a cover in the track's
// own colour hides all of it above the level, and a peak line marks the peak. Each frame
// writes only what changed, at a resolution of 1/100 of a percent (well below a device pixel).
//
// Where the view composites, the cover and the peak line ride on layers of their own that slide
// up by `level` and `peak` percent: a move costs no paint at all. Both layers are twice the
// track's height, so wherever they stand they span the whole track.
//
// Where the view draws without compositing (the desktop window on a machine without GPU
// acceleration), everything that moves is repainted, and the engine repaints one box around all
// that changed in a frame: with the meters of a rack side by side, that box spans the rack, and its
// height is what decides the cost. There the cover is a column whose lower part, a spacer of
// `level` percent and no width, is the only thing written: the cover's fill gives way to it and is
// repainted only where its edge moved. The peak line moves by its own position and repaints only
// where it was and where it is.
const LAYERED = viewComposites();
const RESOLUTION = 100;
// A layer twice the track's height moves by half as many of its own percent.
const shift = (amount) => `translateY(${-amount / (2 * RESOLUTION)}%)`;
const EMPTY_COVER = { transform: shift(0) };
const HIDDEN_PEAK = { transform: shift(0), opacity: 0 };
const HIDDEN_PAINTED_PEAK = { opacity: 0 };

// `source`, when given, is a cell whose `dbfs` the page's message handling keeps current: the
// meter then reads it at every frame and `dbfs` is not used, so a new reading costs no render.
function VuMeterView({ dbfs, source = null, stalled = false, clipping = false, onClearOverload, meterSettings = DEFAULT_METER_SETTINGS }) {
  const { range, yellowDb, redDb } = meterSettings;
  const fill = useRef(null);
  const cover = useRef(null);
  const coverSpace = useRef(null);
  const peakLine = useRef(null);
  const peakMark = useRef(null);
  // The motion lives outside React: the meters' shared frame loop runs this meter's step, which
  // writes the layers' styles directly.
  const motion = useRef(null);
  if (motion.current === null) {
    motion.current = {
      level: 0,
      peak: 0,
      peakAt: 0,
      lastFrame: performance.now(),
      range,
      drawnLevel: 0,
      drawnPeak: 0,
      peakShown: false,
    };
  }
  motion.current.range = range;
  const givenDbfs = source === null ? dbfs : null;

  useEffect(() => {
    const m = motion.current;
    const step = () => {
      const now = performance.now();
      const dt = now - m.lastFrame;
      m.lastFrame = now;
      const target = clampPercent(meterPercent(source === null ? givenDbfs : source.dbfs, m.range));
      const tau = target > m.level ? ATTACK_TAU_MS : RELEASE_TAU_MS;
      m.level += (target - m.level) * (1 - Math.exp(-dt / tau));
      if (m.level > m.peak) {
        m.peak = m.level;
        m.peakAt = now;
      } else if (now - m.peakAt > PEAK_HOLD_MS) {
        m.peak += (m.level - m.peak) * (1 - Math.exp(-dt / PEAK_FALL_TAU_MS));
      }
      const level = Math.round(m.level * RESOLUTION);
      if (level !== m.drawnLevel && cover.current) {
        if (LAYERED) cover.current.style.transform = shift(level);
        else coverSpace.current.style.height = `${level / RESOLUTION}%`;
        // At rest the cover's lower edge meets the gradient's own at a fraction of a pixel,
        // where a thin line of the gradient would show through: an empty bar hides it.
        if ((level === 0) !== (m.drawnLevel === 0) && fill.current) fill.current.style.visibility = level === 0 ? 'hidden' : '';
        m.drawnLevel = level;
      }
      const line = peakLine.current;
      if (line) {
        const shown = m.peak > PEAK_VISIBLE_PCT;
        if (shown !== m.peakShown) {
          line.style.opacity = shown ? '1' : '0';
          m.peakShown = shown;
        }
        const peak = Math.round(m.peak * RESOLUTION);
        if (shown && peak !== m.drawnPeak) {
          if (LAYERED) line.style.transform = shift(peak);
          else peakMark.current.style.bottom = `${peak / RESOLUTION}%`;
          m.drawnPeak = peak;
        }
      }
    };
    return meterFrames.add(step);
  }, [source, givenDbfs]);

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
          <div ref={fill} className={stalled ? 'vu-fill is-stalled' : 'vu-fill'} style={{ background, visibility: 'hidden' }} />
          {LAYERED ? (
            <div ref={cover} className="vu-cover" style={EMPTY_COVER} />
          ) : (
            <div ref={cover} className="vu-cover is-painted">
              <div className="vu-cover-fill" />
              <div ref={coverSpace} className="vu-cover-space" />
            </div>
          )}
          {ticks.map(({ db, percent }) => (
            <div key={db} className="vu-tick" aria-hidden="true" style={{ bottom: `${percent}%` }} />
          ))}
          <div ref={peakLine} className={LAYERED ? 'vu-peak-layer' : 'vu-peak-layer is-painted'} style={LAYERED ? HIDDEN_PEAK : HIDDEN_PAINTED_PEAK}>
            <div ref={peakMark} className={stalled ? 'vu-peak is-stalled' : 'vu-peak'} />
          </div>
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

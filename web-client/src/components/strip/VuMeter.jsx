import { memo, useContext, useEffect, useLayoutEffect, useMemo, useRef } from 'react';
import { DEFAULT_METER_SETTINGS, meterPercent } from './meterSettings.js';
import { meterFrames } from './frameLoop.js';
import { watchHeight } from './trackHeights.js';
import { RackScaleContext } from './rackScale.js';
import { coverLayer, peakLayer } from './meterLayers.js';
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
// writes only what changed, in the smallest step the way of drawing can show.
//
// Where the view composites, the cover and the peak line are the contents of two small scroll
// boxes, each twice the track's height, and a level is a scroll position: the compositor moves
// scrolled contents by itself, so a frame that moves the meters restyles, lays out, repaints and
// re-layers nothing, where layers moved by a style had the whole page's layers sorted anew in
// every frame. Scroll positions are whole pixels of the track, or of the screen where the rack is
// drawn smaller than it is laid out (the Overview's tiles: a pixel of the screen is two of the
// track there), so a meter moves no more often than the screen can show. Each scroll box lives
// in a shadow tree of its own (meterLayers.js), where its scroll events end.
//
// Where the view draws without compositing (the desktop window on a machine without GPU
// acceleration), everything that moves is repainted, and the engine repaints one box around all
// that changed in a frame: with the meters of a rack side by side, that box spans the rack, and its
// height is what decides the cost. There the cover is a column whose lower part, a spacer of
// `level` percent and no width, is the only thing written: the cover's fill gives way to it and is
// repainted only where its edge moved. The peak line moves by its own position and repaints only
// where it was and where it is; both move in 1/100 of a percent (well below a device pixel).
const LAYERED = viewComposites();
const RESOLUTION = 100;
const SCROLLED = {
  mark: (percent, m) => Math.round(((percent / 100) * m.trackHeight) / m.step),
  moveCover: (refs, mark, m) => meterFrames.scroll(refs.cover.current, Math.round(mark * m.step)),
  movePeak: (refs, mark, m) => meterFrames.scroll(refs.peakLine.current, Math.round(mark * m.step)),
};
const PAINTED = {
  mark: (percent) => Math.round(percent * RESOLUTION),
  moveCover: (refs, mark) => {
    refs.coverSpace.current.style.height = `${mark / RESOLUTION}%`;
  },
  movePeak: (refs, mark) => {
    refs.peakMark.current.style.bottom = `${mark / RESOLUTION}%`;
  },
};
const DRAWING = LAYERED ? SCROLLED : PAINTED;

const HIDDEN_PEAK = { opacity: 0 };

// `source`, when given, is a cell whose `dbfs` the page's message handling keeps current: the
// meter then reads it at every frame and `dbfs` is not used, so a new reading costs no render.
function VuMeterView({ dbfs, source = null, stalled = false, clipping = false, onClearOverload, meterSettings = DEFAULT_METER_SETTINGS }) {
  const { range, yellowDb, redDb } = meterSettings;
  const fill = useRef(null);
  const coverHost = useRef(null);
  const peakHost = useRef(null);
  const cover = useRef(null);
  const coverSpace = useRef(null);
  const peakLine = useRef(null);
  const peakMark = useRef(null);
  const refs = useRef({ cover, coverSpace, peakLine, peakMark }).current;
  // The motion lives outside React: the meters' shared frame loop runs this meter's step, which
  // moves the cover and the peak line directly.
  const motion = useRef(null);
  if (motion.current === null) {
    motion.current = {
      level: 0,
      peak: 0,
      peakAt: 0,
      lastFrame: performance.now(),
      range,
      // The track's inner height in pixels, where levels are scroll positions; 0 until known.
      trackHeight: 0,
      // The track's pixels per step of a scroll position: 1, or a pixel of the screen.
      step: 1,
      drawnLevel: 0,
      drawnPeak: 0,
      peakShown: false,
      fillHidden: true,
    };
  }
  motion.current.range = range;
  const rackScale = useContext(RackScaleContext);
  const screenScale = (rackScale > 0 ? rackScale : 1) * (window.devicePixelRatio || 1);
  const step = Math.max(1, 1 / screenScale);
  if (step !== motion.current.step) {
    motion.current.step = step;
    motion.current.drawnLevel = -1;
    motion.current.drawnPeak = -1;
  }
  const givenDbfs = source === null ? dbfs : null;

  useEffect(() => {
    const m = motion.current;
    // Every meter steps with the frame's own time: one clock for the frame, not a clock read per
    // meter. A meter that came in during a frame may see a frame time before its own start.
    const step = (now) => {
      const dt = Math.max(0, now - m.lastFrame);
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
      const level = DRAWING.mark(m.level, m);
      if (level !== m.drawnLevel && cover.current) {
        DRAWING.moveCover(refs, level, m);
        m.drawnLevel = level;
        // At rest the cover's lower edge meets the gradient's own at a fraction of a pixel,
        // where a thin line of the gradient would show through: an empty bar hides it.
        if ((level === 0) !== m.fillHidden && fill.current) {
          m.fillHidden = level === 0;
          fill.current.style.visibility = m.fillHidden ? 'hidden' : '';
        }
      }
      const line = peakLine.current;
      if (line) {
        const shown = m.peak > PEAK_VISIBLE_PCT;
        if (shown !== m.peakShown) {
          line.style.opacity = shown ? '1' : '0';
          m.peakShown = shown;
        }
        const peak = DRAWING.mark(m.peak, m);
        if (shown && peak !== m.drawnPeak) {
          DRAWING.movePeak(refs, peak, m);
          m.drawnPeak = peak;
        }
      }
    };
    return meterFrames.add(step);
  }, [source, givenDbfs, refs]);

  useLayoutEffect(() => {
    if (!LAYERED) return;
    cover.current = coverLayer(coverHost.current);
    const peak = peakLayer(peakHost.current);
    peakLine.current = peak.box;
    peakMark.current = peak.line;
    const m = motion.current;
    m.drawnLevel = -1;
    m.drawnPeak = -1;
    m.peakShown = false;
  }, []);

  useLayoutEffect(() => {
    if (LAYERED) peakMark.current.className = stalled ? 'vu-peak is-stalled' : 'vu-peak';
  }, [stalled]);

  // Scroll positions are pixels: a new track height redraws both at the next frame (a box that
  // was not laid out, as in a hidden view, has also lost its scroll position).
  useEffect(() => {
    if (!LAYERED) return undefined;
    const m = motion.current;
    return watchHeight(peakLine.current, (height) => {
      m.trackHeight = height;
      m.drawnLevel = -1;
      m.drawnPeak = -1;
    });
  }, []);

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
            <div ref={coverHost} className="vu-layer-host" />
          ) : (
            <div ref={cover} className="vu-cover is-painted">
              <div className="vu-cover-fill" />
              <div ref={coverSpace} className="vu-cover-space" />
            </div>
          )}
          {ticks.map(({ db, percent }) => (
            <div key={db} className="vu-tick" aria-hidden="true" style={{ bottom: `${percent}%` }} />
          ))}
          {LAYERED ? (
            <div ref={peakHost} className="vu-layer-host" />
          ) : (
            <div ref={peakLine} className="vu-peak-layer is-painted" style={HIDDEN_PEAK}>
              <div ref={peakMark} className={stalled ? 'vu-peak is-stalled' : 'vu-peak'} />
            </div>
          )}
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

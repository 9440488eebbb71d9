import { useState } from 'react';
import { meterPercent } from './meterSettings.js';

const LABEL_BAND = 14;
const TRACK_HEIGHT = 24;
const HANDLE_WIDTH = 16;

/** dB under the pointer, whole dB with halves rounded up; a track without layout gives 0. */
export function pointerDb(clientX, trackRect, range) {
  if (!(trackRect.width > 0)) return 0;
  const fraction = Math.min(1, Math.max(0, (clientX - trackRect.left) / trackRect.width));
  return Math.round(fraction * range - range);
}

export function thresholdLimits(which, { range, yellowDb, redDb }) {
  return which === 'yellow' ? [-range + 1, redDb - 1] : [yellowDb + 1, 0];
}

const KEY_STEPS = { ArrowLeft: -1, ArrowRight: 1 };

export function ThresholdHandle({ which, leftPct, db, active, showLabel, labelBand = LABEL_BAND, trackHeight = TRACK_HEIGHT, ...rest }) {
  const classes = ['vu-colour-handle', `is-${which}`];
  if (active) classes.push('is-active');
  return (
    <div
      role="slider"
      tabIndex={0}
      className={`absolute top-0 ${classes.join(' ')}`}
      style={{ left: `calc(${leftPct}% - ${HANDLE_WIDTH / 2}px)`, width: HANDLE_WIDTH, height: labelBand + trackHeight }}
      {...rest}
    >
      <span className="vu-colour-handle-label" style={{ top: 0, opacity: showLabel ? 1 : 0 }}>
        {String(db)}
      </span>
      <span className="vu-colour-handle-line" style={{ top: labelBand }} />
    </div>
  );
}

export function ThresholdBar({ range, yellowDb, redDb, setSetting, locked = false }) {
  const [dragging, setDragging] = useState(null);
  const [hovered, setHovered] = useState(null);
  const shown = { range, yellowDb, redDb };
  const yellowPct = meterPercent(yellowDb, range);
  const redPct = meterPercent(redDb, range);

  const setValue = (which, db) => {
    const [low, high] = thresholdLimits(which, shown);
    setSetting(which === 'yellow' ? 'yellowDb' : 'redDb', Math.min(high, Math.max(low, db)));
  };

  const fromPointer = (which, event) => {
    const track = event.currentTarget.parentElement.querySelector('.vu-colour-track');
    setValue(which, pointerDb(event.clientX, track.getBoundingClientRect(), range));
  };

  const handlers = (which) => ({
    onPointerDown: (event) => {
      if (locked) return;
      event.preventDefault();
      event.currentTarget.setPointerCapture?.(event.pointerId);
      setDragging(which);
      fromPointer(which, event);
    },
    onPointerMove: (event) => {
      if (dragging === which) fromPointer(which, event);
    },
    onPointerUp: (event) => endDrag(event),
    onPointerCancel: (event) => endDrag(event),
    onPointerEnter: () => setHovered(which),
    onPointerLeave: () => setHovered((current) => (current === which ? null : current)),
    onKeyDown: (event) => {
      if (locked) return;
      const value = which === 'yellow' ? yellowDb : redDb;
      const [low, high] = thresholdLimits(which, shown);
      let next;
      if (Object.hasOwn(KEY_STEPS, event.key)) next = value + KEY_STEPS[event.key] * (event.shiftKey ? 6 : 1);
      else if (event.key === 'Home') next = low;
      else if (event.key === 'End') next = high;
      else return;
      event.preventDefault();
      setValue(which, next);
    },
  });

  const endDrag = (event) => {
    const target = event.currentTarget;
    if (target.hasPointerCapture?.(event.pointerId)) target.releasePointerCapture(event.pointerId);
    setDragging(null);
  };

  const handle = (which, leftPct, db, label) => {
    const [low, high] = thresholdLimits(which, shown);
    return (
      <ThresholdHandle
        which={which}
        leftPct={leftPct}
        db={db}
        active={dragging === which}
        showLabel={dragging === which || hovered === which}
        labelBand={LABEL_BAND}
        trackHeight={TRACK_HEIGHT}
        aria-label={label}
        aria-valuemin={low}
        aria-valuemax={high}
        aria-valuenow={db}
        {...handlers(which)}
      />
    );
  };

  const trackBackground =
    `linear-gradient(to right, rgb(var(--qm-green)) 0%, rgb(var(--qm-green)) ${yellowPct}%, ` +
    `rgb(var(--qm-amber)) ${yellowPct}%, rgb(var(--qm-amber)) ${redPct}%, ` +
    `rgb(var(--qm-red)) ${redPct}%, rgb(var(--qm-red)) 100%)`;

  return (
    <div>
      <div className="relative" style={{ height: LABEL_BAND + TRACK_HEIGHT }} aria-label="VU meter colour thresholds">
        <div
          className="vu-colour-track absolute inset-x-0"
          style={{ top: LABEL_BAND, height: TRACK_HEIGHT, borderRadius: 2, opacity: locked ? 0.5 : 1, background: trackBackground }}
        />
        {handle('yellow', yellowPct, yellowDb, 'Yellow threshold')}
        {handle('red', redPct, redDb, 'Red threshold')}
      </div>
      <div className="mt-1 flex justify-between text-[9px] tabular-nums text-qm-faded">
        <span>-{range}</span>
        <span>0 dBFS</span>
      </div>
    </div>
  );
}

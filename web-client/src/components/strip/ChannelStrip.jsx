import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useEchoHold } from '../../hooks/useEchoHold.js';
import { useThrottle } from '../../hooks/useThrottle.js';
import { useOptimisticValue } from '../../hooks/useOptimisticValue.js';
import { useAnimatedValue } from '../../hooks/useAnimatedValue.js';
import { useClipLatchContext } from '../../hooks/useClipLatch.js';
import { VuMeter } from './VuMeter.jsx';
import { RECONNECTING_TEXT } from '../device/deviceStatus.js';
import { DEFAULT_METER_SETTINGS } from './meterSettings.js';
import { CHANNEL_READING_FIELDS } from '../../state/readingsOnly.js';
import {
  GAIN_STEP,
  channelLabel,
  channelSettings,
  faderPosition,
  followerPosition,
  formatReading,
  gainReading,
  hpfName,
  linkTargetOf,
  nextHpf,
  nextLinkTarget,
  offPositionOf,
  potMaxOf,
  potMinOf,
} from './channelControls.js';

const SEND_INTERVAL_MS = 50;
const RELEASE_HOLD_MS = 150;
const GLIDE_MS = 50;
const WHEEL_RELEASE_MS = 250;
const NO_CHANNELS = [];
const NO_HELD_GAINS = [];
const noop = () => {};

// `blocked`: why the button cannot be used now (its tooltip then), or null.
function StripButton({ lit, blocked, title, onClick, children }) {
  return (
    <button
      type="button"
      className={lit ? 'channel-btn is-active' : 'channel-btn'}
      disabled={blocked !== null}
      title={blocked ?? title}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/** The value shown while the local value is gone: the last one, for a moment after release. */
function useReleaseHold(local) {
  const [holding, setHolding] = useState(false);
  const lastLocal = useRef(null);
  const previousLocal = useRef(null);
  const timer = useRef(null);
  // The render that first lacks the local value already holds; the effect then keeps holding.
  const releasedNow = local === null && previousLocal.current !== null;

  useLayoutEffect(() => {
    if (local !== null) {
      lastLocal.current = local;
      clearTimeout(timer.current);
      timer.current = null;
      setHolding(false);
    } else if (previousLocal.current !== null && lastLocal.current !== null) {
      setHolding(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        setHolding(false);
      }, RELEASE_HOLD_MS);
    }
    previousLocal.current = local;
  }, [local]);

  useEffect(() => () => clearTimeout(timer.current), []);

  if (local !== null) return local;
  return (holding || releasedNow) && lastLocal.current !== null ? lastLocal.current : null;
}

function ChannelStripView({
  channel,
  channels = NO_CHANNELS,
  index,
  channelCount = 8,
  address,
  send,
  stalled = false,
  grabbedPdbs = NO_HELD_GAINS,
  setGrabbedPdb = noop,
  meterSettings = DEFAULT_METER_SETTINGS,
  locked = false,
  connected = true,
  customName = null,
  meterLevels = null,
}) {
  // Without the program an edit cannot reach the device: the controls say so instead of
  // taking a click that would go nowhere.
  let blocked = null;
  if (locked) blocked = 'Device locked';
  else if (!connected) blocked = RECONNECTING_TEXT;
  const potMin = potMinOf(channel);
  const potMax = potMaxOf(channel);
  const offPosition = offPositionOf(channel);
  const serverGain = useEchoHold(channel?.pdb ?? 0, channel?._controlEchoAt);
  const serverPosition = faderPosition(serverGain, potMin);
  const power = Boolean(channel?.power);
  const [hpf, setLocalHpf] = useOptimisticValue(channel?.lfcut ?? 0);
  const [linkTarget, setLocalLink] = useOptimisticValue(linkTargetOf(channel, index));
  const linked = linkTarget !== index;
  const linkOffset = channel?.link_offset_pdb ?? 0;
  const meterPeak = channel?.meter_peak;
  const reading = typeof meterPeak === 'number' ? meterPeak : -Infinity;
  const meterSource = useMemo(() => meterLevels?.cell(address, index) ?? null, [meterLevels, address, index]);
  const label = channelLabel(index, customName);

  const ownHeld = grabbedPdbs[index] ?? null;
  const leaderHeld = linked ? (grabbedPdbs[linkTarget] ?? null) : null;
  let local = ownHeld;
  if (local === null && leaderHeld !== null) {
    const leaderPotMin = channels[linkTarget]?.pot_min_pdb ?? potMin;
    local = followerPosition(leaderHeld, leaderPotMin, linkOffset, potMin, potMax);
  }
  const bridged = useReleaseHold(local);
  const glided = useAnimatedValue(bridged ?? serverPosition, GLIDE_MS, bridged === null);
  const displayed = bridged ?? glided;
  const db = gainReading(displayed, potMin, potMax);

  const view = {
    power,
    pdb: serverPosition,
    phantom: Boolean(channel?.phantom),
    pad: Boolean(channel?.pad),
    phase: Boolean(channel?.phase),
    lfcut: hpf,
    link_id: linkTarget,
    bypass: Boolean(channel?.bypass),
    pot_min_pdb: potMin,
    pot_max_pdb: potMax,
  };

  const commandFor = (change) => ({ address, channel: index, state: channelSettings(view, change) });
  const sendChange = (change) => {
    if (typeof send !== 'function' || blocked !== null) return;
    send('set_channel', commandFor(change));
  };
  // A held-back step goes out later, maybe after this strip has gone: it carries its whole
  // command, built from what this render shows.
  const throttledSend = useThrottle((command) => send('set_channel', command), SEND_INTERVAL_MS);
  const sendGain = (pdb) => {
    if (typeof send !== 'function' || blocked !== null) return;
    throttledSend(commandFor({ pdb }));
  };

  // What the wheel listener works on; it is registered once, so it must not close over a render.
  const latest = useRef(null);
  latest.current = { serverPosition, ownHeld, potMax, offPosition, power, linked, blocked, sendGain };

  const pointerHeld = useRef(false);
  const release = () => {
    pointerHeld.current = false;
    setGrabbedPdb(index, null);
  };

  const wrapper = useRef(null);
  useEffect(() => {
    const element = wrapper.current;
    let releaseTimer = null;
    const onWheel = (event) => {
      const v = latest.current;
      if (!v.power || v.linked || v.blocked !== null) return;
      event.preventDefault();
      const direction = event.deltaY < 0 ? 1 : -1;
      const base = v.ownHeld ?? v.serverPosition;
      const next = Math.min(v.potMax, Math.max(v.offPosition, base + direction * GAIN_STEP));
      if (next === base) return;
      // A second notch in the same task must count from this one, before React renders it.
      v.ownHeld = next;
      setGrabbedPdb(index, next);
      v.sendGain(next);
      clearTimeout(releaseTimer);
      releaseTimer = setTimeout(() => {
        releaseTimer = null;
        setGrabbedPdb(index, null);
      }, WHEEL_RELEASE_MS);
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      element.removeEventListener('wheel', onWheel);
      if (releaseTimer !== null) {
        clearTimeout(releaseTimer);
        setGrabbedPdb(index, null);
      }
    };
  }, [setGrabbedPdb, index]);

  const { isClipped, clearClip } = useClipLatchContext();
  const clipping = power && !stalled && isClipped(address, index);
  const onClearOverload = useCallback(() => clearClip(address, index), [clearClip, address, index]);

  let powerTitle = 'Channel Power';
  if (locked) powerTitle = `Device locked — ${label}`;
  else if (blocked !== null) powerTitle = blocked;
  else if (typeof customName === 'string' && customName !== '') {
    powerTitle = `Channel Power — CH ${String(index + 1).padStart(2, '0')} (${customName})`;
  }
  let faderTitle = `${formatReading(db)} dB`;
  if (blocked !== null) faderTitle = blocked;
  else if (linked) faderTitle = `Linked to CH ${linkTarget + 1} — gain follows that channel`;

  return (
    <div className="channel-strip flex flex-col items-center gap-2" data-channel={index}>
      <button
        type="button"
        className={power ? 'channel-btn is-active' : 'channel-btn'}
        disabled={blocked !== null}
        title={powerTitle}
        onClick={() => sendChange({ power: !power })}
      >
        <span className="truncate">{label}</span>
      </button>
      <StripButton lit={view.phantom} blocked={blocked} title="Phantom Power (+48 V)" onClick={() => sendChange({ phantom: !view.phantom })}>
        48V
      </StripButton>
      <StripButton lit={view.pad} blocked={blocked} title="+20 dB Gain Boost" onClick={() => sendChange({ pad: !view.pad })}>
        +20dB
      </StripButton>
      <StripButton
        lit={hpf > 0}
        blocked={blocked}
        title="High-Pass Filter — click to cycle OFF / 60 Hz / 120 Hz"
        onClick={() => {
          const next = nextHpf(hpf);
          setLocalHpf(next);
          sendChange({ lfcut: next });
        }}
      >
        {hpfName(hpf)}
      </StripButton>
      <StripButton lit={view.phase} blocked={blocked} title="Phase Invert" onClick={() => sendChange({ phase: !view.phase })}>
        Ø
      </StripButton>
      <div className="mt-1 w-full transition-opacity duration-150" style={{ opacity: power ? 1 : 0.3 }}>
        <div className="flex h-[200px] flex-row justify-center gap-1">
          <div ref={wrapper} className="fader-wrapper">
            <input
              type="range"
              className={linked || locked ? 'fader-input is-locked' : 'fader-input'}
              min={offPosition}
              max={potMax}
              step={GAIN_STEP}
              value={displayed}
              disabled={!power || linked || blocked !== null}
              title={faderTitle}
              aria-label={`${label} gain`}
              onPointerDown={(event) => {
                pointerHeld.current = true;
                event.currentTarget.setPointerCapture?.(event.pointerId);
                setGrabbedPdb(index, serverPosition);
              }}
              onChange={(event) => {
                const value = Number(event.target.value);
                if (pointerHeld.current) setGrabbedPdb(index, value);
                sendGain(value);
              }}
              onPointerUp={release}
              onPointerCancel={release}
              onLostPointerCapture={release}
              onBlur={release}
            />
          </div>
          <VuMeter
            dbfs={reading}
            source={meterSource}
            stalled={stalled || !power}
            clipping={clipping}
            onClearOverload={onClearOverload}
            meterSettings={meterSettings}
          />
        </div>
      </div>
      <div className="flex w-full items-baseline justify-center gap-1 text-[11px] tabular-nums" data-readout="">
        <span>{formatReading(db, { signed: true })}</span>
        <span className="text-qm-faded">dB</span>
      </div>
      <StripButton
        lit={linked}
        blocked={blocked}
        title="Link Group — click to cycle through channels (own index = unlinked)"
        onClick={() => {
          const next = nextLinkTarget(linkTarget, index, channelCount, channels);
          setLocalLink(next);
          sendChange({ link_id: next });
        }}
      >
        {linked ? String(linkTarget + 1) : 'LNK'}
      </StripButton>
    </div>
  );
}

/** Two flat records with the same fields and values, apart from the fields in `ignored`. */
export function sameRecord(a, b, ignored = null) {
  if (a === b) return true;
  if (!a || !b) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => ignored?.has(key) || (Object.hasOwn(b, key) && Object.is(a[key], b[key])));
}

/**
 * Whether the strips of two channel lists show the same: equal records, readings apart when the
 * meters read their levels from `meterLevels` rather than from the records (each meter then
 * reads its reading at each frame, and hold and overload reach the strip through the clip latch).
 */
export function sameStripChannels(a, b, meterLevels) {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  const ignored = meterLevels ? CHANNEL_READING_FIELDS : null;
  return a.every((channel, i) => sameRecord(channel, b[i], ignored));
}

// Of the other channels a strip reads only who follows whom and their pot minimum.
function sameLinks(a, b) {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  return a.every((channel, i) => channel?.link_id === b[i]?.link_id && channel?.pot_min_pdb === b[i]?.pot_min_pdb);
}

// Every device report brings new channel objects, mostly with the same values: a strip renders
// again only when something it shows or sends has changed, not for new readings alone.
function sameStripProps(before, after) {
  const ignored = after.meterLevels ? CHANNEL_READING_FIELDS : null;
  for (const key of Object.keys(after)) {
    if (key === 'channel') {
      if (!sameRecord(before.channel, after.channel, ignored)) return false;
    } else if (key === 'channels') {
      if (!sameLinks(before.channels ?? NO_CHANNELS, after.channels ?? NO_CHANNELS)) return false;
    } else if (!Object.is(before[key], after[key])) return false;
  }
  return Object.keys(before).length === Object.keys(after).length;
}

export const ChannelStrip = memo(ChannelStripView, sameStripProps);

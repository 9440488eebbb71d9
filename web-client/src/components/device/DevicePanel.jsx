import { memo, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { Lock, LockOpen, Maximize2, Minimize2 } from 'lucide-react';
import { clearGrabbedFaders, setFaderGrabbed } from '../../state/grabbedFaders.js';
import { fitScale, useFitScale } from '../common/useFitScale.js';
import { RackScaleContext } from '../strip/rackScale.js';
import { RackStrips } from '../strip/RackStrips.jsx';
import { useMeterSettings } from '../strip/meterSettings.js';
import { displayName, modelInfo, needsFirmwareUpgrade } from './identity.js';
import { usePanelFullscreen } from './usePanelFullscreen.js';
import { NotBroadcastingHint } from './NotBroadcastingHint.jsx';
import { deviceStatus, statusDotClass } from './deviceStatus.js';
import { useConnected } from '../../connection/connectedContext.js';
import { FirmwareUpgradeNotice } from './FirmwareUpgradeNotice.jsx';
import { sameRackViewProps } from './sameShownDevice.js';
import { MeterLevelsContext } from '../../state/meterLevels.js';

const MAX_WINDOWED_SCALE = 1.6;

/** The rack's scale factor, or null to keep the last one when something has no size yet. */
export function rackScale(stage, rack, fullscreen) {
  const fit = fitScale(stage, rack);
  if (fit === null || fullscreen) return fit;
  return Math.min(fit, MAX_WINDOWED_SCALE);
}

/**
 * One held gain per channel, shared by the strips of a rack. The gains belong to one device:
 * when the rack shows another one (or goes), what was held on the last one is let go.
 */
export function useHeldGains(address, channelCount) {
  const [held, setHeld] = useState(() => ({ address, gains: new Array(channelCount).fill(null) }));
  let current = held.gains;
  if (held.address !== address) {
    current = new Array(channelCount).fill(null);
    setHeld({ address, gains: current });
  } else if (current.length !== channelCount) {
    current = Array.from({ length: channelCount }, (_, i) => (i < held.gains.length ? held.gains[i] : null));
    setHeld({ address, gains: current });
  }
  useEffect(
    () => () => {
      if (address) clearGrabbedFaders(address);
    },
    [address],
  );
  const setGrabbedPdb = useCallback(
    (channel, value) => {
      if (address) setFaderGrabbed(address, channel, value !== null);
      setHeld((state) => {
        if (state.address !== address || state.gains[channel] === value) return state;
        const gains = state.gains.slice();
        gains[channel] = value;
        return { address, gains };
      });
    },
    [address],
  );
  return [current, setGrabbedPdb];
}

const iconButton =
  'flex h-7 w-7 items-center justify-center rounded-md border transition-colors disabled:cursor-not-allowed disabled:opacity-40';

function lockTitle(hasName, locked) {
  if (!hasName) return 'Waiting for device name…';
  return locked ? 'Device is locked — click to unlock' : 'Lock device parameters to prevent accidental changes';
}

// The device's reports re-render the panel many times a second; its header changes far less.
const PanelHeader = memo(function PanelHeader({ ModelIcon, name, modelLine, status, hasName, locked, onToggleLock, onToggleFullscreen }) {
  return (
    <header className="flex items-center gap-3 border-b border-qm-border bg-qm-surface px-[22px] py-4">
      <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md border border-qm-border bg-qm-card text-qm-accent">
        <ModelIcon size={18} />
      </div>
      <div className="min-w-0">
        <h2 className="truncate text-[22px] font-semibold tracking-tight text-qm-text">{name}</h2>
        <p className="mt-0.5 truncate text-[11.5px] tracking-wider text-qm-faded">{modelLine}</p>
      </div>
      <div className="flex-1" />
      <button
        type="button"
        className={`${iconButton} border-qm-border text-qm-muted hover:bg-qm-hover hover:text-qm-text`}
        aria-pressed={false}
        title="Fullscreen this device"
        onClick={onToggleFullscreen}
      >
        <Maximize2 size={14} />
      </button>
      <button
        type="button"
        className={`${iconButton} ${
          locked
            ? 'border-qm-accent bg-qm-accent/10 text-qm-accent hover:bg-qm-accent/15'
            : 'border-qm-border text-qm-muted hover:bg-qm-hover hover:text-qm-text'
        }`}
        aria-pressed={locked}
        disabled={!hasName || !onToggleLock}
        title={lockTitle(hasName, locked)}
        onClick={onToggleLock}
      >
        {locked ? <Lock size={14} /> : <LockOpen size={14} />}
      </button>
      <div className="flex items-center">
        <span className={statusDotClass(status.live)} />
        <span className="ml-1.5 text-[11px] font-medium text-qm-muted">{status.text}</span>
      </div>
    </header>
  );
});

function DevicePanelView({ device, send, aliases, locked = false, onToggleLock, getChannelName }) {
  const connected = useConnected();
  const online = Boolean(device.online);
  // One object per state, so the memoised header renders again only when the status changes.
  const status = useMemo(() => deviceStatus({ online }, connected), [online, connected]);
  const model = modelInfo(device.product_id);
  const ModelIcon = model.icon;
  const channels = Array.isArray(device.channels) ? device.channels : [];
  const channelCount = channels.length;
  const hasChannels = channelCount > 0;
  const needsUpgrade = needsFirmwareUpgrade(device);
  const meterSettings = useMeterSettings(device);
  const [grabbedPdbs, setGrabbedPdb] = useHeldGains(device.address, channelCount);
  const { fullscreen, toggle, exit } = usePanelFullscreen();
  const stage = useRef(null);
  const rack = useRef(null);
  const scale = useFitScale(stage, rack, [fullscreen, channelCount, hasChannels, needsUpgrade], (box, inner) =>
    rackScale(box, inner, fullscreen),
  );

  useEffect(() => {
    exit();
  }, [device.address, exit]);

  const hasName = Boolean(device.device_name);
  const firmware = typeof device.firmware_version === 'string' && device.firmware_version !== '' ? device.firmware_version : null;

  let content;
  if (needsUpgrade) content = <FirmwareUpgradeNotice currentVersion={device.firmware_version} />;
  else if (hasChannels) {
    content = (
      <div
        ref={rack}
        className="flex flex-row items-stretch rounded-lg border border-qm-border bg-qm-surface"
        style={{ transform: `scale(${scale})`, transformOrigin: 'center' }}
        data-testid="rack"
      >
        <RackScaleContext.Provider value={scale}>
          <RackStrips
            device={device}
            channels={channels}
            send={send}
            grabbedPdbs={grabbedPdbs}
            setGrabbedPdb={setGrabbedPdb}
            meterSettings={meterSettings}
            locked={locked}
            getChannelName={getChannelName}
          />
        </RackScaleContext.Provider>
      </div>
    );
  } else {
    content = <p className="m-8 text-center text-[14px] text-qm-faded">No channel data available for this device.</p>;
  }

  const rootClass = fullscreen
    ? 'fixed inset-0 z-50 flex h-[100dvh] w-[100dvw] flex-col overscroll-contain bg-qm-bg'
    : 'relative flex h-full min-w-0 flex-col';

  return (
    <div className={rootClass} data-testid="device-panel" data-fullscreen={fullscreen ? 'true' : 'false'}>
      {fullscreen && (
        <button
          type="button"
          className="absolute right-3 top-3 z-20 flex h-9 w-9 items-center justify-center rounded-lg border border-qm-border bg-qm-surface/80 text-qm-muted backdrop-blur hover:bg-qm-hover hover:text-qm-text"
          title="Exit fullscreen (Esc)"
          onClick={exit}
        >
          <Minimize2 size={16} aria-hidden="true" />
        </button>
      )}
      {!fullscreen && (
        <PanelHeader
          ModelIcon={ModelIcon}
          name={displayName(device, aliases)}
          modelLine={`${model.label.toUpperCase()} · ${model.desc}${firmware ? ` · FW ${firmware}` : ''}`}
          status={status}
          hasName={hasName}
          locked={locked}
          onToggleLock={onToggleLock}
          onToggleFullscreen={toggle}
        />
      )}
      <div ref={stage} className="console-bg flex min-h-0 flex-1 items-center justify-center overflow-hidden" data-testid="stage">
        {content}
      </div>
      <NotBroadcastingHint device={device} />
    </div>
  );
}

// Every report re-renders the root: one of another device leaves the panel nothing new to show,
// and one of its own device mostly brings new readings alone, which the meters take themselves.
const MemoDevicePanel = memo(DevicePanelView, sameRackViewProps);

export function DevicePanel(props) {
  return <MemoDevicePanel {...props} meterLevels={useContext(MeterLevelsContext)} />;
}

import { memo, useState } from 'react';
import { ChevronDown, Lock, LockOpen, Maximize2, Minimize2, Wifi, WifiOff } from 'lucide-react';
import { displayName, sameProductId } from '../device/identity.js';
import { BrandMark } from '../common/BrandMark.jsx';
import { MobileMenu } from './MobileMenu.jsx';
import { useDocumentFullscreen } from './useDocumentFullscreen.js';

const squareButton = 'flex h-8 w-8 shrink-0 items-center justify-center rounded border';

function ConnectionIcon({ connected, device }) {
  // Without the program nothing shown is live, whatever the device's last record said.
  let title = connected ? 'Connected' : 'Reconnecting…';
  if (connected && device) title = device.online ? 'Live' : 'Not broadcasting';
  if (!connected) {
    return (
      <span title={title} data-testid="connection-icon" className="shrink-0 text-qm-red">
        <WifiOff size={16} />
      </span>
    );
  }
  return (
    <span
      title={title}
      data-testid="connection-icon"
      className={`shrink-0 ${device && !device.online ? 'text-qm-amber' : 'text-qm-green'}`}
    >
      <Wifi size={16} />
    </span>
  );
}

function lockTitle(hasName, locked) {
  if (!hasName) return 'Waiting for device name…';
  return locked ? 'Device locked — tap to unlock' : 'Lock device parameters';
}

function MobileTopBarView({
  devices,
  connected,
  selectedAddress,
  setSelectedAddress,
  selectedDevice,
  aliases,
  locked = false,
  onToggleLock,
  theme,
  onToggleTheme,
  interfaces,
  activeInterface,
  onSelectInterface,
}) {
  const [menuOpen, setMenuOpen] = useState(false);
  const fullscreen = useDocumentFullscreen();
  const hasName = Boolean(selectedDevice?.device_name);
  const empty = devices.length === 0;

  return (
    <header className="flex shrink-0 items-center gap-2 border-b border-qm-border bg-qm-surface px-3 py-2">
      <BrandMark box={32} cross={18} />
      <div className="relative min-w-0 flex-1">
        <select
          aria-label="Device"
          value={selectedAddress ?? ''}
          disabled={empty}
          onChange={(event) => setSelectedAddress(event.target.value === '' ? null : event.target.value)}
          className="w-full min-w-0 appearance-none truncate rounded border border-qm-border bg-qm-card py-1.5 pl-2.5 pr-7 text-[13px] font-semibold text-qm-text disabled:opacity-50"
        >
          {empty ? (
            <option value="">No devices</option>
          ) : (
            devices.map((device) => (
              <option key={device.address} value={device.address}>
                {displayName(device, aliases)} · {device.address}
                {device.online ? '' : ' ⚠'}
              </option>
            ))
          )}
        </select>
        <ChevronDown
          size={16}
          className="pointer-events-none absolute right-1.5 top-1/2 -translate-y-1/2 text-qm-faded"
        />
      </div>
      <ConnectionIcon connected={connected} device={selectedDevice} />
      {fullscreen.supported && !fullscreen.standalone && (
        <button
          type="button"
          aria-pressed={fullscreen.isFullscreen}
          title={fullscreen.isFullscreen ? 'Exit fullscreen' : 'Fullscreen (hide address bar)'}
          onClick={fullscreen.toggle}
          className={`${squareButton} ${
            fullscreen.isFullscreen ? 'border-qm-accent bg-qm-accent/10 text-qm-accent' : 'border-qm-border text-qm-muted'
          }`}
        >
          {fullscreen.isFullscreen ? <Minimize2 size={16} /> : <Maximize2 size={16} />}
        </button>
      )}
      <button
        type="button"
        aria-pressed={locked}
        disabled={!hasName || !onToggleLock}
        title={lockTitle(hasName, locked)}
        onClick={onToggleLock}
        className={`${squareButton} disabled:cursor-not-allowed disabled:opacity-40 ${
          locked ? 'border-qm-accent bg-qm-accent/10 text-qm-accent' : 'border-qm-border text-qm-muted'
        }`}
      >
        {locked ? <Lock size={16} /> : <LockOpen size={16} />}
      </button>
      <div className="relative shrink-0">
        <button
          type="button"
          aria-label="More"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen((open) => !open)}
          className={`${squareButton} border-qm-border text-[18px] leading-none text-qm-muted`}
        >
          ⋮
        </button>
        {menuOpen && (
          <MobileMenu
            interfaces={interfaces}
            activeInterface={activeInterface}
            onSelectInterface={onSelectInterface}
            theme={theme}
            onToggleTheme={onToggleTheme}
            onClose={() => setMenuOpen(false)}
          />
        )}
      </div>
    </header>
  );
}

// What the bar shows of a device: its select entry, and of the selected one its state and name.
const sameEntry = (a, b) =>
  a === b ||
  (a.address === b.address && a.device_name === b.device_name && a.online === b.online && sameProductId(a.product_id, b.product_id));

// Every device report brings a new device list and a new record of its device; the bar renders
// again only when an entry, the selected device's name or online state, or another prop changed.
function sameBarProps(before, after) {
  for (const key of Object.keys(after)) {
    if (key === 'devices') {
      const [a, b] = [before.devices, after.devices];
      if (a !== b && (a.length !== b.length || !a.every((device, i) => sameEntry(device, b[i])))) return false;
    } else if (key === 'selectedDevice') {
      const [a, b] = [before.selectedDevice, after.selectedDevice];
      if (a !== b && (!a || !b || a.device_name !== b.device_name || a.online !== b.online)) return false;
    } else if (!Object.is(before[key], after[key])) return false;
  }
  return Object.keys(before).length === Object.keys(after).length;
}

export const MobileTopBar = memo(MobileTopBarView, sameBarProps);

import { memo } from 'react';
import { LayoutGrid } from 'lucide-react';
import { OVERVIEW_ADDRESS, displayName, modelInfo, sameProductId } from './identity.js';
import { deviceStatus, statusDotClass } from './deviceStatus.js';
import { useConnected } from '../../connection/connectedContext.js';

const entryClass = (selected) =>
  `block w-full border-l-[3px] px-[18px] py-2.5 text-left transition-colors duration-150 ${
    selected ? 'border-qm-accent bg-qm-card' : 'border-transparent hover:bg-qm-hover'
  }`;

// Every device report reaches the list with a new record; an entry renders again only when what
// it shows changed: name, model, address, online state, the alias list, selection or clip state.
function sameEntryProps(before, after) {
  const [a, b] = [before.device, after.device];
  return (
    a.address === b.address &&
    a.device_name === b.device_name &&
    a.online === b.online &&
    sameProductId(a.product_id, b.product_id) &&
    before.aliases === after.aliases &&
    before.selected === after.selected &&
    before.clipped === after.clipped &&
    before.onSelect === after.onSelect
  );
}

const DeviceEntry = memo(function DeviceEntry({ device, aliases, selected, clipped, onSelect }) {
  const name = displayName(device, aliases);
  const model = modelInfo(device.product_id);
  const ModelIcon = model.icon;
  const status = deviceStatus(device, useConnected());
  return (
    <button type="button" className={entryClass(selected)} data-address={device.address} onClick={() => onSelect(device.address)}>
      <span className="flex items-center gap-2">
        <span className={statusDotClass(status.live)} />
        <ModelIcon size={14} className="shrink-0 text-qm-faded" />
        <span className="min-w-0 flex-1 truncate text-[13px] font-semibold text-qm-text">{name}</span>
        {clipped && (
          <span
            className="status-dot shrink-0 bg-qm-red"
            role="img"
            aria-label="Clip detected"
            title="A channel on this device has clipped"
          />
        )}
      </span>
      <span className="mt-0.5 block text-[10.5px] text-qm-faded">{`${model.label} · ${device.address}`}</span>
      {!status.live && <span className="mt-0.5 block text-[10.5px] text-qm-amber">{`⚠ ${status.text}`}</span>}
    </button>
  );
}, sameEntryProps);

const OverviewEntry = memo(function OverviewEntry({ selected, deviceCount, onSelect }) {
  return (
    <button type="button" className={entryClass(selected)} data-address={OVERVIEW_ADDRESS} onClick={() => onSelect(OVERVIEW_ADDRESS)}>
      <span className="flex items-center gap-2">
        <LayoutGrid size={14} className="shrink-0 text-qm-accent" />
        <span className="min-w-0 truncate text-[13px] font-semibold text-qm-text">Overview</span>
      </span>
      <span className="mt-0.5 block text-[10.5px] text-qm-faded">{`All ${deviceCount} device${deviceCount === 1 ? '' : 's'}`}</span>
    </button>
  );
});

function DeviceListColumnView({ devices, deviceCount, selectedAddress, onSelect, aliases, clippedAddresses }) {
  return (
    <nav className="h-full min-h-0 overflow-y-auto border-r border-qm-border bg-qm-surface" aria-label="Devices">
      <h2 className="px-[18px] pb-1.5 pt-3.5 text-[10.5px] uppercase tracking-[0.15em] text-qm-faded">
        {`Discovered · ${deviceCount}`}
      </h2>
      <OverviewEntry selected={selectedAddress === OVERVIEW_ADDRESS} deviceCount={deviceCount} onSelect={onSelect} />
      <div className="mx-[18px] my-1.5 h-px bg-qm-border" />
      {devices.map((device) => (
        <DeviceEntry
          key={device.address}
          device={device}
          aliases={aliases}
          selected={device.address === selectedAddress}
          clipped={clippedAddresses?.has(device.address) ?? false}
          onSelect={onSelect}
        />
      ))}
    </nav>
  );
}

export const DeviceListColumn = memo(DeviceListColumnView);

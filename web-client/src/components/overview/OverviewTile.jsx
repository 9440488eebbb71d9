import { memo, useContext, useRef, useState } from 'react';
import { GripVertical } from 'lucide-react';
import { useHeldGains } from '../device/DevicePanel.jsx';
import { displayName, modelInfo, needsFirmwareUpgrade } from '../device/identity.js';
import { RackStrips } from '../strip/RackStrips.jsx';
import { RackScaleContext } from '../strip/rackScale.js';
import { useMeterSettings } from '../strip/meterSettings.js';
import { useFitScale } from '../common/useFitScale.js';
import { deviceStatus, statusDotClass } from '../device/deviceStatus.js';
import { useConnected } from '../../connection/connectedContext.js';
import { MeterLevelsContext } from '../../state/meterLevels.js';
import { sameRackViewProps } from '../device/sameShownDevice.js';

export const DRAG_TYPE = 'text/plain';

function OverviewTileView({
  device,
  send,
  aliases,
  getChannelName,
  locked,
  draggable = false,
  draggingKey = null,
  onDragStart,
  onDragEnd,
  onDrop,
}) {
  const [highlighted, setHighlighted] = useState(false);
  const tile = useRef(null);
  const body = useRef(null);
  const rack = useRef(null);
  const channels = Array.isArray(device.channels) ? device.channels : [];
  const channelCount = channels.length;
  const upgrade = needsFirmwareUpgrade(device);
  const [grabbedPdbs, setGrabbedPdb] = useHeldGains(device.address, channelCount);
  const scale = useFitScale(body, rack, [channelCount, channelCount > 0, upgrade]);
  const meterSettings = useMeterSettings(device);

  const model = modelInfo(device.product_id);
  const ModelIcon = model.icon;
  const nameKey = device.device_name || null;
  const handle = draggable && nameKey !== null;
  const beingDragged = draggingKey !== null && draggingKey === nameKey;
  const candidate = draggingKey !== null && nameKey !== null && draggingKey !== nameKey;

  const dropHandlers =
    nameKey === null
      ? {}
      : {
          onDragOver: (event) => {
            event.preventDefault();
            event.dataTransfer.dropEffect = 'move';
            if (candidate && !highlighted) setHighlighted(true);
          },
          onDragLeave: (event) => {
            if (tile.current?.contains(event.relatedTarget)) return;
            setHighlighted(false);
          },
          onDrop: (event) => {
            event.preventDefault();
            setHighlighted(false);
            const dragged = event.dataTransfer.getData(DRAG_TYPE);
            if (dragged && dragged !== nameKey) onDrop?.(dragged, nameKey);
          },
        };

  const handleProps = handle
    ? {
        draggable: true,
        title: 'Drag to reorder this device',
        onDragStart: (event) => {
          event.dataTransfer.setData(DRAG_TYPE, nameKey);
          event.dataTransfer.effectAllowed = 'move';
          if (tile.current) event.dataTransfer.setDragImage(tile.current, 24, 16);
          onDragStart?.(nameKey);
        },
        onDragEnd: () => {
          setHighlighted(false);
          onDragEnd?.();
        },
      }
    : {};

  const connected = useConnected();
  let content;
  if (upgrade) {
    content = <p className="p-4 text-center text-[11px] text-qm-amber">Firmware upgrade required</p>;
  } else if (channelCount > 0) {
    content = (
      <div
        ref={rack}
        className="flex shrink-0 items-stretch border border-qm-border bg-qm-surface"
        style={{ transform: `scale(${scale})` }}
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
    content = (
      <p className="p-4 text-center text-[11px] text-qm-faded">{device.online ? 'No channels' : 'Not broadcasting'}</p>
    );
  }

  return (
    <div
      ref={tile}
      data-testid="overview-tile"
      data-address={device.address}
      className={`flex min-h-0 min-w-0 flex-col overflow-hidden rounded-[2px] border bg-qm-card transition-[opacity,border-color,box-shadow] duration-100 ${
        highlighted ? 'border-qm-accent ring-2 ring-qm-accent/35' : 'border-qm-border'
      } ${beingDragged ? 'opacity-40' : 'opacity-100'}`}
      {...dropHandlers}
    >
      <div
        className={`flex shrink-0 items-center gap-2 border-b border-qm-border bg-qm-surface px-3 py-2 ${
          handle ? 'cursor-grab select-none active:cursor-grabbing' : ''
        }`}
        {...handleProps}
      >
        {handle && <GripVertical size={14} className="shrink-0 text-qm-faded" />}
        <span className={`${statusDotClass(deviceStatus(device, connected).live)} shrink-0`} />
        <ModelIcon size={14} className="shrink-0 text-qm-accent" />
        <span className="min-w-0 truncate text-[12.5px] font-semibold text-qm-text">{displayName(device, aliases)}</span>
        <span className="ml-auto shrink-0 text-[10.5px] tracking-wider text-qm-faded">{model.label}</span>
      </div>
      <div ref={body} className="console-bg flex min-h-0 flex-1 items-center justify-center overflow-hidden">
        {content}
      </div>
    </div>
  );
}

// Every report renders the grid: a tile renders again only when something it shows changed, not
// for new readings alone, which its meters take themselves.
const MemoOverviewTile = memo(OverviewTileView, sameRackViewProps);

export function OverviewTile(props) {
  return <MemoOverviewTile {...props} meterLevels={useContext(MeterLevelsContext)} />;
}

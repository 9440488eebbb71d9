import { memo, useEffect, useState } from 'react';
import { useConnected } from '../../connection/connectedContext.js';
import { deviceStatus } from '../device/deviceStatus.js';
import { formatNetworkName, modelInfo } from '../device/identity.js';
import { SampleRateSelector } from './SampleRateSelector.jsx';
import { formatLastSeen } from './settingsText.js';
import { sameDeviceView } from './sameDeviceView.js';

function InfoRow({ label, children }) {
  return (
    <div className="flex items-center justify-between gap-3 py-[5px] text-[11.5px]">
      <span className="shrink-0 text-qm-faded">{label}</span>
      <span className="min-w-0 truncate text-right text-qm-text">{children}</span>
    </div>
  );
}

// All rows but "Last seen", which is worked out afresh at every render; the others render again
// only when a field they show changed.
const DeviceFacts = memo(
  function DeviceFacts({ device, send, locked, connected }) {
    const model = modelInfo(device.product_id).label;
    const channelCount = Array.isArray(device.channels) ? device.channels.length : 0;
    return (
      <>
        <InfoRow label="Model">{model}</InfoRow>
        <InfoRow label="Network name">{formatNetworkName(device.device_name, model)}</InfoRow>
        <InfoRow label="IP">{device.address}</InfoRow>
        <InfoRow label="Port">{device.port === undefined || device.port === null ? '—' : String(device.port)}</InfoRow>
        <InfoRow label="Firmware">{device.firmware_version || '—'}</InfoRow>
        <InfoRow label="Sample rate">
          <SampleRateSelector device={device} send={send} locked={locked} />
        </InfoRow>
        <InfoRow label="Channels">{channelCount > 0 ? String(channelCount) : '—'}</InfoRow>
        <InfoRow label="Status">{deviceStatus(device, connected).text}</InfoRow>
      </>
    );
  },
  sameDeviceView((d) => [
    d.product_id,
    d.device_name,
    d.address,
    d.port,
    d.firmware_version,
    d.monitoring?.fs,
    d._fsControlEchoAt,
    Array.isArray(d.channels) ? d.channels.length : 0,
    d.online,
  ]),
);

/** Renders once a second while the page is disconnected: no report comes to render it. */
function useTickWhileDisconnected(connected) {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (connected) return undefined;
    const timer = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, [connected]);
}

export function DeviceInfo({ device, send, locked }) {
  const connected = useConnected();
  useTickWhileDisconnected(connected);
  return (
    <div className="flex flex-col" data-testid="device-info">
      <DeviceFacts device={device} send={send} locked={locked} connected={connected} />
      <InfoRow label="Last seen">{formatLastSeen(device.last_seen)}</InfoRow>
    </div>
  );
}

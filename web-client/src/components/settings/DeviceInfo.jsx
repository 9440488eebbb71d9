import { memo } from 'react';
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
  function DeviceFacts({ device, send, locked }) {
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
        <InfoRow label="Status">{device.online ? 'Live' : 'Not broadcasting'}</InfoRow>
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

export function DeviceInfo({ device, send, locked }) {
  return (
    <div className="flex flex-col" data-testid="device-info">
      <DeviceFacts device={device} send={send} locked={locked} />
      <InfoRow label="Last seen">{formatLastSeen(device.last_seen)}</InfoRow>
    </div>
  );
}

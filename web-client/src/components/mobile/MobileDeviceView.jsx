import { memo, useContext } from 'react';
import { MeterLevelsContext } from '../../state/meterLevels.js';
import { sameRackViewProps } from '../device/sameShownDevice.js';
import { useHeldGains } from '../device/DevicePanel.jsx';
import { FIRMWARE_FLOOR, needsFirmwareUpgrade } from '../device/identity.js';
import { NotBroadcastingHint } from '../device/NotBroadcastingHint.jsx';
import { RackStrips } from '../strip/RackStrips.jsx';
import { useMeterSettings } from '../strip/meterSettings.js';
import { DocumentationLink } from '../topbar/DocumentationLink.jsx';
import { ScaledRack } from './ScaledRack.jsx';

function FirmwareNotice({ version }) {
  return (
    <div className="flex h-full w-full items-center justify-center overflow-auto p-6">
      <div className="flex max-w-[20rem] flex-col gap-3 text-center">
        <p className="text-[12px] uppercase tracking-[0.18em] text-qm-amber">Firmware upgrade required</p>
        <p className="text-[13px] leading-relaxed text-qm-text">
          Upgrade DU-VU8+ firmware to <span className="font-semibold">{FIRMWARE_FLOOR}</span> (current:{' '}
          <span className="font-mono text-qm-faded">{version}</span>).
        </p>
        <DocumentationLink className="text-[12.5px] text-qm-text">Open the upgrade procedure →</DocumentationLink>
      </div>
    </div>
  );
}

function DeviceRack({ device, send, locked, getChannelName }) {
  const channels = Array.isArray(device.channels) ? device.channels : [];
  const channelCount = channels.length;
  const [grabbedPdbs, setGrabbedPdb] = useHeldGains(device.address, channelCount);
  const meterSettings = useMeterSettings(device);

  if (needsFirmwareUpgrade(device)) return <FirmwareNotice version={device.firmware_version} />;
  if (channelCount === 0) {
    return <p className="p-6 text-center text-[14px] text-qm-faded">No channel data available for this device.</p>;
  }
  const rack = (
    <div className="flex items-stretch border border-qm-border bg-qm-surface">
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
    </div>
  );
  return (
    <ScaledRack rack={rack} channelCount={channelCount}>
      <NotBroadcastingHint device={device} />
    </ScaledRack>
  );
}

const MemoDeviceRack = memo(DeviceRack, sameRackViewProps);

export function MobileDeviceView(props) {
  return <MemoDeviceRack {...props} meterLevels={useContext(MeterLevelsContext)} />;
}

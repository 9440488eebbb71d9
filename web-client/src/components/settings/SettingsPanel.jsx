import { memo } from 'react';
import { needsFirmwareUpgrade } from '../device/identity.js';
import { VuMeterSettings } from '../strip/VuMeterSettings.jsx';
import { ChannelNamesEditor } from './ChannelNamesEditor.jsx';
import { DeviceInfo } from './DeviceInfo.jsx';
import { DisplayNameEditor } from './DisplayNameEditor.jsx';
import { GainRangeEditor } from './GainRangeEditor.jsx';
import { LedIntensity } from './LedIntensity.jsx';
import { OverviewSettings } from './OverviewSettings.jsx';
import { PotLockControl } from './PotLockControl.jsx';
import { SectionCaption } from './SectionCaption.jsx';
import { sameDeviceView } from './sameDeviceView.js';

// Every report of the selected device brings a new record, mostly with new meter readings only.
// Each section renders again only when something it shows (or acts on) changed.
const channelsOf = (device) => (Array.isArray(device?.channels) ? device.channels : []);
const DisplayNameSection = memo(DisplayNameEditor, sameDeviceView((d) => [d?.device_name, d?.product_id]));
const VuMeterSection = memo(
  VuMeterSettings,
  sameDeviceView((d) => {
    const mref = d?.monitoring?.mref;
    const list = Array.isArray(mref);
    return [d == null, d?.monitoring == null, list, list && mref[0], list && mref[1], list && mref[2], d?._mrefControlEchoAt, d?.address];
  }),
);
const LedSection = memo(
  LedIntensity,
  sameDeviceView((d) => [d?.monitoring?.led, d?._ledControlEchoAt, d?.address, d?.online]),
);
const GainRangeSection = memo(
  GainRangeEditor,
  sameDeviceView((d) => {
    const view = [d?.address];
    for (const channel of channelsOf(d)) view.push(channel?.pot_min_pdb, channel?.pot_max_pdb, channel?._controlEchoAt);
    return view;
  }),
);
const PotLockSection = memo(
  PotLockControl,
  sameDeviceView((d) => [d?.monitoring?.pot_lock, d?._potLockControlEchoAt, d?.product_id, d?.online, d?.address]),
);
const ChannelNamesSection = memo(
  ChannelNamesEditor,
  sameDeviceView((d) => [d?.device_name, channelsOf(d).length]),
);

// Each section is ruled off from the one before; hidden sections leave no empty rule behind.
function Sections({ children }) {
  return (
    <div className="flex flex-col divide-y divide-qm-border [&>*]:py-3.5 [&>*:first-child]:pt-0">
      {children}
    </div>
  );
}

function DeviceSettings({ device, send, aliases, setAlias, locked, getChannelName, setChannelName }) {
  return (
    <>
      <SectionCaption className="mb-3 block">Device</SectionCaption>
      {device ? (
        // Sections belong to their device: a draft, hold or drag never carries over to another.
        <Sections key={device.address}>
          <div>
            <DisplayNameSection device={device} aliases={aliases} setAlias={setAlias} />
            <DeviceInfo device={device} send={send} locked={locked} />
          </div>
          <VuMeterSection device={device} send={send} locked={locked} />
          <LedSection device={device} send={send} locked={locked} />
          <GainRangeSection device={device} send={send} locked={locked} />
          <PotLockSection device={device} send={send} locked={locked} />
          <ChannelNamesSection device={device} getChannelName={getChannelName} setChannelName={setChannelName} />
        </Sections>
      ) : (
        <p className="text-[12px] text-qm-faded">No device selected.</p>
      )}
    </>
  );
}

export function SettingsPanel({
  device,
  send,
  aliases,
  setAlias,
  locked = false,
  getChannelName,
  setChannelName,
  overview = false,
  deviceCount = 0,
  orderApi,
}) {
  let content = null;
  if (overview) {
    content = (
      <Sections>
        <OverviewSettings deviceCount={deviceCount} orderApi={orderApi} />
      </Sections>
    );
  } else if (!needsFirmwareUpgrade(device)) {
    content = (
      <DeviceSettings
        device={device}
        send={send}
        aliases={aliases}
        setAlias={setAlias}
        locked={locked}
        getChannelName={getChannelName}
        setChannelName={setChannelName}
      />
    );
  }
  return (
    <aside className="min-h-0 overflow-y-auto border-l border-qm-border bg-qm-surface px-[18px] py-[14px]" aria-label="Settings">
      {content}
    </aside>
  );
}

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
        <Sections>
          <div>
            <DisplayNameEditor device={device} aliases={aliases} setAlias={setAlias} />
            <DeviceInfo device={device} send={send} locked={locked} />
          </div>
          <VuMeterSettings device={device} send={send} locked={locked} />
          <LedIntensity device={device} send={send} locked={locked} />
          <GainRangeEditor device={device} send={send} locked={locked} />
          <PotLockControl device={device} send={send} locked={locked} />
          <ChannelNamesEditor device={device} getChannelName={getChannelName} setChannelName={setChannelName} />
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

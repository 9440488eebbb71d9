import { useContext } from 'react';
import { MeterLevelsContext } from '../../state/meterLevels.js';
import { useConnected } from '../../connection/connectedContext.js';
import { ChannelStrip } from './ChannelStrip.jsx';

/**
 * One device's channel strips side by side, as the panel, an Overview tile and the phone view
 * each show them inside their own rack frame; the held gains belong to the rack that owns them.
 */
export function RackStrips({ device, channels, send, grabbedPdbs, setGrabbedPdb, meterSettings, locked, getChannelName }) {
  const meterLevels = useContext(MeterLevelsContext);
  const connected = useConnected();
  // Strips belong to their device: another device gets strips of its own, so no held gain,
  // echo hold, chosen value or drag of one device ever shows on or acts for another.
  return channels.map((channel, index) => (
    <ChannelStrip
      key={`${device.address}/${index}`}
      channel={channel}
      channels={channels}
      index={index}
      channelCount={channels.length}
      address={device.address}
      send={send}
      stalled={!device.online || !connected}
      connected={connected}
      grabbedPdbs={grabbedPdbs}
      setGrabbedPdb={setGrabbedPdb}
      meterSettings={meterSettings}
      locked={locked}
      customName={getChannelName?.(device.device_name, index) ?? null}
      meterLevels={meterLevels}
    />
  ));
}

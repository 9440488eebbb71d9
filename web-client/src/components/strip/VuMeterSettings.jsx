import { useEchoHold } from '../../hooks/useEchoHold.js';
import { ThresholdBar } from './ThresholdBar.jsx';
import { useConnected } from '../../connection/connectedContext.js';
import { RECONNECTING_TEXT } from '../device/deviceStatus.js';
import { DEFAULT_METER_SETTINGS, METER_GRADUATIONS, meterSettingsOf, toWire } from './meterSettings.js';

const SETTING_INDEX = { yellowDb: 0, redDb: 1, range: 2 };
const RESET_COMMANDS = [
  [0, -4608],
  [1, -1536],
  [2, 12288],
];

const caption = 'text-[10.5px] font-semibold uppercase tracking-[0.15em] text-qm-faded';

export function VuMeterSettings({ device, send, locked = false }) {
  const mref = device?.monitoring?.mref;
  const echoStamp = device?._mrefControlEchoAt;
  const yellow = useEchoHold(Array.isArray(mref) ? mref[0] : undefined, echoStamp);
  const red = useEchoHold(Array.isArray(mref) ? mref[1] : undefined, echoStamp);
  const range = useEchoHold(Array.isArray(mref) ? mref[2] : undefined, echoStamp);
  const connected = useConnected();
  if (!device) return null;
  let blocked = null;
  if (locked) blocked = 'Device locked';
  else if (!connected) blocked = RECONNECTING_TEXT;

  const shown = device.monitoring
    ? meterSettingsOf({ monitoring: { ...device.monitoring, mref: [yellow, red, range] } })
    : DEFAULT_METER_SETTINGS;

  const sendWire = (index, value) => {
    if (typeof send !== 'function' || blocked !== null) return;
    send('set_mref', { address: device.address, index, value });
  };
  const setSetting = (key, db) => sendWire(SETTING_INDEX[key], toWire(db));

  return (
    <section className="flex flex-col gap-3">
      <div className="flex items-center justify-between">
        <span className={caption}>VU Meter</span>
        <button
          type="button"
          className="text-[11px] text-qm-muted hover:text-qm-text disabled:cursor-not-allowed disabled:opacity-40"
          disabled={blocked !== null}
          title={blocked ?? 'Reset to defaults'}
          onClick={() => RESET_COMMANDS.forEach(([index, value]) => sendWire(index, value))}
        >
          reset
        </button>
      </div>
      <div className="flex flex-col gap-1.5">
        <span className={caption}>Graduation</span>
        <div className="grid grid-cols-3 gap-1.5">
          {METER_GRADUATIONS.map((graduation) => (
            <button
              key={graduation}
              type="button"
              className={`channel-btn !h-6 !text-[10px]${graduation === shown.range ? ' is-active' : ''}`}
              disabled={blocked !== null}
              title={blocked ?? `Show ${graduation} dB on the meter`}
              onClick={() => setSetting('range', graduation)}
            >
              {graduation} dB
            </button>
          ))}
        </div>
      </div>
      <div className="flex flex-col gap-1.5">
        <span className={caption}>Clip and color range</span>
        <ThresholdBar {...shown} setSetting={setSetting} locked={blocked !== null} />
      </div>
    </section>
  );
}

import { useEchoHold } from '../../hooks/useEchoHold.js';
import { sampleRateLabel } from './settingsText.js';
import { useConnected } from '../../connection/connectedContext.js';

const RATES = [
  [0, '48k'],
  [1, '96k'],
  [2, '192k'],
];

const isMissing = (value) => value === undefined || value === null;

export function SampleRateSelector({ device, send, locked = false }) {
  const fs = useEchoHold(device?.monitoring?.fs, device?._fsControlEchoAt);
  const connected = useConnected();
  if (isMissing(fs)) return <span>—</span>;
  const disabled = typeof send !== 'function' || !device.online || locked || !connected;
  return (
    <div role="group" aria-label="Sample rate" className="inline-grid w-[132px] grid-cols-3 gap-1">
      {RATES.map(([code, label]) => (
        <button
          key={code}
          type="button"
          disabled={disabled}
          title={sampleRateLabel(code)}
          className={`channel-btn !h-6 !text-[10px]${code === fs ? ' is-active' : ''}`}
          onClick={() => {
            if (code !== fs) send('set_fs', { address: device.address, fs: code });
          }}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

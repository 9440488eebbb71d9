import { useEchoHold } from '../../hooks/useEchoHold.js';
import { useThrottle } from '../../hooks/useThrottle.js';
import { SectionCaption } from './SectionCaption.jsx';
import { useConnected } from '../../connection/connectedContext.js';
import { RECONNECTING_TEXT } from '../device/deviceStatus.js';

export const LED_SEND_INTERVAL_MS = 50;

function sliderValue(text) {
  const v = Number(text);
  if (Number.isNaN(v)) return 0;
  return Math.round(Math.min(100, Math.max(0, v)));
}

export function LedIntensity({ device, send, locked = false }) {
  const led = useEchoHold(device?.monitoring?.led, device?._ledControlEchoAt);
  const address = device?.address;
  const connected = useConnected();
  // The held-back step carries its device: it may go out after another one is shown.
  const sendLed = useThrottle((command) => send('set_led', command), LED_SEND_INTERVAL_MS);

  if (led === undefined || led === null) return null;
  const disabled = typeof send !== 'function' || !device.online || locked || !connected;
  let title = `${led} % — ←/→ fine-tune`;
  if (!connected) title = RECONNECTING_TEXT;
  else if (disabled) title = 'Device locked';
  return (
    <section className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <SectionCaption>LED Intensity</SectionCaption>
        <span className="text-[11.5px] tabular-nums text-qm-text" data-testid="led-readout">
          {led} <span className="text-qm-faded">%</span>
        </span>
      </div>
      <input
        type="range"
        className="led-slider"
        min={0}
        max={100}
        step={10}
        value={led}
        disabled={disabled}
        aria-label="LED intensity"
        title={title}
        onChange={(event) => {
          if (!disabled && address) sendLed({ address, led: sliderValue(event.target.value) });
        }}
      />
    </section>
  );
}

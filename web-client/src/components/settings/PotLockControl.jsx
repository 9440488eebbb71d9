import { Lock, LockOpen } from 'lucide-react';
import { useEchoHold } from '../../hooks/useEchoHold.js';
import { SectionCaption } from './SectionCaption.jsx';
import { useConnected } from '../../connection/connectedContext.js';
import { RECONNECTING_TEXT } from '../device/deviceStatus.js';

export function PotLockControl({ device, send, locked = false }) {
  const potLock = useEchoHold(device?.monitoring?.pot_lock, device?._potLockControlEchoAt);
  const connected = useConnected();
  if (device?.product_id !== 'QmKv8p' || potLock === undefined || potLock === null) return null;
  const disabled = typeof send !== 'function' || !device.online || locked || !connected;
  let title = potLock ? 'Unlock physical pots' : 'Lock physical pots';
  if (!connected) title = RECONNECTING_TEXT;
  else if (disabled) title = 'Device locked or not broadcasting';
  return (
    <section className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <SectionCaption>Physical pot lock</SectionCaption>
        {potLock && <span className="text-[10px] font-semibold uppercase text-qm-amber">Locked</span>}
      </div>
      <p className="text-[11.5px] leading-snug text-qm-muted">
        Block accidental gain changes from the device&apos;s physical pots. Reboot of DU-VU8 clears the lock.
      </p>
      <button
        type="button"
        aria-pressed={Boolean(potLock)}
        disabled={disabled}
        title={title}
        onClick={() => {
          if (device.address) send('set_pot_lock', { address: device.address, locked: !potLock });
        }}
        className={`flex w-full items-center justify-center gap-2 rounded border px-3 py-1.5 text-[12px] disabled:cursor-not-allowed disabled:opacity-50 ${
          potLock ? 'border-qm-accent bg-qm-accent/10 text-qm-accent' : 'border-qm-border bg-qm-card text-qm-text'
        }`}
      >
        {potLock ? <Lock size={14} /> : <LockOpen size={14} />}
        {potLock ? 'Unlock gain pots' : 'Lock gain pots'}
      </button>
    </section>
  );
}

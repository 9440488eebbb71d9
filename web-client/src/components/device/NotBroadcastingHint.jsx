import { useEffect, useState } from 'react';
import { X } from 'lucide-react';
import { needsFirmwareUpgrade } from './identity.js';

export const HINT_DELAY_MS = 3000;
const NBSP = '\u00a0';

export function NotBroadcastingHint({ device }) {
  const [due, setDue] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const address = device?.address;
  const applicable = Boolean(device) && device.product_id === 'QmKv8p' && !needsFirmwareUpgrade(device);
  const offline = Boolean(device) && !device.online;

  useEffect(() => {
    setDue(false);
    setDismissed(false);
  }, [address]);

  useEffect(() => {
    if (!offline) {
      setDue(false);
      setDismissed(false);
    }
  }, [offline]);

  useEffect(() => {
    if (!applicable || !offline) return undefined;
    const timer = setTimeout(() => setDue(true), HINT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [applicable, offline, address]);

  if (!applicable || !offline || !due || dismissed) return null;
  return (
    <div className="pointer-events-none absolute inset-x-0 bottom-3 z-10 flex justify-center px-3">
      <div
        className="pointer-events-auto flex w-full max-w-md items-start gap-3 rounded-lg border border-qm-amber/40 bg-qm-card/95 px-4 py-3 shadow-lg backdrop-blur"
        role="status"
      >
        <div className="min-w-0 flex-1">
          <h3 className="mb-1 text-[10.5px] font-semibold uppercase tracking-[0.15em] text-qm-amber">Not broadcasting</h3>
          <p className="text-[12.5px] leading-relaxed text-qm-text">
            Check that your DU-VU8+ is set to <span className="font-semibold">Dante monitoring</span> mode. The other two
            modes (<span className="text-qm-faded">WLAN webpage</span> and{' '}
            <span className="text-qm-faded">LX4+ accessory</span>) don&apos;t stream to this app.
          </p>
          <div className="mt-2 border-t border-qm-border/60 pt-2">
            <h4 className="mb-1 text-[10px] uppercase tracking-[0.15em] text-qm-faded">On the device</h4>
            <ul className="flex flex-col gap-0.5 text-[12px] leading-snug text-qm-text">
              <li>
                <span className="font-mono text-qm-faded">{`WIFI${NBSP}0`}</span> — LX4+ accessory mode
              </li>
              <li>
                <span className="font-mono text-qm-faded">{`WIFI${NBSP}1`}</span> — Dante or WLAN monitoring
              </li>
              <li>
                Toggle <span className="font-semibold">{`Dante${NBSP}↔${NBSP}WLAN`}</span>: hold pots 1 &amp; 2 while flipping
                WIFI from 0 → 1.
              </li>
            </ul>
          </div>
        </div>
        <button
          type="button"
          className="shrink-0 text-qm-faded hover:text-qm-text"
          aria-label="Dismiss"
          title="Dismiss"
          onClick={() => setDismissed(true)}
        >
          <X size={16} />
        </button>
      </div>
    </div>
  );
}

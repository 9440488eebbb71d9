import { useEffect, useState } from 'react';
import { Check, Copy, QrCode, X } from 'lucide-react';
import { QRCodeSVG } from 'qrcode.react';
import { IconButton } from '../common/IconButton.jsx';
import { ModalBackdrop } from '../common/ModalBackdrop.jsx';
import { useEscapeKey } from '../common/useEscapeKey.js';
import { activeRecord, shareUrl } from './shareUrl.js';

export const COPIED_MS = 1500;

function CopyButton({ url }) {
  const [copied, setCopied] = useState(false);

  // Runs only when the flag turns on, so a second copy meanwhile does not prolong it.
  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(url);
      setCopied(true);
    } catch {
      // Pages served over plain HTTP from another host get no clipboard; nothing to show.
    }
  };

  return (
    <button
      type="button"
      onClick={copy}
      title={copied ? 'Copied!' : 'Copy URL'}
      aria-label={copied ? 'Copied' : 'Copy URL'}
      className="flex h-8 w-8 shrink-0 items-center justify-center rounded border border-qm-border bg-qm-card text-qm-muted transition-colors hover:border-qm-faded hover:text-qm-text"
    >
      {copied ? <Check size={16} className="text-qm-green" /> : <Copy size={16} />}
    </button>
  );
}

export function ShareButton({ interfaces, activeInterface }) {
  const [open, setOpen] = useState(false);
  const url = shareUrl(activeRecord(interfaces, activeInterface)?.ip);
  const close = () => setOpen(false);
  useEscapeKey(open, close);

  const hint = url ? 'Scan to open on another device' : 'Select a routable network interface first';
  return (
    <>
      <IconButton title={hint} disabled={!url} onClick={() => setOpen(true)}>
        <QrCode size={16} />
      </IconButton>
      {open && url && (
        <ModalBackdrop onClose={close} label="Open on another device">
          <div className="glass-panel flex w-[320px] flex-col items-center gap-4 p-6">
            <div className="flex w-full items-center justify-between">
              <span className="text-[12px] uppercase tracking-[0.15em] text-qm-faded">Open on another device</span>
              <button
                type="button"
                aria-label="Close"
                onClick={close}
                className="flex h-7 w-7 items-center justify-center rounded text-qm-muted hover:text-qm-text"
              >
                <X size={16} />
              </button>
            </div>
            <div className="rounded bg-white p-3" data-testid="share-qr">
              <QRCodeSVG value={url} size={220} level="M" marginSize={0} bgColor="#ffffff" fgColor="#000000" />
            </div>
            <div className="flex w-full items-center gap-2">
              <div className="min-w-0 flex-1 truncate rounded border border-qm-border bg-qm-card px-2 py-1.5 font-mono text-[12px] text-qm-text">
                {url}
              </div>
              <CopyButton url={url} />
            </div>
            <p className="text-center text-[11px] text-qm-faded">
              Scan with a phone camera to open VE Zirezuzira in your browser.
            </p>
          </div>
        </ModalBackdrop>
      )}
    </>
  );
}

import { DocumentationLink } from '../topbar/DocumentationLink.jsx';
import { FIRMWARE_FLOOR } from './identity.js';

export function FirmwareUpgradeNotice({ currentVersion }) {
  const known = typeof currentVersion === 'string' && currentVersion !== '';
  return (
    <div className="flex h-full items-center justify-center p-8" data-testid="firmware-upgrade-notice">
      <div className="flex max-w-xl flex-col items-center gap-4 text-center">
        <h3 className="text-[12px] font-semibold uppercase tracking-[0.18em] text-qm-amber">Firmware upgrade required</h3>
        <p className="text-[13.5px] leading-relaxed text-qm-text">
          To use your DU-VU8+ with the VE Zirezuzira app, please upgrade the DU-VU8+ firmware to{' '}
          <span className="font-semibold">{FIRMWARE_FLOOR}</span>
          {known && (
            <>
              {' '}
              (current: <span className="font-mono text-qm-faded">{currentVersion}</span>)
            </>
          )}
          .
        </p>
        <p className="text-[12.5px] text-qm-faded">
          <DocumentationLink className="text-qm-text">Open the upgrade procedure →</DocumentationLink>
        </p>
      </div>
    </div>
  );
}

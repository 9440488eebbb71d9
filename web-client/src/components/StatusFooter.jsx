import { memo } from 'react';

export const CLIENT_VERSION = '1.0.0';

// It shows nothing that changes: the reports that render the layout around it leave it be.
export const StatusFooter = memo(function StatusFooter() {
  return (
    <footer className="flex h-8 shrink-0 items-center border-t border-qm-border bg-qm-surface px-6">
      <span className="text-[11px] tabular-nums text-qm-faded" title="VE Zirezuzira version">
        v{CLIENT_VERSION}
      </span>
    </footer>
  );
});

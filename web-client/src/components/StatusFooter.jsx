export const CLIENT_VERSION = '1.0.0';

export function StatusFooter() {
  return (
    <footer className="flex h-8 shrink-0 items-center border-t border-qm-border bg-qm-surface px-6">
      <span className="text-[11px] tabular-nums text-qm-faded" title="VE Zirezuzira version">
        v{CLIENT_VERSION}
      </span>
    </footer>
  );
}

import { Undo2 } from 'lucide-react';
import { SectionCaption } from './SectionCaption.jsx';

export function OverviewSettings({ deviceCount = 0, orderApi }) {
  const plural = deviceCount === 1 ? '' : 's';
  return (
    <>
      <section className="flex flex-col gap-2">
        <SectionCaption>Overview</SectionCaption>
        <p className="text-[12.5px] leading-relaxed text-qm-muted">
          Showing all {deviceCount} discovered device{plural} in the centre column. Pick a device from the left list to
          see and edit its individual settings here. Drag a tile&apos;s header to reorder.
        </p>
      </section>
      {orderApi?.isCustomised && (
        <section className="flex flex-col gap-2">
          <SectionCaption>Tile order</SectionCaption>
          <p className="text-[12px] leading-relaxed text-qm-muted">
            You&apos;ve reordered the tiles. Reset to fall back to discovery order.
          </p>
          <button
            type="button"
            title="Restore the discovery order"
            onClick={() => orderApi.reset()}
            className="flex items-center gap-1.5 self-start rounded border border-qm-border bg-qm-card px-2 py-1 text-[11px] text-qm-muted hover:text-qm-text"
          >
            <Undo2 size={12} />
            Reset order
          </button>
        </section>
      )}
    </>
  );
}

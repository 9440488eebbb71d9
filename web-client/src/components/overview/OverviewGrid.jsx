import { useCallback, useEffect, useRef, useState } from 'react';
import { ChevronLeft, ChevronRight, Maximize2, Minimize2 } from 'lucide-react';
import { usePanelFullscreen } from '../device/usePanelFullscreen.js';
import { OverviewTile } from './OverviewTile.jsx';

export const TILES_PER_PAGE = 4;

export function pageCountOf(deviceCount) {
  return Math.max(1, Math.ceil(deviceCount / TILES_PER_PAGE));
}

function OverviewHeader({ deviceCount, page, pageCount, fullscreen, onToggleFullscreen }) {
  return (
    <div className="flex shrink-0 items-center gap-3 border-b border-qm-border bg-qm-surface px-[22px] py-4">
      <div className="min-w-0">
        <h2 className="text-[22px] font-semibold tracking-tight text-qm-text">Overview</h2>
        <p className="text-[11.5px] tracking-wider text-qm-faded" data-testid="overview-count">
          {deviceCount} device{deviceCount === 1 ? '' : 's'}
          {pageCount > 1 && ` · Page ${page + 1} / ${pageCount}`}
        </p>
      </div>
      {onToggleFullscreen && (
        <button
          type="button"
          title="Fullscreen this Overview"
          aria-pressed={fullscreen}
          onClick={onToggleFullscreen}
          className="ml-auto flex h-7 w-7 items-center justify-center rounded border border-qm-border text-qm-muted transition-colors hover:bg-qm-hover hover:text-qm-text"
        >
          <Maximize2 size={14} />
        </button>
      )}
    </div>
  );
}

function ExitFullscreenButton({ onClick }) {
  return (
    <button
      type="button"
      title="Exit fullscreen (Esc)"
      onClick={onClick}
      className="absolute right-3 top-3 z-20 flex h-9 w-9 items-center justify-center rounded border border-qm-border bg-qm-surface/80 text-qm-muted backdrop-blur-[8px] hover:bg-qm-hover hover:text-qm-text"
    >
      <Minimize2 size={16} aria-hidden="true" />
    </button>
  );
}

const pagerButton =
  'flex h-7 w-7 items-center justify-center rounded border border-qm-border disabled:cursor-not-allowed disabled:opacity-40';

function OverviewPager({ page, pageCount, onChange }) {
  return (
    <div className="flex shrink-0 items-center justify-center gap-3 border-t border-qm-border bg-qm-surface px-4 py-2 text-[12px] text-qm-muted">
      <button
        type="button"
        aria-label="Previous page"
        title="Previous page"
        disabled={page === 0}
        onClick={() => onChange(Math.max(0, page - 1))}
        className={pagerButton}
      >
        <ChevronLeft size={16} />
      </button>
      <span className="tabular-nums">
        Page {page + 1} / {pageCount}
      </span>
      <button
        type="button"
        aria-label="Next page"
        title="Next page"
        disabled={page >= pageCount - 1}
        onClick={() => onChange(Math.min(pageCount - 1, page + 1))}
        className={pagerButton}
      >
        <ChevronRight size={16} />
      </button>
    </div>
  );
}

export function OverviewGrid({ devices, send, aliases, getChannelName, locksApi, orderApi }) {
  const [page, setPage] = useState(0);
  const [draggingKey, setDraggingKey] = useState(null);
  const { fullscreen, toggle, exit } = usePanelFullscreen();

  const ordered = orderApi ? orderApi.apply(devices) : devices;
  const pageCount = pageCountOf(ordered.length);
  const tiles = ordered.slice(page * TILES_PER_PAGE, page * TILES_PER_PAGE + TILES_PER_PAGE);

  // Devices that vanish may leave the page past the end; fall back to the last one left.
  useEffect(() => {
    if (page >= pageCount) setPage(Math.max(0, pageCount - 1));
  }, [page, pageCount]);

  // The tiles' handlers stay the same functions across reports, so a tile is not rendered for
  // their sake; a drop swaps within the list as it then stands.
  const latestDevices = useRef(devices);
  latestDevices.current = devices;
  const onDrop = useCallback(
    (dragged, target) => {
      orderApi?.swap(latestDevices.current, dragged, target);
      setDraggingKey(null);
    },
    [orderApi],
  );
  const onDragEnd = useCallback(() => setDraggingKey(null), []);

  return (
    <div
      className={
        fullscreen
          ? 'fixed inset-0 z-50 flex h-[100dvh] w-[100dvw] flex-col overscroll-contain bg-qm-bg'
          : 'flex h-full min-w-0 flex-col'
      }
      data-testid="overview"
    >
      {fullscreen ? (
        <ExitFullscreenButton onClick={exit} />
      ) : (
        <OverviewHeader
          deviceCount={devices.length}
          page={page}
          pageCount={pageCount}
          fullscreen={fullscreen}
          onToggleFullscreen={toggle}
        />
      )}
      {ordered.length === 0 ? (
        <div className="console-bg flex min-h-0 flex-1 items-center justify-center text-[14px] text-qm-faded">
          No devices to display.
        </div>
      ) : (
        <>
          <div className="console-bg grid min-h-0 flex-1 grid-cols-[repeat(2,minmax(0,1fr))] grid-rows-[repeat(2,minmax(0,1fr))] gap-2 overflow-hidden p-2">
            {tiles.map((device) => (
              <OverviewTile
                key={device.address}
                device={device}
                send={send}
                aliases={aliases}
                getChannelName={getChannelName}
                locked={locksApi ? locksApi.isLocked(device.device_name) : false}
                draggable={Boolean(orderApi)}
                draggingKey={draggingKey}
                onDragStart={setDraggingKey}
                onDragEnd={onDragEnd}
                onDrop={onDrop}
              />
            ))}
          </div>
          {pageCount > 1 && <OverviewPager page={page} pageCount={pageCount} onChange={setPage} />}
        </>
      )}
    </div>
  );
}

import { StatusFooter } from '../StatusFooter.jsx';

/** The desktop frame: top bar, three columns (list, centre, settings) and the footer. */
export function DesktopLayout({ topBar, deviceList, centre, settings }) {
  return (
    <div className="flex h-screen flex-col overflow-hidden bg-qm-bg text-qm-text" data-layout="desktop">
      {topBar}
      <div className="min-h-0 flex-1 overflow-x-hidden">
        <div className="grid h-full min-w-[1340px] grid-cols-[280px_minmax(760px,1fr)_300px]">
          {deviceList}
          <section className="flex min-h-0 min-w-0 flex-col bg-qm-bg">{centre}</section>
          {settings}
        </div>
      </div>
      <StatusFooter />
    </div>
  );
}

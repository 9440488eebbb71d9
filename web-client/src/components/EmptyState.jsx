import { MonitorSpeaker, WifiOff } from 'lucide-react';

export function EmptyStateMessage({ icon, title, subtitle }) {
  return (
    <div className="console-bg flex flex-1 flex-col items-center justify-center p-8 text-center animate-fade-in">
      <div className="mb-5">{icon}</div>
      <h2 className="mb-1.5 text-base font-semibold text-qm-text">{title}</h2>
      <p className="max-w-[20rem] text-sm leading-relaxed text-qm-muted">{subtitle}</p>
    </div>
  );
}

function ScanMeter() {
  return (
    <div className="scan-meter" aria-hidden="true">
      <span />
      <span />
      <span />
      <span />
      <span />
    </div>
  );
}

export function EmptyState({ connected, hasInterface }) {
  if (!connected) {
    return (
      <EmptyStateMessage
        icon={<WifiOff size={40} className="text-qm-red/70" />}
        title="Connecting to backend…"
        subtitle="The monitoring service isn't reachable. Make sure the VE Zirezuzira app is running."
      />
    );
  }
  if (!hasInterface) {
    return (
      <EmptyStateMessage
        icon={<MonitorSpeaker size={40} className="text-qm-accent/70" />}
        title="Select a network interface"
        subtitle="Choose the network interface connected to your VELTANO devices to start scanning."
      />
    );
  }
  return (
    <EmptyStateMessage
      icon={<ScanMeter />}
      title="Scanning for devices…"
      subtitle="Browsing _veltano._udp on the network. Devices will appear here as they're discovered."
    />
  );
}

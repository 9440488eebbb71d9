import { EmptyState } from '../EmptyState.jsx';
import { MobileDeviceView } from './MobileDeviceView.jsx';
import { MobileTopBar } from './MobileTopBar.jsx';

export function MobileLayout({
  devices,
  connected,
  selectedAddress,
  setSelectedAddress,
  selectedDevice,
  send,
  aliases,
  locked = false,
  onToggleLock,
  getChannelName,
  theme,
  onToggleTheme,
  interfaces,
  activeInterface,
  onSelectInterface,
}) {
  return (
    <div className="flex h-[100dvh] w-[100dvw] flex-col overflow-hidden bg-qm-bg text-qm-text" data-layout="mobile">
      <MobileTopBar
        devices={devices}
        connected={connected}
        selectedAddress={selectedAddress}
        setSelectedAddress={setSelectedAddress}
        selectedDevice={selectedDevice}
        aliases={aliases}
        locked={locked}
        onToggleLock={onToggleLock}
        theme={theme}
        onToggleTheme={onToggleTheme}
        interfaces={interfaces}
        activeInterface={activeInterface}
        onSelectInterface={onSelectInterface}
      />
      <main className="relative flex min-h-0 flex-1 flex-col">
        {selectedDevice ? (
          <MobileDeviceView device={selectedDevice} send={send} locked={locked} getChannelName={getChannelName} />
        ) : (
          <EmptyState connected={connected} hasInterface={Boolean(activeInterface)} />
        )}
      </main>
    </div>
  );
}

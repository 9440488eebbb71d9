import { useCallback, useEffect, useState } from 'react';
import { useBackendSocket } from '../connection/useBackendSocket.js';
import { useDeviceState } from '../state/useDeviceState.js';
import { useTheme } from '../hooks/useTheme.js';
import { ClipLatchContext, useClipLatch } from '../hooks/useClipLatch.js';
import { useDeviceAliases } from '../hooks/useDeviceAliases.js';
import { useDeviceLocks } from '../hooks/useDeviceLocks.js';
import { useChannelNames } from '../hooks/useChannelNames.js';
import { useDeviceOrder } from '../hooks/useDeviceOrder.js';
import { useMediaQuery } from '../hooks/useMediaQuery.js';
import { isOverview } from './device/identity.js';
import { useSplashDismissal } from './useSplashDismissal.js';
import { EmptyState } from './EmptyState.jsx';
import { StatusFooter } from './StatusFooter.jsx';
import { DevicePlaceholder } from './DevicePlaceholder.jsx';
import { TopBar } from './topbar/TopBar.jsx';
import { SettingsPanel } from './settings/SettingsPanel.jsx';

/** Widest viewport, in CSS pixels, that still gets the one-device mobile layout. */
export const MOBILE_MAX_WIDTH = 1339;

function CentreView({ connected, activeInterface, selectedDevice, aliases }) {
  if (selectedDevice) return <DevicePlaceholder device={selectedDevice} aliases={aliases} />;
  return <EmptyState connected={connected} hasInterface={Boolean(activeInterface)} />;
}

export function App() {
  const { devices, deviceCount, interfaces, activeInterface, channelNames, handleEvent } = useDeviceState();
  const { connected, send } = useBackendSocket(handleEvent);
  const { theme, toggle: onToggleTheme } = useTheme();
  const clipLatch = useClipLatch(devices);
  const { aliases, setAlias } = useDeviceAliases();
  const locksApi = useDeviceLocks();
  const { getChannelName, setChannelName } = useChannelNames(channelNames, send);
  const orderApi = useDeviceOrder();
  const mobile = useMediaQuery(MOBILE_MAX_WIDTH);

  const [selectedAddress, setSelectedAddress] = useState(null);
  const overview = isOverview(selectedAddress);
  const selectedDevice = devices.find((device) => device.address === selectedAddress);
  const locked = locksApi.isLocked(selectedDevice?.device_name);

  // Keep a device selected whenever there is one; the Overview stays chosen even when empty.
  useEffect(() => {
    if (overview) return;
    if (devices.length === 0) {
      if (selectedAddress !== null) setSelectedAddress(null);
      return;
    }
    if (!devices.some((device) => device.address === selectedAddress)) {
      setSelectedAddress(devices[0].address);
    }
  });

  // The mobile layout has no Overview.
  useEffect(() => {
    if (mobile && overview) setSelectedAddress(null);
  }, [mobile, overview]);

  useSplashDismissal(connected);

  const onSelectInterface = useCallback((name) => send('set_interface', { name }), [send]);
  const onToggleLock = useCallback(() => {
    const name = selectedDevice?.device_name;
    if (name) locksApi.setLock(name, !locksApi.isLocked(name));
  }, [selectedDevice, locksApi]);

  const centre = (
    <CentreView
      connected={connected}
      activeInterface={activeInterface}
      selectedDevice={overview ? undefined : selectedDevice}
      aliases={aliases}
    />
  );

  return (
    <ClipLatchContext.Provider value={clipLatch.value}>
      {mobile ? (
        <div className="flex h-full flex-col overflow-hidden bg-qm-bg text-qm-text" data-layout="mobile">
          <main className="flex min-h-0 flex-1 flex-col">{centre}</main>
        </div>
      ) : (
        <div className="flex h-screen flex-col overflow-hidden bg-qm-bg text-qm-text" data-layout="desktop">
          <TopBar
            interfaces={interfaces}
            activeInterface={activeInterface}
            onSelectInterface={onSelectInterface}
            theme={theme}
            onToggleTheme={onToggleTheme}
          />
          <div className="min-h-0 flex-1 overflow-x-hidden">
            <div className="grid h-full min-w-[1340px] grid-cols-[280px_minmax(760px,1fr)_300px]">
              <aside className="min-h-0 border-r border-qm-border bg-qm-surface" />
              <section className="flex min-h-0 min-w-0 flex-col bg-qm-bg">{centre}</section>
              <SettingsPanel
                device={overview ? undefined : selectedDevice}
                send={send}
                aliases={aliases}
                setAlias={setAlias}
                locked={locked}
                getChannelName={getChannelName}
                setChannelName={setChannelName}
                overview={overview}
                deviceCount={deviceCount}
                orderApi={orderApi}
              />
            </div>
          </div>
          <StatusFooter />
        </div>
      )}
    </ClipLatchContext.Provider>
  );
}

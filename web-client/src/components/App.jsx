import { useCallback, useEffect, useRef, useState } from 'react';
import { useBackendSocket } from '../connection/useBackendSocket.js';
import { ConnectedContext } from '../connection/connectedContext.js';
import { useDeviceState } from '../state/useDeviceState.js';
import { MeterLevelsContext } from '../state/meterLevels.js';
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
import { DeviceListColumn } from './device/DeviceListColumn.jsx';
import { DevicePanel } from './device/DevicePanel.jsx';
import { DesktopLayout } from './layout/DesktopLayout.jsx';
import { TopBar } from './topbar/TopBar.jsx';
import { SettingsPanel } from './settings/SettingsPanel.jsx';
import { OverviewGrid } from './overview/OverviewGrid.jsx';
import { MobileLayout } from './mobile/MobileLayout.jsx';

/** Widest viewport, in CSS pixels, that still gets the one-device mobile layout. */
export const MOBILE_MAX_WIDTH = 1339;

export function App() {
  const { devices, deviceCount, interfaces, activeInterface, channelNames, meterLevels, handleEvent } = useDeviceState();
  const observeClips = useRef(null);
  const onServerEvent = useCallback(
    (event) => {
      const next = handleEvent(event);
      observeClips.current?.(Object.values(next.devices));
    },
    [handleEvent],
  );
  const { connected, send } = useBackendSocket(onServerEvent);
  const { theme, toggle: onToggleTheme } = useTheme();
  const clipLatch = useClipLatch(devices);
  observeClips.current = clipLatch.observe;
  const { aliases, setAlias } = useDeviceAliases();
  const locksApi = useDeviceLocks();
  const { getChannelName, setChannelName } = useChannelNames(channelNames, send);
  const orderApi = useDeviceOrder();
  const mobile = useMediaQuery(MOBILE_MAX_WIDTH);

  const [selectedAddress, setSelectedAddress] = useState(null);
  const overview = isOverview(selectedAddress);
  const selectedDevice = devices.find((device) => device.address === selectedAddress);
  const selectedName = selectedDevice?.device_name;
  const locked = locksApi.isLocked(selectedName);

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
  const { setLock } = locksApi;
  const onToggleLock = useCallback(() => {
    if (selectedName) setLock(selectedName, !locked);
  }, [selectedName, locked, setLock]);

  let centre;
  if (overview) {
    centre = (
      <OverviewGrid
        devices={devices}
        send={send}
        aliases={aliases}
        getChannelName={getChannelName}
        locksApi={locksApi}
        orderApi={orderApi}
      />
    );
  } else if (selectedDevice) {
    centre = (
      <DevicePanel
        device={selectedDevice}
        send={send}
        aliases={aliases}
        locked={locked}
        onToggleLock={onToggleLock}
        getChannelName={getChannelName}
      />
    );
  } else centre = <EmptyState connected={connected} hasInterface={Boolean(activeInterface)} />;

  return (
    <ConnectedContext.Provider value={connected}>
      <ClipLatchContext.Provider value={clipLatch.value}>
        <MeterLevelsContext.Provider value={meterLevels}>
          {mobile ? (
            <MobileLayout
              devices={devices}
              connected={connected}
              selectedAddress={selectedAddress}
              setSelectedAddress={setSelectedAddress}
              selectedDevice={selectedDevice}
              send={send}
              aliases={aliases}
              locked={locked}
              onToggleLock={onToggleLock}
              getChannelName={getChannelName}
              theme={theme}
              onToggleTheme={onToggleTheme}
              interfaces={interfaces}
              activeInterface={activeInterface}
              onSelectInterface={onSelectInterface}
            />
          ) : (
            <DesktopLayout
              topBar={
                <TopBar
                  interfaces={interfaces}
                  activeInterface={activeInterface}
                  onSelectInterface={onSelectInterface}
                  theme={theme}
                  onToggleTheme={onToggleTheme}
                />
              }
              deviceList={
                <DeviceListColumn
                  devices={devices}
                  deviceCount={deviceCount}
                  selectedAddress={selectedAddress}
                  onSelect={setSelectedAddress}
                  aliases={aliases}
                  clippedAddresses={clipLatch.clippedAddresses}
                />
              }
              centre={centre}
              settings={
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
              }
            />
          )}
        </MeterLevelsContext.Provider>
      </ClipLatchContext.Provider>
    </ConnectedContext.Provider>
  );
}

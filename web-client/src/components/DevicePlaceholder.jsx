/** Stands in the centre for the selected device until the device views exist. */
export function DevicePlaceholder({ device, aliases }) {
  const name = (device.device_name && aliases?.[device.device_name]) || device.device_name || device.address;
  return (
    <div className="console-bg flex flex-1 flex-col items-center justify-center gap-2 p-8" data-testid="device-placeholder">
      <h2 className="text-base font-semibold text-qm-text">{name}</h2>
      <p className="font-mono text-sm text-qm-muted">{device.address}</p>
    </div>
  );
}

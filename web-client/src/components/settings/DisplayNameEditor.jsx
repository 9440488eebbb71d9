import { useCommittedField } from '../../hooks/useCommittedField.js';
import { formatNetworkName, modelInfo } from '../device/identity.js';

export const DISPLAY_NAME_MAX = 64;

/** A per-browser alias for the device; it never reaches the program. */
export function DisplayNameEditor({ device, aliases, setAlias }) {
  const deviceName = device?.device_name;
  const stored = (deviceName && aliases?.[deviceName]) || '';
  const { text, setText, fieldProps } = useCommittedField(stored, commit, { refillKey: deviceName });

  function commit(entry) {
    if (typeof setAlias !== 'function' || !deviceName) return;
    if (entry.trim() !== stored) setAlias(deviceName, entry);
  }

  return (
    <div className="flex flex-col gap-1.5 border-b border-qm-border pb-3">
      <div className="flex items-center justify-between">
        <span className="text-[10px] font-semibold uppercase tracking-[0.12em] text-qm-faded">Display name</span>
        {stored !== '' && (
          <button
            type="button"
            title="Reset to network name"
            className="text-[11px] text-qm-muted hover:text-qm-text"
            onClick={() => {
              setText('');
              setAlias?.(deviceName, '');
            }}
          >
            reset
          </button>
        )}
      </div>
      <input
        type="text"
        value={text}
        maxLength={DISPLAY_NAME_MAX}
        placeholder={formatNetworkName(deviceName, modelInfo(device?.product_id).label)}
        aria-label="Display name override"
        onChange={(event) => setText(event.target.value)}
        {...fieldProps}
        className="w-full rounded border border-qm-border bg-qm-card px-2 py-1.5 text-[12.5px] text-qm-text placeholder:text-qm-faded focus:border-qm-accent focus:outline-none"
      />
    </div>
  );
}

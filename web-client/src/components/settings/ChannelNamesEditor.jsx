import { useCommittedField } from '../../hooks/useCommittedField.js';
import { CHANNEL_NAME_MAX, trimChannelName } from '../../hooks/useChannelNames.js';
import { SectionCaption } from './SectionCaption.jsx';

export function ChannelNameRow({ index, deviceName, current, setChannelName }) {
  const label = `CH ${String(index + 1).padStart(2, '0')}`;
  const { text, setText, fieldProps } = useCommittedField(current, commit, {
    holdWhileFocused: true,
    selectOnFocus: true,
  });

  function commit(entry) {
    if (typeof setChannelName !== 'function') return;
    const name = trimChannelName(entry);
    if (name !== current) setChannelName(deviceName, index, name);
    setText(name);
  }

  return (
    <div className="flex items-center gap-2 text-[11px]">
      <span className="w-8 shrink-0 text-qm-muted">{label}</span>
      <input
        type="text"
        value={text}
        placeholder={label}
        aria-label={`Rename ${label}`}
        title={`Up to ${CHANNEL_NAME_MAX} characters or emoji`}
        onChange={(event) => setText(trimChannelName(event.target.value))}
        {...fieldProps}
        className="min-w-0 flex-1 rounded border border-qm-border bg-qm-card px-2 py-0.5 text-[11.5px] text-qm-text placeholder:text-qm-faded focus:border-qm-accent focus:outline-none"
      />
      {text !== '' && (
        <button
          type="button"
          title="Reset to default"
          aria-label={`Reset ${label} name`}
          className="shrink-0 text-[10.5px] text-qm-muted hover:text-qm-text"
          onClick={() => {
            setText('');
            setChannelName?.(deviceName, index, '');
          }}
        >
          reset
        </button>
      )}
    </div>
  );
}

export function ChannelNamesEditor({ device, getChannelName, setChannelName }) {
  const channels = Array.isArray(device?.channels) ? device.channels : [];
  const deviceName = device?.device_name;
  if (channels.length === 0 || !deviceName) return null;
  return (
    <section className="flex flex-col gap-1.5">
      <SectionCaption>Channel Names</SectionCaption>
      {channels.map((_, index) => (
        <ChannelNameRow
          key={index}
          index={index}
          deviceName={deviceName}
          current={getChannelName?.(deviceName, index) ?? ''}
          setChannelName={setChannelName}
        />
      ))}
    </section>
  );
}

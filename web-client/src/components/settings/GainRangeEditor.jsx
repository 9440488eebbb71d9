import { useCommittedField } from '../../hooks/useCommittedField.js';
import { useEchoHold } from '../../hooks/useEchoHold.js';
import { SectionCaption } from './SectionCaption.jsx';
import { useConnected } from '../../connection/connectedContext.js';
import { RECONNECTING_TEXT } from '../device/deviceStatus.js';
import { GAIN_RANGE_MAX_DB, GAIN_RANGE_MIN_DB, gainRangeEntry, nextPotRange } from './settingsText.js';

const wholeDb = (pdb) => (typeof pdb === 'number' && Number.isFinite(pdb) ? Math.round(pdb / 256) : 0);

export function GainRangeInput({ value, which, label, onCommit, blocked = null }) {
  const { text, setText, fieldProps } = useCommittedField(value, commit, {
    format: String,
    holdWhileFocused: true,
    refillOnFocus: true,
    selectOnFocus: true,
  });

  function commit(entry) {
    const v = gainRangeEntry(entry);
    if (v === null) {
      setText(String(value));
      return;
    }
    onCommit(which, v);
    setText(String(v));
  }

  return (
    <input
      type="number"
      min={GAIN_RANGE_MIN_DB}
      max={GAIN_RANGE_MAX_DB}
      step={1}
      value={text}
      disabled={blocked !== null}
      aria-label={label}
      title={blocked ?? undefined}
      onChange={(event) => setText(event.target.value)}
      {...fieldProps}
      className="w-11 rounded border border-qm-border bg-qm-card px-1 py-0.5 text-right text-[11px] tabular-nums text-qm-text focus:border-qm-accent focus:outline-none disabled:cursor-not-allowed disabled:opacity-50"
    />
  );
}

export function GainRangeRow({ index, address, minDb, maxDb, echoAt, send, locked }) {
  const shown = { min: useEchoHold(minDb ?? 0, echoAt), max: useEchoHold(maxDb ?? 0, echoAt) };
  const connected = useConnected();
  let blocked = null;
  if (locked) blocked = 'Device locked';
  else if (!connected) blocked = RECONNECTING_TEXT;
  const onCommit = (which, v) => {
    if (typeof send !== 'function' || blocked !== null) return;
    const next = nextPotRange(shown, which, v);
    if (next) send('set_pot_range', { address, channel: index, min_db: next.min, max_db: next.max });
  };
  return (
    <div className="flex items-center gap-1.5 text-[11px]" data-testid={`gain-range-${index}`}>
      <span className="w-7 shrink-0 text-qm-muted">CH {index + 1}</span>
      <GainRangeInput value={shown.min} which="min" label="min" onCommit={onCommit} blocked={blocked} />
      <span className="text-qm-faded">…</span>
      <GainRangeInput value={shown.max} which="max" label="max" onCommit={onCommit} blocked={blocked} />
      <span className="text-qm-faded">dB</span>
    </div>
  );
}

export function GainRangeEditor({ device, send, locked = false }) {
  const channels = Array.isArray(device?.channels) ? device.channels : [];
  if (channels.length === 0) return null;
  return (
    <section className="flex flex-col gap-2">
      <SectionCaption>Gain Range</SectionCaption>
      {channels.map((channel, index) => (
        <GainRangeRow
          key={index}
          index={index}
          address={device.address}
          minDb={wholeDb(channel?.pot_min_pdb)}
          maxDb={wholeDb(channel?.pot_max_pdb)}
          echoAt={channel?._controlEchoAt}
          send={send}
          locked={locked}
        />
      ))}
    </section>
  );
}

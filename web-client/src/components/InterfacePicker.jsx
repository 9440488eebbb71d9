/** Interim chooser of the active interface, standing in the top bar until the full one exists. */
export function InterfacePicker({ interfaces, activeInterface, onSelectInterface }) {
  if (interfaces.length === 0) return null;
  return (
    <select
      aria-label="Network interface"
      className="h-8 rounded border border-qm-border bg-qm-card px-2 text-sm text-qm-text"
      value={activeInterface ?? ''}
      onChange={(event) => onSelectInterface(event.target.value)}
    >
      {!activeInterface && <option value="" disabled />}
      {interfaces.map((iface) => (
        <option key={iface.name} value={iface.name}>
          {iface.name} ({iface.ip})
        </option>
      ))}
    </select>
  );
}

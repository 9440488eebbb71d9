import { useEffect, useRef, useState } from 'react';
import { useEscapeKey } from '../common/useEscapeKey.js';
import { activeRecord } from './shareUrl.js';

export function InterfaceSelector({ interfaces, activeInterface, onSelect }) {
  const [open, setOpen] = useState(false);
  const root = useRef(null);
  const list = interfaces ?? [];
  const empty = list.length === 0;
  const active = activeRecord(list, activeInterface);

  useEscapeKey(open, () => setOpen(false));
  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event) => {
      if (root.current && !root.current.contains(event.target)) setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open]);

  let label = 'Select interface';
  if (empty) label = 'Scanning…';
  else if (active) label = active.name;

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        disabled={empty}
        aria-haspopup="listbox"
        aria-expanded={open && !empty}
        onClick={() => setOpen((value) => !value)}
        className="flex h-8 min-w-[220px] items-center gap-2 rounded border border-qm-border bg-qm-card px-3 text-[11.5px] text-qm-text disabled:opacity-50"
      >
        <span className={`h-1.5 w-1.5 shrink-0 rounded-full ${active && !empty ? 'bg-qm-green' : 'bg-qm-faded'}`} />
        <span className="truncate">{label}</span>
        {!empty && active?.ip && <span className="text-[11px] text-qm-faded">{active.ip}</span>}
        <span className="ml-auto text-[9px] text-qm-faded">▾</span>
      </button>
      {open && !empty && (
        <ul
          role="listbox"
          aria-label="Network interfaces"
          className="absolute right-0 top-full z-50 mt-1 min-w-[260px] border border-qm-border bg-qm-surface py-1 shadow-lg"
        >
          {list.map((iface) => {
            const selected = iface.name === activeInterface;
            return (
              <li key={iface.name} role="option" aria-selected={selected}>
                <button
                  type="button"
                  onClick={() => {
                    onSelect?.(iface.name);
                    setOpen(false);
                  }}
                  className={`flex w-full items-center gap-2.5 border-l-[3px] px-3 py-2 text-left hover:bg-qm-hover ${
                    selected ? 'border-qm-accent bg-qm-card' : 'border-transparent'
                  }`}
                >
                  <span
                    className={`h-1.5 w-1.5 shrink-0 rounded-full border ${
                      selected ? 'border-qm-green bg-qm-green' : 'border-qm-faded'
                    }`}
                  />
                  <span className="min-w-0">
                    <span className="block truncate text-[12px] text-qm-text">{iface.name}</span>
                    {iface.ip && <span className="block text-[10.5px] text-qm-faded">{iface.ip}</span>}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

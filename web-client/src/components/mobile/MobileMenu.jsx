import { Moon, Sun } from 'lucide-react';

/** The phone's menu: where the interface is chosen and the theme switched. */
export function MobileMenu({ interfaces, activeInterface, onSelectInterface, theme, onToggleTheme, onClose }) {
  const list = interfaces ?? [];
  const themeName = theme === 'dark' ? 'Dark' : 'Light';
  return (
    <>
      <div className="fixed inset-0 z-30" data-testid="menu-dismiss" onClick={onClose} />
      <div
        role="menu"
        className="absolute right-0 top-9 z-40 w-56 rounded-md border border-qm-border bg-qm-surface p-2 shadow-lg"
      >
        <p className="mb-1 px-1 text-[10.5px] uppercase tracking-[0.15em] text-qm-faded">Interface</p>
        <div className="flex max-h-48 flex-col gap-0.5 overflow-y-auto">
          {list.length === 0 ? (
            <p className="text-[12px] text-qm-faded">No interfaces</p>
          ) : (
            list.map((iface) => {
              const active = iface.name === activeInterface;
              return (
                <button
                  key={iface.name}
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    onSelectInterface?.(iface.name);
                    onClose();
                  }}
                  className={`rounded border px-2 py-1.5 text-left text-[12.5px] ${
                    active ? 'border-qm-accent bg-qm-card text-qm-text' : 'border-transparent text-qm-muted hover:bg-qm-hover'
                  }`}
                >
                  <span className="block truncate font-medium">{iface.name}</span>
                  <span className="block truncate text-[10.5px] text-qm-faded">{iface.ip || '—'}</span>
                </button>
              );
            })
          )}
        </div>
        <div className="my-2 h-px bg-qm-border" />
        <button
          type="button"
          role="menuitem"
          onClick={() => {
            onToggleTheme?.();
            onClose();
          }}
          className="flex w-full items-center justify-between rounded px-2 py-1.5 text-[12.5px] text-qm-muted hover:bg-qm-hover"
        >
          <span>Theme</span>
          <span className="flex items-center gap-1.5 text-qm-text">
            {theme === 'dark' ? <Moon size={14} /> : <Sun size={14} />}
            <span className="text-[11.5px]">{themeName}</span>
          </span>
        </button>
      </div>
    </>
  );
}

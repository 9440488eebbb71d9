import { memo } from 'react';
import { BrandMark } from '../common/BrandMark.jsx';
import { HelpButton } from './HelpButton.jsx';
import { InterfaceSelector } from './InterfaceSelector.jsx';
import { ShareButton } from './ShareButton.jsx';
import { ThemeToggle } from './ThemeToggle.jsx';

function TopBarView({ interfaces, activeInterface, onSelectInterface, theme, onToggleTheme }) {
  return (
    <header className="flex h-16 shrink-0 items-center gap-4 border-b border-qm-border bg-qm-surface px-6">
      <div className="flex items-center">
        <BrandMark box={36} cross={22} />
        <div className="ml-3 flex flex-col">
          <span className="wordmark">VELTANO</span>
          <span className="mt-0.5 text-[11px] uppercase tracking-[0.15em] text-qm-faded">Controller</span>
        </div>
      </div>
      <div className="flex-1" />
      <div className="flex items-center gap-3">
        <InterfaceSelector interfaces={interfaces} activeInterface={activeInterface} onSelect={onSelectInterface} />
        <ShareButton interfaces={interfaces} activeInterface={activeInterface} />
        <HelpButton />
        <ThemeToggle theme={theme} onToggle={onToggleTheme} />
      </div>
    </header>
  );
}

// The root renders at every device report; the bar changes only with interfaces and theme.
export const TopBar = memo(TopBarView);

import { Moon, Sun } from 'lucide-react';
import { IconButton } from '../common/IconButton.jsx';

export function ThemeToggle({ theme, onToggle }) {
  const dark = theme === 'dark';
  return (
    <IconButton title={dark ? 'Switch to light theme' : 'Switch to dark theme'} onClick={onToggle}>
      {dark ? <Sun size={16} /> : <Moon size={16} />}
    </IconButton>
  );
}

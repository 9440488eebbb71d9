import { useCallback, useEffect, useState } from 'react';
import { readStored, writeStored } from './storage.js';
import { mediaQueryMatches } from './useMediaQuery.js';

export const THEME_KEY = 'QM_THEME';

export function initialTheme() {
  const stored = readStored(THEME_KEY);
  if (stored === 'light' || stored === 'dark') return stored;
  return mediaQueryMatches('(prefers-color-scheme: dark)') ? 'dark' : 'light';
}

export function useTheme() {
  const [theme, setTheme] = useState(initialTheme);

  useEffect(() => {
    document.documentElement.classList.toggle('dark', theme === 'dark');
    writeStored(THEME_KEY, theme);
  }, [theme]);

  const toggle = useCallback(() => setTheme((t) => (t === 'dark' ? 'light' : 'dark')), []);
  return { theme, toggle };
}

import { useCallback, useEffect, useState } from 'react';

const STANDALONE_QUERY = '(display-mode: standalone)';

function fullscreenSupported() {
  return typeof document !== 'undefined' && typeof document.documentElement?.requestFullscreen === 'function';
}

function standaloneNow() {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia(STANDALONE_QUERY).matches;
  } catch {
    return false;
  }
}

/** The browser's own fullscreen of the whole document, which hides a phone's address bar. */
export function useDocumentFullscreen() {
  const supported = fullscreenSupported();
  const [standalone, setStandalone] = useState(standaloneNow);
  const [isFullscreen, setIsFullscreen] = useState(() => Boolean(document.fullscreenElement));

  useEffect(() => {
    const onFullscreenChange = () => setIsFullscreen(Boolean(document.fullscreenElement));
    document.addEventListener('fullscreenchange', onFullscreenChange);
    let list = null;
    const onDisplayModeChange = () => setStandalone(list.matches);
    if (typeof window.matchMedia === 'function') {
      list = window.matchMedia(STANDALONE_QUERY);
      list.addEventListener?.('change', onDisplayModeChange);
    }
    return () => {
      document.removeEventListener('fullscreenchange', onFullscreenChange);
      list?.removeEventListener?.('change', onDisplayModeChange);
    };
  }, []);

  const toggle = useCallback(() => {
    if (!fullscreenSupported()) return;
    const request = document.fullscreenElement
      ? document.exitFullscreen()
      : document.documentElement.requestFullscreen();
    // A refusal leaves the state as it is; the button follows the document, not the request.
    request?.catch?.(() => {});
  }, []);

  return { supported, standalone, isFullscreen, toggle };
}

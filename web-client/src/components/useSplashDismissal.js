import { useEffect } from 'react';

const AFTER_CONNECT_MS = 600;
const WITHOUT_BACKEND_MS = 5000;
const FADE_MS = 350;

/** Fades the page's start-up splash out once the backend answers, or after a while without it. */
export function useSplashDismissal(connected) {
  useEffect(() => {
    const timer = setTimeout(
      () => {
        const splash = document.getElementById('splash');
        if (!splash) return;
        splash.classList.add('hidden');
        setTimeout(() => splash.remove(), FADE_MS);
      },
      connected ? AFTER_CONNECT_MS : WITHOUT_BACKEND_MS,
    );
    return () => clearTimeout(timer);
  }, [connected]);
}

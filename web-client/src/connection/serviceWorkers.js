import { isDesktopShell } from './desktopShell.js';

// Runs once per page load, before the client renders, and returns at once: nothing here is awaited
// and every failure is silent, because the client works the same with or without a worker.
//
// Inside the desktop window the files come from the program itself, so a worker there could only
// serve stale copies after an update: whatever an earlier run left is removed. A browser gets the
// worker, which makes the client installable and usable offline.
export function startServiceWorkers({
  desktop = isDesktopShell(),
  serviceWorker = globalThis.navigator?.serviceWorker,
  cacheStorage = globalThis.caches,
  loadRegisterModule,
} = {}) {
  if (desktop) {
    if (serviceWorker) {
      quietly(() =>
        serviceWorker.getRegistrations().then((registrations) =>
          Promise.all(registrations.map((registration) => quietly(() => registration.unregister()))),
        ),
      );
    }
    if (cacheStorage) {
      quietly(() =>
        cacheStorage.keys().then((names) => Promise.all(names.map((name) => quietly(() => cacheStorage.delete(name))))),
      );
    }
    return;
  }
  if (serviceWorker) {
    quietly(() => loadRegisterModule().then(({ registerSW }) => registerSW({ immediate: true })));
  }
}

function quietly(start) {
  try {
    return Promise.resolve(start()).catch(() => {});
  } catch {
    return Promise.resolve();
  }
}

import { describe, expect, it, vi } from 'vitest';
import { startServiceWorkers } from '../../src/connection/serviceWorkers.js';
import { SHELL_BRIDGE_GLOBAL } from '../../src/connection/desktopShell.js';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function fakeOrigin({ registrations = 2, caches = ['workbox-precache-v2-x', 'other'], failures = {} } = {}) {
  const unregistered = [];
  const deleted = [];
  const regs = Array.from({ length: registrations }, (_, i) => ({
    unregister: vi.fn(() => {
      if (failures.unregister === i) return Promise.reject(new Error('refused'));
      unregistered.push(i);
      return Promise.resolve(true);
    }),
  }));
  const serviceWorker = {
    getRegistrations: vi.fn(() => (failures.getRegistrations ? Promise.reject(new Error('no')) : Promise.resolve(regs))),
  };
  const cacheStorage = {
    keys: vi.fn(() => (failures.keys ? Promise.reject(new Error('no')) : Promise.resolve(caches))),
    delete: vi.fn((name) => {
      if (failures.delete === name) throw new Error('thrown');
      deleted.push(name);
      return Promise.resolve(true);
    }),
  };
  return { serviceWorker, cacheStorage, unregistered, deleted };
}

describe('startServiceWorkers', () => {
  it('in the desktop window removes every worker and cache and registers nothing', async () => {
    const origin = fakeOrigin({ registrations: 3 });
    const loadRegisterModule = vi.fn();
    startServiceWorkers({ desktop: true, ...origin, loadRegisterModule });
    await settle();
    expect(origin.unregistered).toEqual([0, 1, 2]);
    expect(origin.deleted).toEqual(['workbox-precache-v2-x', 'other']);
    expect(loadRegisterModule).not.toHaveBeenCalled();
  });

  it('keeps removing the others when one removal fails, and never rejects', async () => {
    const origin = fakeOrigin({ registrations: 3, caches: ['a', 'b', 'c'], failures: { unregister: 1, delete: 'b' } });
    startServiceWorkers({ desktop: true, ...origin });
    await settle();
    expect(origin.unregistered).toEqual([0, 2]);
    expect(origin.deleted).toEqual(['a', 'c']);

    // A web view that refuses to list its workers or caches is not an error either; Vitest fails
    // the run on an unhandled rejection.
    startServiceWorkers({ desktop: true, ...fakeOrigin({ failures: { getRegistrations: true, keys: true } }) });
    await settle();
  });

  it('in the desktop window without worker or cache support does nothing', () => {
    expect(() => startServiceWorkers({ desktop: true, serviceWorker: undefined, cacheStorage: undefined })).not.toThrow();
  });

  it('in a browser registers at once through the register module, without waiting for it', async () => {
    const origin = fakeOrigin();
    const registerSW = vi.fn();
    let resolveModule;
    const loadRegisterModule = vi.fn(() => new Promise((resolve) => (resolveModule = resolve)));
    expect(startServiceWorkers({ desktop: false, ...origin, loadRegisterModule })).toBeUndefined();
    expect(loadRegisterModule).toHaveBeenCalledOnce();
    resolveModule({ registerSW });
    await settle();
    expect(registerSW).toHaveBeenCalledWith({ immediate: true });
    expect(origin.serviceWorker.getRegistrations).not.toHaveBeenCalled();
    expect(origin.cacheStorage.keys).not.toHaveBeenCalled();
  });

  it('in a browser without service workers, or when the module cannot load, stays silent', async () => {
    const loadRegisterModule = vi.fn(() => Promise.reject(new Error('offline')));
    startServiceWorkers({ desktop: false, serviceWorker: undefined, loadRegisterModule });
    expect(loadRegisterModule).not.toHaveBeenCalled();
    startServiceWorkers({ desktop: false, serviceWorker: fakeOrigin().serviceWorker, loadRegisterModule });
    expect(loadRegisterModule).toHaveBeenCalledOnce();
    await settle();
  });

  it('tells the window from a browser by the shell bridge', async () => {
    const origin = fakeOrigin({ registrations: 1 });
    window[SHELL_BRIDGE_GLOBAL] = { invoke: vi.fn() };
    try {
      startServiceWorkers({ serviceWorker: origin.serviceWorker, cacheStorage: origin.cacheStorage });
    } finally {
      delete window[SHELL_BRIDGE_GLOBAL];
    }
    await settle();
    expect(origin.unregistered).toEqual([0]);
  });
});

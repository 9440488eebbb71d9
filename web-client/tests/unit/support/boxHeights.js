import { vi } from 'vitest';

/** A size observer that reports every box it is given as `height` px high, at once. */
export function stubBoxHeights(height) {
  vi.stubGlobal('ResizeObserver', class {
    constructor(callback) {
      this.callback = callback;
    }

    observe(target) {
      this.callback([{ target, contentRect: { height } }]);
    }

    unobserve() {}

    disconnect() {}
  });
}

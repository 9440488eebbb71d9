// Reads what the generated service worker does when it starts, without a browser: the script is
// run in a bare context whose module loader hands it a recording stand-in for the Workbox runtime.
import vm from 'node:vm';

/**
 * @returns {{ runtime: string, calls: Array<{ name: string, args: any[] }>, precache: Array<{ url: string, revision: string|null }> }}
 */
export function workerSetup(source) {
  const calls = [];
  let runtime;
  const record = (name) => (...args) => {
    calls.push({ name, args });
  };
  const workbox = new Proxy(
    {},
    {
      get(_, name) {
        if (typeof name !== 'string') return undefined;
        // Constructors (routes, strategies) become plain records of their arguments.
        if (/^[A-Z]/.test(name)) {
          return function Recorded(...args) {
            return { kind: name, args };
          };
        }
        if (name === 'createHandlerBoundToURL') return (url) => ({ kind: 'handlerBoundTo', url });
        return record(name);
      },
    },
  );
  const self = {
    skipWaiting: record('skipWaiting'),
    addEventListener: record('addEventListener'),
    define(deps, factory) {
      runtime = deps[0];
      factory(workbox);
    },
  };
  vm.runInNewContext(source, { self, define: (...args) => self.define(...args) });
  const precacheCall = calls.find((call) => call.name === 'precacheAndRoute');
  return { runtime, calls, precache: precacheCall ? precacheCall.args[0] : [] };
}

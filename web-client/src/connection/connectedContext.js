import { createContext, useContext } from 'react';

/**
 * Whether the page's link to the program is open. While it is closed nothing the page shows is
 * current and no edit can reach a device, whatever the last records said. Views outside an
 * application root (previews, tests of one component) count as connected.
 */
export const ConnectedContext = createContext(true);

export function useConnected() {
  return useContext(ConnectedContext);
}

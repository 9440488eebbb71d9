import { isDesktopShell } from '../../connection/desktopShell.js';

export const WEB_SERVER_PORT = 8080;

/**
 * The address another device on the network opens. The desktop window's own origin is not
 * reachable from elsewhere, so there the active interface's address is shared instead; a
 * link-local address is not worth sharing.
 */
export function shareUrl(ip) {
  if (isDesktopShell()) {
    if (typeof ip !== 'string' || ip === '' || ip.startsWith('169.254.')) return null;
    return `http://${ip}:${WEB_SERVER_PORT}`;
  }
  return window.location.origin;
}

export function activeRecord(interfaces, activeInterface) {
  return (interfaces ?? []).find((iface) => iface.name === activeInterface);
}

// The desktop window injects this global into the pages it hosts; its invoke(command, args)
// reaches the program's window commands and returns a promise of the command's result.
export const SHELL_BRIDGE_GLOBAL = '__VEZ_SHELL__';

function bridge() {
  return typeof window === 'undefined' ? undefined : window[SHELL_BRIDGE_GLOBAL];
}

export function isDesktopShell() {
  return bridge() != null;
}

export async function openExternal(url) {
  const shell = bridge();
  if (shell == null) {
    window.open(url, '_blank', 'noopener,noreferrer');
    return;
  }
  try {
    await shell.invoke('cmd_open_external', { url });
  } catch (err) {
    console.error('openExternal failed', url, err);
  }
}

// False when the desktop window draws its page without accelerated compositing (on a machine
// whose GL would only be rendered in software): there every element that moves is repainted.
export function viewComposites() {
  return bridge()?.compositing !== false;
}

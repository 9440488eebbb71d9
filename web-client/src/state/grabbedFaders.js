// Faders the user is holding, page-wide. Not rendering state: the reducer only consults it so
// that a device report does not move a fader under the user's hand.
const grabbedFaders = new Set();

export function faderKey(address, channel) {
  return `${address}:${channel}`;
}

export function setFaderGrabbed(address, channel, grabbed) {
  const key = faderKey(address, channel);
  if (grabbed) grabbedFaders.add(key);
  else grabbedFaders.delete(key);
}

export function isFaderGrabbed(address, channel) {
  // Asked for every channel of every device report, while a fader is held only now and then.
  return grabbedFaders.size > 0 && grabbedFaders.has(faderKey(address, channel));
}

export function clearGrabbedFaders(address) {
  const prefix = `${address}:`;
  for (const key of grabbedFaders) {
    if (key.startsWith(prefix)) grabbedFaders.delete(key);
  }
}

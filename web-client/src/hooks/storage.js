// Every access to local storage is guarded: storage may be missing, disabled or full, and a
// preference then falls back to its default or lasts for the life of the page.

export function readStored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Refused writes are ignored on purpose.
  }
}

export function readStoredJson(key) {
  const text = readStored(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

import { useEffect, useState } from 'react';
import { readStoredJson, writeStored } from './storage.js';

/** A JSON object preference; entries are taken as stored, only the outer kind is checked. */
export function loadStoredMap(key) {
  const value = readStoredJson(key);
  return value !== null && typeof value === 'object' ? value : {};
}

export function useStoredMap(key) {
  const [map, setMap] = useState(() => loadStoredMap(key));
  useEffect(() => {
    writeStored(key, JSON.stringify(map));
  }, [key, map]);
  return [map, setMap];
}

import { Circle, Cpu, HardDrive, Mic, Radio, Speaker } from 'lucide-react';

/** The lowest firmware of the 8-channel converter that the client drives. */
export const FIRMWARE_FLOOR = '1.8.0';

/** The selection value that stands for the Overview instead of one device. */
export const OVERVIEW_ADDRESS = '__overview__';

export function isOverview(selectedAddress) {
  return selectedAddress === OVERVIEW_ADDRESS;
}

const MODELS = Object.freeze({
  QmKv8p: Object.freeze({ label: 'DU-VU8+', desc: '8-Channel AD Converter', icon: Mic }),
  QmLx4p: Object.freeze({ label: 'QM-LX4+', desc: '4-Channel Recorder', icon: HardDrive }),
  QmP5K5: Object.freeze({ label: 'QM-P5K5', desc: 'Monitor Controller', icon: Speaker }),
  QmDu: Object.freeze({ label: 'QM-DU', desc: 'Stereo Mixer', icon: Radio }),
});

const FALLBACK_MODEL = Object.freeze({ label: 'Unknown', desc: 'VELTANO Device', icon: Circle });

// An unknown product carries the model word the program read from its instance name, so the
// label names that word; an empty word says no more than the fallback does.
function unknownModel(word) {
  const text = typeof word === 'string' ? word : String(word ?? '');
  return { label: text === '' ? 'Unknown' : `Device ${text}`, desc: 'VELTANO Device', icon: Cpu };
}

export function modelInfo(productId) {
  if (typeof productId === 'string' && Object.hasOwn(MODELS, productId)) return MODELS[productId];
  if (productId !== null && typeof productId === 'object' && productId.Unknown !== undefined) {
    return unknownModel(productId.Unknown);
  }
  return FALLBACK_MODEL;
}

/** The network name as shown: the part after the first hyphen in upper case. */
export function formatNetworkName(name, fallback) {
  if (!name) return fallback;
  const hyphen = name.indexOf('-');
  if (hyphen < 0) return name;
  return `${name.slice(0, hyphen)}-${name.slice(hyphen + 1).toUpperCase()}`;
}

/** Two `product_id` values naming the same product (an unknown one is an object with its code). */
export const sameProductId = (a, b) =>
  a === b || (a !== null && b !== null && typeof a === 'object' && typeof b === 'object' && a.Unknown === b.Unknown);

export function displayName(device, aliases) {
  if (!device) return '';
  const name = device.device_name;
  const alias = name ? aliases?.[name] : undefined;
  if (typeof alias === 'string' && alias !== '') return alias;
  return formatNetworkName(name, modelInfo(device.product_id).label);
}

function versionParts(text) {
  return String(text)
    .split('.')
    .slice(0, 3)
    .map((piece) => {
      const digits = /^\d+/.exec(piece);
      return digits ? Number(digits[0]) : 0;
    });
}

export function compareVersions(a, b) {
  const left = versionParts(a);
  const right = versionParts(b);
  for (let i = 0; i < 3; i += 1) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference !== 0) return difference;
  }
  return 0;
}

export function needsFirmwareUpgrade(device) {
  if (!device || device.product_id !== 'QmKv8p') return false;
  const version = device.firmware_version;
  if (typeof version !== 'string' || version === '') return false;
  return compareVersions(version, FIRMWARE_FLOOR) < 0;
}

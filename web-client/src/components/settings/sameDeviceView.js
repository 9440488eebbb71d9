/**
 * A comparison for `memo`: the props count as equal when every prop but `device` is the same
 * value and `view` picks the same values from both devices. Each device report brings a new
 * record, mostly with new meter readings only; a section that shows none of them need not render.
 */
export function sameDeviceView(view) {
  return (prev, next) => {
    for (const key in next) {
      if (key !== 'device' && !Object.is(prev[key], next[key])) return false;
    }
    for (const key in prev) {
      if (!(key in next)) return false;
    }
    if (prev.device === next.device) return true;
    const a = view(prev.device);
    const b = view(next.device);
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i += 1) {
      if (!Object.is(a[i], b[i])) return false;
    }
    return true;
  };
}

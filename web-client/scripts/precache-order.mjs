// The worker's precache, in the order its entries are fetched at installation: the pages first,
// then the scripts and stylesheet the page loads, then icons and manifest. Workbox lists files in
// glob order, which would move with the build's content hashes.
export const PRECACHE_ORDER = [
  /^index\.html$/,
  /^help\.html$/,
  /^update-procedure\/troubleshooting\.html$/,
  /^update-procedure\/manual_update\.html$/,
  /^assets\/workbox-window\.prod\.es5-[\w-]+\.js$/,
  /^assets\/virtual_pwa-register-[\w-]+\.js$/,
  /^assets\/index-[\w-]+\.css$/,
  /^assets\/index-[\w-]+\.js$/,
  /^favicon-32\.png$/,
  /^icon-192\.png$/,
  /^icon-512\.png$/,
  /^manifest\.webmanifest$/,
];

export function precacheRank(url) {
  const rank = PRECACHE_ORDER.findIndex((pattern) => pattern.test(url));
  return rank === -1 ? PRECACHE_ORDER.length : rank;
}

/** Workbox manifest transform: the entries in PRECACHE_ORDER; anything unexpected goes last. */
export function orderPrecache(entries) {
  const manifest = [...entries].sort((a, b) => precacheRank(a.url) - precacheRank(b.url));
  const warnings = manifest
    .filter((entry) => precacheRank(entry.url) === PRECACHE_ORDER.length)
    .map((entry) => `unexpected precache entry ${entry.url}`);
  return { manifest, warnings };
}

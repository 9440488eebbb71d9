/** The web address a click in the documentation should hand to the system browser, if any. */
export function externalHrefOf(target) {
  const link = typeof target?.closest === 'function' ? target.closest('a[href], area[href]') : null;
  if (!link) return null;
  // As written: a resolved address would make every relative link look external.
  const href = link.getAttribute('href');
  return /^https?:\/\//i.test(href) ? href : null;
}

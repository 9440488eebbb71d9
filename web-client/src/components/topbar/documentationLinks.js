// As written: a resolved address would make every relative link look external.
function hrefOf(target) {
  const link = typeof target?.closest === 'function' ? target.closest('a[href], area[href]') : null;
  return link ? link.getAttribute('href') : null;
}

/** The web address a click in the documentation should hand to the system browser, if any. */
export function externalHrefOf(target) {
  const href = hrefOf(target);
  return href !== null && /^https?:\/\//i.test(href) ? href : null;
}

/** The mail address link a click in the documentation follows, if any. */
export function mailHrefOf(target) {
  const href = hrefOf(target);
  return href !== null && /^mailto:/i.test(href) ? href : null;
}

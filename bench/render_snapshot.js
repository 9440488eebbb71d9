// A reference's picture for bench/render and bench/window, taken from the client's live page
// without its scripts: for the copy (`whole`), the whole page as it stands; for the floor, the
// same document head (stylesheet, typefaces, theme) and only the shown meters, each as the
// client drew it, side by side at the size they are drawn. Returns the document's HTML.
// eslint-disable-next-line no-unused-vars
function snapshotPage(whole) {
  const copy = document.documentElement.cloneNode(true);
  copy.querySelectorAll('script, link[rel="modulepreload"], link[rel="manifest"]').forEach((e) => e.remove());
  if (!whole) {
    const body = copy.querySelector('body');
    const meters = [...document.querySelectorAll('.vu-track')].map((track) => {
      const meter = track.parentElement.parentElement;
      const { width, height } = meter.getBoundingClientRect();
      return '<div style="width:' + width + 'px;height:' + height + 'px">' + meter.outerHTML + '</div>';
    });
    body.innerHTML = '<div style="display:flex;flex-wrap:wrap;gap:8px;padding:16px">' + meters.join('') + '</div>';
  }
  return '<!DOCTYPE html>' + copy.outerHTML;
}

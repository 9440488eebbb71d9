// A reference's picture for bench/render and bench/window, taken from the client's live page
// without its scripts: for the copy (`whole`), the whole page as it stands; for the floor, the
// same document head (stylesheet, typefaces, theme) and only the shown meters, each as the
// client drew it, side by side at the size they are drawn. Returns the document's HTML.
// Shadow trees (a meter keeps its scroll boxes in some) are written as declarative ones, so the
// reference's page builds them again as it is parsed.
// eslint-disable-next-line no-unused-vars
function snapshotPage(whole) {
  const withShadowTrees = (element) => {
    const copy = element.cloneNode(true);
    const originals = [element, ...element.querySelectorAll('*')];
    const copies = [copy, ...copy.querySelectorAll('*')];
    originals.forEach((original, i) => {
      if (original.shadowRoot === null) return;
      const template = document.createElement('template');
      template.setAttribute('shadowrootmode', original.shadowRoot.mode);
      template.innerHTML = original.shadowRoot.innerHTML;
      copies[i].prepend(template);
    });
    return copy;
  };
  const copy = withShadowTrees(document.documentElement);
  copy.querySelectorAll('script, link[rel="modulepreload"], link[rel="manifest"]').forEach((e) => e.remove());
  if (!whole) {
    const body = copy.querySelector('body');
    const meters = [...document.querySelectorAll('.vu-track')].map((track) => {
      const meter = track.parentElement.parentElement;
      const { width, height } = meter.getBoundingClientRect();
      return '<div style="width:' + width + 'px;height:' + height + 'px">' + withShadowTrees(meter).outerHTML + '</div>';
    });
    body.innerHTML = '<div style="display:flex;flex-wrap:wrap;gap:8px;padding:16px">' + meters.join('') + '</div>';
  }
  return '<!DOCTYPE html>' + copy.outerHTML;
}

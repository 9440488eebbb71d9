import layerStyles from './meterLayers.css?inline';

// Where the view composites, a meter's cover and peak line are scroll boxes, and every move of
// one fires a scroll event: a thousand a second on the Overview. Each box lives in a shadow tree
// of its own, inside the meter's track, because a scroll event does not leave its shadow tree:
// it ends there, and no listener of the page (React's at its root among them) is ever called
// for it. The trees are open, so that the page's tests and tools can reach into them.

function shadowTree(host, content) {
  const root = host.shadowRoot ?? host.attachShadow({ mode: 'open' });
  // The engine parses a style text once, however many trees carry it.
  const style = document.createElement('style');
  style.textContent = layerStyles;
  root.replaceChildren(style, content);
  return root;
}

function scrollBox(className, sheet) {
  const box = document.createElement('div');
  box.className = className;
  // A scroll box is otherwise a stop of the keyboard's focus.
  box.tabIndex = -1;
  box.setAttribute('aria-hidden', 'true');
  box.append(sheet);
  return box;
}

function element(className) {
  const made = document.createElement('div');
  made.className = className;
  return made;
}

/** The cover, built in `host`'s shadow tree: the scroll box whose position is the level. */
export function coverLayer(host) {
  const cover = scrollBox('vu-cover', element('vu-cover-sheet'));
  shadowTree(host, cover);
  return cover;
}

/** The peak line, built hidden in `host`'s shadow tree: its scroll box and the line itself. */
export function peakLayer(host) {
  const line = element('vu-peak');
  const sheet = element('vu-peak-sheet');
  sheet.append(line);
  const box = scrollBox('vu-peak-layer', sheet);
  box.style.opacity = '0';
  shadowTree(host, box);
  return { box, line };
}

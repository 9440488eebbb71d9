import jsQR from 'jsqr';

const SCALE = 4;
const QUIET = 4;

/**
 * Reads the text of a QR code drawn as an SVG of one module per view-box unit (one filled
 * `M x y h w v1 H x z` run per row segment), as the page's QR component draws it.
 */
export function decodeQrSvg(markup) {
  const size = Number(/viewBox="0 0 (\d+) \1"/.exec(markup)?.[1]);
  if (!size) throw new Error('no square view box in the QR markup');
  const paths = [...markup.matchAll(/<path[^>]*\sd="([^"]*)"[^>]*>/g)].map((m) => m[0]);
  const dark = paths.find((p) => /fill="#000000"/.test(p));
  if (!dark) throw new Error('no dark modules in the QR markup');
  const d = /\sd="([^"]*)"/.exec(dark)[1];

  const side = (size + 2 * QUIET) * SCALE;
  const pixels = new Uint8ClampedArray(side * side * 4).fill(255);
  for (const [, x0, y, width] of d.matchAll(/M(\d+)[ ,](\d+)\s*h(\d+)v1H\d+z/g)) {
    for (let x = Number(x0); x < Number(x0) + Number(width); x += 1) {
      for (let dy = 0; dy < SCALE; dy += 1) {
        for (let dx = 0; dx < SCALE; dx += 1) {
          const px = (x + QUIET) * SCALE + dx;
          const py = (Number(y) + QUIET) * SCALE + dy;
          pixels.fill(0, (py * side + px) * 4, (py * side + px) * 4 + 3);
        }
      }
    }
  }
  return { size, text: jsQR(pixels, side, side)?.data ?? null };
}

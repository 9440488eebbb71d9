// Compares two folders of screenshots pixel by pixel: for each PNG in both, the number of pixels
// that differ at all, and (when any do) an image in the diff folder with those pixels in red
// over a faded copy of the first. Takes ImageMagick's `compare` (installed by scripts/setup).
// Usage: node tests/browser/compare-screenshots.mjs <before folder> <after folder> <diff folder>
// Exits 1 when a shot differs or is missing on one side.
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';

const [beforeDir, afterDir, diffDir] = process.argv.slice(2).map((dir) => dir && path.resolve(dir));
if (!beforeDir || !afterDir || !diffDir) {
  console.error('usage: compare-screenshots.mjs <before folder> <after folder> <diff folder>');
  process.exit(2);
}
fs.mkdirSync(diffDir, { recursive: true });

const pngs = (dir) => fs.readdirSync(dir).filter((name) => name.endsWith('.png'));
const names = [...new Set([...pngs(beforeDir), ...pngs(afterDir)])].sort();

/** The differing pixels' count, or a reason the two cannot be compared. */
function differingPixels(a, b, diff) {
  // -fuzz 0: any change of any channel counts; `compare` prints the count on standard error and
  // exits 1 when the images differ, 2 when it could not compare them (sizes differ, say).
  const run = spawnSync('compare', ['-metric', 'AE', '-fuzz', '0', '-highlight-color', 'red', a, b, diff], { encoding: 'utf8' });
  if (run.error) throw run.error;
  const count = Number.parseFloat(run.stderr);
  if (run.status === 2 || !Number.isFinite(count)) return { problem: run.stderr.trim() || `compare exited ${run.status}` };
  return { count };
}

const sizeOf = (file) => spawnSync('identify', ['-format', '%wx%h', file], { encoding: 'utf8' }).stdout.trim();

let failed = false;
for (const name of names) {
  const [a, b] = [path.join(beforeDir, name), path.join(afterDir, name)];
  if (!fs.existsSync(a) || !fs.existsSync(b)) {
    failed = true;
    console.log(`${name}\tonly in ${fs.existsSync(a) ? 'before' : 'after'}`);
    continue;
  }
  const diff = path.join(diffDir, name);
  const { count, problem } = differingPixels(a, b, diff);
  if (problem !== undefined) {
    failed = true;
    console.log(`${name}\tnot comparable (${sizeOf(a)} against ${sizeOf(b)}): ${problem}`);
  } else if (count > 0) {
    failed = true;
    console.log(`${name}\t${count} pixels differ\t${diff}`);
  } else {
    fs.rmSync(diff, { force: true });
    console.log(`${name}\tsame`);
  }
}
process.exit(failed ? 1 : 0);

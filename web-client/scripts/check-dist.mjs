// Checks the built dist/ before the program embeds it: exactly the files the program and its
// window expect (hashed names matched by pattern), the inline scripts the window's content
// security policy has hash sources for, and the service worker's precache and routes.
// Usage: node scripts/check-dist.mjs [dist folder]; exits 1 and lists every problem found.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PRECACHE_ORDER } from './precache-order.mjs';
import { workerSetup } from './worker-setup.mjs';

const HASH = '[\\w-]+';
export const EXPECTED_FILES = [
  'assets/index-HASH.css',
  'assets/index-HASH.js',
  'assets/virtual_pwa-register-HASH.js',
  'assets/workbox-window.prod.es5-HASH.js',
  'favicon-32.png',
  'fonts/HelveticaLTStd-BoldCond.woff2',
  'fonts/frankfum.woff2',
  'help.html',
  'icon-192.png',
  'icon-512.png',
  'index.html',
  'manifest.webmanifest',
  'sw.js',
  'update-procedure/assets/icon-wifi.png',
  'update-procedure/assets/screen-dante-controller.png',
  'update-procedure/assets/screen-firmware-1.png',
  'update-procedure/assets/screen-firmware-2.png',
  'update-procedure/assets/screen-library-download.png',
  'update-procedure/assets/screen-reboot-required.png',
  'update-procedure/assets/screen-update-now.png',
  'update-procedure/assets/screen-updates-available.png',
  'update-procedure/assets/screen-verify-status.png',
  'update-procedure/manual_update.html',
  'update-procedure/troubleshooting.html',
  'workbox-HASH.js',
];

export const INLINE_SCRIPTS = {
  'index.html': 1,
  'help.html': 0,
  'update-procedure/manual_update.html': 2,
  'update-procedure/troubleshooting.html': 2,
};

const patternOf = (name) =>
  new RegExp(`^${name.split('HASH').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join(HASH)}$`);

export function listFiles(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const relative = prefix + entry.name;
    if (entry.isDirectory()) return listFiles(path.join(dir, entry.name), relative + '/');
    return [relative];
  });
}

/** The texts of the script elements without a src attribute, in document order. */
export function inlineScripts(html) {
  const scripts = [];
  for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (!/\bsrc\s*=/i.test(match[1])) scripts.push(match[2]);
  }
  return scripts;
}

export function checkDist(dist) {
  const problems = [];
  const files = listFiles(dist).sort();

  const unmatched = [...files];
  for (const expected of EXPECTED_FILES) {
    const pattern = patternOf(expected);
    const hits = unmatched.filter((file) => pattern.test(file));
    if (hits.length !== 1) problems.push(`${expected}: ${hits.length} files match (${hits.join(', ') || 'none'})`);
    for (const hit of hits) unmatched.splice(unmatched.indexOf(hit), 1);
  }
  for (const file of unmatched) problems.push(`unexpected file ${file}`);
  if (files.length !== EXPECTED_FILES.length) {
    problems.push(`${files.length} files instead of ${EXPECTED_FILES.length}`);
  }

  for (const [page, count] of Object.entries(INLINE_SCRIPTS)) {
    const file = path.join(dist, page);
    if (!fs.existsSync(file)) continue;
    const found = inlineScripts(fs.readFileSync(file, 'utf8')).length;
    if (found !== count) problems.push(`${page}: ${found} inline scripts instead of ${count}`);
    if (/\son[a-z]+\s*=/i.test(fs.readFileSync(file, 'utf8').replace(/<script\b[\s\S]*?<\/script>/gi, ''))) {
      problems.push(`${page}: an inline event handler attribute (the window's policy blocks it)`);
    }
  }

  // Both update pages apply the stored theme with the same script, so they share its hash source.
  const [guide, troubleshooting] = ['update-procedure/manual_update.html', 'update-procedure/troubleshooting.html']
    .map((page) => path.join(dist, page))
    .map((file) => (fs.existsSync(file) ? inlineScripts(fs.readFileSync(file, 'utf8'))[0] : undefined));
  if (guide !== undefined && troubleshooting !== undefined && guide !== troubleshooting) {
    problems.push('the two update pages start with different theme scripts');
  }

  const swFile = path.join(dist, 'sw.js');
  if (fs.existsSync(swFile)) {
    const { runtime, calls, precache } = workerSetup(fs.readFileSync(swFile, 'utf8'));
    if (!files.includes(`${runtime?.replace(/^\.\//, '')}.js`)) problems.push(`sw.js loads ${runtime}, which is not built`);
    if (precache.length !== PRECACHE_ORDER.length) {
      problems.push(`${precache.length} precache entries instead of ${PRECACHE_ORDER.length}`);
    }
    precache.forEach((entry, i) => {
      if (!PRECACHE_ORDER[i]?.test(entry.url)) problems.push(`precache entry ${i + 1} is ${entry.url}`);
      const file = path.join(dist, entry.url);
      if (!fs.existsSync(file)) {
        problems.push(`precache entry ${entry.url} is not built`);
        return;
      }
      // A hashed name changes with its content; every other file is revised by its digest.
      const hashed = entry.url.startsWith('assets/');
      const digest = crypto.createHash('md5').update(fs.readFileSync(file)).digest('hex');
      if (hashed ? entry.revision !== null : entry.revision !== digest) {
        problems.push(`precache entry ${entry.url} has revision ${entry.revision}`);
      }
    });
    const steps = calls.filter((call) => call.name !== 'addEventListener').map((call) => call.name);
    const expectedSteps = ['skipWaiting', 'clientsClaim', 'precacheAndRoute', 'cleanupOutdatedCaches', 'registerRoute', 'registerRoute'];
    if (steps.join() !== expectedSteps.join()) problems.push(`worker set-up is ${steps.join(', ')}`);
    const routes = calls.filter((call) => call.name === 'registerRoute').map((call) => call.args);
    const [navigation, network] = routes;
    if (navigation?.[0]?.kind !== 'NavigationRoute' || navigation[0].args[0]?.url !== 'index.html' || navigation[0].args.length !== 1) {
      problems.push('the navigation route does not answer every navigation with index.html');
    }
    if (network?.[0]?.source !== '^https?:\\/\\/.*\\/(?:api|ws)' || network[1]?.kind !== 'NetworkOnly' || network[2] !== 'GET') {
      problems.push('the /api and /ws route is not network-only for GET');
    }
  }
  return problems;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dist = path.resolve(process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '../../dist'));
  const problems = checkDist(dist);
  if (problems.length > 0) {
    console.error(`dist check failed for ${dist}:\n  ${problems.join('\n  ')}`);
    process.exit(1);
  }
  console.log(`dist check: ${EXPECTED_FILES.length} files, inline scripts and ${PRECACHE_ORDER.length} precache entries as expected`);
}

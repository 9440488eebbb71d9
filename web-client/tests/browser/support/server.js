// A static server for the built dist/ with, on the same port, either a mock backend at /ws
// (replays event fixtures, records the frames the page sends) or no backend at all (upgrade
// attempts are recorded and refused), so the page connects to its own host as in production.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

export const DIST_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../../dist');
const FIXTURE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../fixtures');

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.webmanifest': 'application/manifest+json',
};

export async function loadFixture(name) {
  return JSON.parse(await fs.readFile(path.join(FIXTURE_DIR, `${name}.json`), 'utf8'));
}

async function serveFile(req, res) {
  const relative = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
  const file = path.join(DIST_DIR, relative || 'index.html');
  let body;
  let type;
  if (file.startsWith(DIST_DIR + path.sep)) {
    body = await fs.readFile(file).catch(() => null);
    type = TYPES[path.extname(file)] ?? 'application/octet-stream';
  }
  if (!body) {
    body = await fs.readFile(path.join(DIST_DIR, 'index.html'));
    type = 'text/html';
  }
  res.writeHead(200, { 'Content-Type': type });
  res.end(req.method === 'HEAD' ? undefined : body);
}

/**
 * @param {{ backend?: boolean, initialEvents?: Array<object|string> }} options
 */
export async function startServer({ backend = true, initialEvents = [] } = {}) {
  await fs.access(path.join(DIST_DIR, 'index.html')).catch(() => {
    throw new Error(`no built client at ${DIST_DIR}; run npm run build first`);
  });
  const server = http.createServer((req, res) => {
    serveFile(req, res).catch(() => {
      res.writeHead(500);
      res.end();
    });
  });
  const state = {
    attempts: [],
    frames: [],
    sockets: new Set(),
  };
  // `stopBackend` and `startBackend` stand for the program going away and coming back.
  let serving = backend;

  const wss = backend ? new WebSocketServer({ noServer: true }) : null;
  server.on('upgrade', (req, socket, head) => {
    state.attempts.push(Date.now());
    if (!wss || !serving || new URL(req.url, 'http://x').pathname !== '/ws') {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      state.sockets.add(ws);
      ws.on('close', () => state.sockets.delete(ws));
      ws.on('message', (data, isBinary) => state.frames.push(isBinary ? data : data.toString()));
      for (const event of initialEvents) ws.send(typeof event === 'string' ? event : JSON.stringify(event));
    });
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}/`,
    ...state,
    /** Sends an event (or raw text) to every connected page. */
    send(event) {
      const text = typeof event === 'string' ? event : JSON.stringify(event);
      for (const ws of state.sockets) ws.send(text);
    },
    /** Closes every session and refuses new ones, as a program that has stopped. */
    stopBackend() {
      serving = false;
      for (const ws of state.sockets) ws.terminate();
    },
    /** Accepts sessions again; each new one starts with `events`. */
    startBackend(events = initialEvents) {
      initialEvents = events;
      serving = Boolean(wss);
    },
    async close() {
      for (const ws of state.sockets) ws.terminate();
      wss?.close();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/** Polls `check` until it returns a truthy value, failing after `timeoutMs`. */
export async function waitFor(check, timeoutMs = 5000, what = 'condition') {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

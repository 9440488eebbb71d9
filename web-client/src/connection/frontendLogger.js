// The page's console logger. Level and filter come from local storage at every call, so a
// change made in the console applies to the next line without a reload.

export const LOG_LEVELS = { trace: 0, debug: 1, info: 2, warn: 3, error: 4, off: 99 };

export const LEVEL_STYLES = {
  trace: 'color: #64748b',
  debug: 'color: #94a3b8',
  info: 'color: #4f8cff',
  warn: 'color: #fbbf24',
  error: 'color: #f87171; font-weight: bold',
};

export const NAMESPACE_COLOURS = {
  ws: '#a78bfa',
  state: '#34d399',
  api: '#4f8cff',
  mdns: '#f0abfc',
  ui: '#fb923c',
  poller: '#38bdf8',
  packet: '#facc15',
};
const OTHER_NAMESPACE_COLOUR = '#94a3b8';

const LEVEL_KEY = 'QM_LOG_LEVEL';
const FILTER_KEY = 'QM_LOG_FILTER';

// The page's storage is taken from the window once: taking it checks the page's right to it
// every time, which cost as much as the read itself, and a line goes out per device report. The
// keys themselves are still read at every call.
let storage = null;

function readKey(key) {
  try {
    storage ??= window.localStorage;
    return storage.getItem(key);
  } catch {
    return null;
  }
}

export function currentLogLevel() {
  const name = readKey(LEVEL_KEY);
  return name && Object.hasOwn(LOG_LEVELS, name) ? LOG_LEVELS[name] : LOG_LEVELS.info;
}

/** The namespaces that pass, or null when every namespace passes. */
export function currentLogFilter() {
  const text = readKey(FILTER_KEY);
  if (!text) return null;
  return text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

const twoDigits = (value) => (value < 10 ? `0${value}` : String(value));

// The British English 24-hour clock, written by hand: a line goes out per device report, and the
// locale's formatter took longer than the rest of the line's formatting together.
export function logTime(date = new Date()) {
  const ms = date.getMilliseconds();
  const millis = ms < 10 ? `00${ms}` : ms < 100 ? `0${ms}` : String(ms);
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}.${millis}`;
}

const CONSOLE_METHOD = {
  trace: 'debug',
  debug: 'debug',
  info: 'log',
  warn: 'warn',
  error: 'error',
};

const LEVEL_WORDS = Object.fromEntries(Object.keys(CONSOLE_METHOD).map((level) => [level, level.toUpperCase().padEnd(5)]));
const boldColour = (colour) => `color: ${colour}; font-weight: bold`;
const NAMESPACE_STYLES = Object.fromEntries(Object.entries(NAMESPACE_COLOURS).map(([name, colour]) => [name, boldColour(colour)]));
const namespaceStyle = (namespace) =>
  Object.hasOwn(NAMESPACE_STYLES, namespace) ? NAMESPACE_STYLES[namespace] : boldColour(OTHER_NAMESPACE_COLOUR);

/** Whether a line of this level and namespace would be written now; lets a caller skip building its data. */
export function isLogged(level, namespace) {
  if (LOG_LEVELS[level] < currentLogLevel()) return false;
  const filter = currentLogFilter();
  return !filter || filter.includes(namespace);
}

function write(level, namespace, message, data) {
  if (!isLogged(level, namespace)) return;
  const format = `%c${logTime()} %c${LEVEL_WORDS[level]} %c[${namespace}]%c`;
  const method = CONSOLE_METHOD[level];
  const levelStyle = LEVEL_STYLES[level];
  const style = namespaceStyle(namespace);
  if (data !== null && data !== undefined) {
    console[method](format, 'color: #475569', levelStyle, style, 'color: inherit', message, data);
  } else {
    console[method](format, 'color: #475569', levelStyle, style, 'color: inherit', message);
  }
}

const HELP_ROWS = [
  ['Set log level:', "localStorage.setItem('QM_LOG_LEVEL', 'trace')"],
  ['Levels:', 'trace | debug | info | warn | error | off'],
  null,
  ['Filter namespaces:', "localStorage.setItem('QM_LOG_FILTER', 'ws,state')"],
  ['Namespaces:', 'ws | state | api | mdns | ui | poller | packet'],
  null,
  ['Clear filter:', "localStorage.removeItem('QM_LOG_FILTER')"],
];

export function helpText() {
  const body = HELP_ROWS.map((row) => (row ? `  ${row[0].padEnd(19)}${row[1]}` : '')).join('\n');
  return `\n%cVE Zirezuzira — Frontend Logger\n%c\n${body}\n`;
}

const line = (level) => (namespace, message, data) => write(level, namespace, message, data);

export const frontendLogger = {
  trace: line('trace'),
  debug: line('debug'),
  info: line('info'),
  warn: line('warn'),
  error: line('error'),
  ws: {
    connected: (data) => write('info', 'ws', 'Connected', data),
    disconnected: (data) => write('warn', 'ws', 'Disconnected', data),
    reconnecting: (data) => write('info', 'ws', 'Reconnecting…', data),
    message: (data) => write('trace', 'ws', 'Message received', data),
    send: (data) => write('debug', 'ws', 'Sending command', data),
    error: (data) => write('error', 'ws', 'Error', data),
  },
  state: {
    deviceOnline: (data) => write('info', 'state', 'Device online', data),
    deviceOffline: (data) => write('warn', 'state', 'Device offline', data),
    deviceListUpdate: (data) => write('debug', 'state', 'Device list updated', data),
    interfaceChanged: (data) => write('info', 'state', 'Interface changed', data),
    interfaceList: (data) => write('debug', 'state', 'Interface list received', data),
  },
  help() {
    console.log(helpText(), 'color: #4f8cff; font-size: 14px; font-weight: bold', 'color: #94a3b8');
  },
};

if (typeof window !== 'undefined') {
  window.qmlog = frontendLogger;
}

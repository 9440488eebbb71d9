// The reference page of bench/render: the least a page can do for the same stream and the same
// picture. bench/render_page.mjs serves it under the program's own origin as a copy of the
// client's page taken while it was live, with the client's scripts left out and this one added;
// so it lays out and paints exactly what the client showed, and of its work keeps only:
// - one WebSocket to /ws, every message parsed;
// - for every DeviceOnline one styled console line, in the client logger's form;
// - the shown devices' latest meter_peak and meter_hold per channel;
// - on every animation frame, each shown meter's cover and peak line moved with the client's
//   ballistics, a position written only when it changed (and, as the client does, no move in
//   the frame after 8 in a row whose first move waited for the compositor).
// The driver calls it with the addresses of the devices shown, in the order of their meters.
// eslint-disable-next-line no-unused-vars
function referencePage(shownAddresses) {
  const ATTACK_TAU_MS = 100;
  const RELEASE_TAU_MS = 100;
  const PEAK_HOLD_MS = 1500;
  const PEAK_FALL_TAU_MS = 800 / 3;
  const PEAK_VISIBLE_PCT = 2;
  const GRADUATIONS = [24, 36, 48, 60, 72];
  // As the client draws them: a cover over the still gradient and the peak line, each the
  // contents of a scroll box, scrolled by the level and the peak in whole pixels of the track, or
  // of the screen where the copy shows the track smaller than it is laid out (a scaled rack);
  // or, where the view draws without compositing (the client's covers then hold a spacer), the
  // cover's spacer takes the level's height and the peak line stands at the peak, in 1/100 %.
  const RESOLUTION = 100;
  // As the client's frame loop (frameLoop.js, whose figures these are): when a frame's first move
  // waited for the compositor in 8 frames in a row, the next frame moves nothing (at most once in
  // 2 s), so that a page taken in a frame late catches up.
  const LATE_COMMIT_MS = 0.25;
  const LATE_FRAMES_BEFORE_PASS = 8;
  const LATE_COMMIT_PAUSE_MS = 2000;
  let firstMove = true;
  let lateFrames = 0;
  let passNextFrame = false;
  let nextPassAllowedAt = -Infinity;
  const scroll = (element, top) => {
    if (!firstMove) {
      element.scrollTop = top;
      return;
    }
    firstMove = false;
    const start = performance.now();
    element.scrollTop = top;
    lateFrames = performance.now() - start >= LATE_COMMIT_MS ? lateFrames + 1 : 0;
    if (lateFrames >= LATE_FRAMES_BEFORE_PASS && start >= nextPassAllowedAt) {
      passNextFrame = true;
      lateFrames = 0;
      nextPassAllowedAt = start + LATE_COMMIT_PAUSE_MS;
    }
  };
  const SCROLLED = {
    mark: (percent, m) => Math.round((percent / 100) * m.trackHeight / m.step),
    moveCover: (m, mark) => scroll(m.cover, Math.round(mark * m.step)),
    movePeak: (m, mark) => scroll(m.peakLine, Math.round(mark * m.step)),
  };
  const PAINTED = {
    mark: (percent) => Math.round(percent * RESOLUTION),
    moveCover: (m, mark) => {
      m.coverSpace.style.height = `${mark / RESOLUTION}%`;
    },
    movePeak: (m, mark) => {
      m.peakMark.style.bottom = `${mark / RESOLUTION}%`;
    },
  };

  const rangeOf = (mref) => {
    const raw = Array.isArray(mref) ? mref[2] / 256 : NaN;
    if (!Number.isFinite(raw)) return 48;
    let best = GRADUATIONS[0];
    for (const g of GRADUATIONS) if (Math.abs(raw - g) < Math.abs(raw - best)) best = g;
    return best;
  };

  // A meter's part, in its track or in a shadow tree inside it, where the client keeps its
  // scroll boxes.
  const partOf = (track, selector) =>
    track.querySelector(selector) ??
    [...track.querySelectorAll('*')].map((host) => host.shadowRoot?.querySelector(selector)).find(Boolean) ??
    null;

  // The copy's meters, grouped per device in the order of `shownAddresses`.
  const tracks = [...document.querySelectorAll('.vu-track')];
  const perDevice = Math.floor(tracks.length / Math.max(1, shownAddresses.length));
  const meters = tracks.map((track, i) => ({
    address: shownAddresses[Math.floor(i / perDevice)],
    channel: i % perDevice,
    fill: partOf(track, '.vu-fill'),
    cover: partOf(track, '.vu-cover'),
    peakLine: partOf(track, '.vu-peak-layer'),
    coverSpace: partOf(track, '.vu-cover-space'),
    peakMark: partOf(track, '.vu-peak'),
    // The copy is laid out once and never resized.
    trackHeight: track.clientHeight,
    // The track's pixels per step: 1, or one pixel of the screen.
    step: Math.max(1, track.offsetHeight / (track.getBoundingClientRect().height * (window.devicePixelRatio || 1))),
    level: 0,
    peak: 0,
    peakAt: 0,
    drawnLevel: -1,
    drawnPeak: -1,
    peakShown: null,
  }));
  // A copy whose meters this script cannot move would measure a page that draws nothing.
  if (meters.length === 0 || meters.some((m) => !m.fill || !m.cover || !m.peakLine)) {
    throw new Error('the copy has no meter layers this script knows how to move');
  }
  for (const m of meters) m.drawing = m.coverSpace ? PAINTED : SCROLLED;
  const readings = new Map(shownAddresses.map((a) => [a, { range: 48, peak: [], hold: [] }]));

  // The client's clock, formatted by hand as the client's logger does.
  const two = (value) => (value < 10 ? `0${value}` : String(value));
  const known = new Set();
  const logOnline = (device) => {
    const now = new Date();
    const ms = now.getMilliseconds();
    const time = `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}.${ms < 10 ? `00${ms}` : ms < 100 ? `0${ms}` : ms}`;
    console.log(`%c${time} %cINFO  %c[state]%c`, 'color: #475569', 'color: #4f8cff',
      'color: #34d399; font-weight: bold', 'color: inherit', 'Device online',
      { address: device.address, product: device.product_id, name: device.device_name, isNew: !known.has(device.address) });
    known.add(device.address);
  };

  const keep = (device) => {
    const r = readings.get(device?.address);
    if (r === undefined || !Array.isArray(device.channels)) return;
    r.range = rangeOf(device.monitoring?.mref);
    device.channels.forEach((channel, i) => {
      r.peak[i] = typeof channel?.meter_peak === 'number' ? channel.meter_peak : -Infinity;
      r.hold[i] = channel?.meter_hold;
    });
  };

  const socket = new WebSocket(`${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}/ws`);
  let received = 0;
  let closed = null;
  socket.onclose = (event) => {
    closed = { code: event.code, reason: event.reason };
  };
  // For a person checking the page from the driver.
  window.__reference = () => ({ socket: socket.readyState, closed, received, meters: meters.length });
  socket.onmessage = (event) => {
    received += 1;
    const message = JSON.parse(event.data);
    if (message.type === 'DeviceOnline') {
      logOnline(message.payload);
      keep(message.payload);
    } else if (message.type === 'DeviceList' && Array.isArray(message.payload)) {
      message.payload.forEach(keep);
    }
  };

  let lastFrame = performance.now();
  const step = () => {
    if (passNextFrame) {
      passNextFrame = false;
      requestAnimationFrame(step);
      return;
    }
    if (firstMove) lateFrames = 0;
    firstMove = true;
    const now = performance.now();
    const dt = now - lastFrame;
    lastFrame = now;
    for (const m of meters) {
      const r = readings.get(m.address);
      const db = r.peak[m.channel] ?? -Infinity;
      const target = Math.min(100, Math.max(0, ((db + r.range) / r.range) * 100));
      const tau = target > m.level ? ATTACK_TAU_MS : RELEASE_TAU_MS;
      m.level += (target - m.level) * (1 - Math.exp(-dt / tau));
      if (m.level > m.peak) {
        m.peak = m.level;
        m.peakAt = now;
      } else if (now - m.peakAt > PEAK_HOLD_MS) {
        m.peak += (m.level - m.peak) * (1 - Math.exp(-dt / PEAK_FALL_TAU_MS));
      }
      const level = m.drawing.mark(m.level, m);
      if (level !== m.drawnLevel) {
        m.drawing.moveCover(m, level);
        // As the client: an empty bar hides its gradient (the copy may have been taken at rest).
        if ((level === 0) !== (m.drawnLevel === 0)) m.fill.style.visibility = level === 0 ? 'hidden' : '';
        m.drawnLevel = level;
      }
      const shown = m.peak > PEAK_VISIBLE_PCT;
      if (shown !== m.peakShown) {
        m.peakLine.style.opacity = shown ? '1' : '0';
        m.peakShown = shown;
      }
      const peak = m.drawing.mark(m.peak, m);
      if (shown && peak !== m.drawnPeak) {
        m.drawing.movePeak(m, peak);
        m.drawnPeak = peak;
      }
    }
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

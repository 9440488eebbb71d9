// Draws the pictures of the installation guide: schematic views of the tools and pages each step
// uses, laid out as HTML and rendered to PNG by Debian's chromium at the exact pixel size the
// page's figures expect. Run again after changing a drawing and commit the PNGs with it.
// Usage: node art/draw-pictures.mjs [output folder]   (default: public/update-procedure/assets)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(process.argv[2] ?? path.join(HERE, '../public/update-procedure/assets'));

const BASE_CSS = `
* { box-sizing: border-box; margin: 0; padding: 0; }
html, body { width: 100%; height: 100%; overflow: hidden; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 14px; color: #1f2328; background: #c9ced6; }
.window { position: absolute; inset: 14px; display: flex; flex-direction: column; background: #ffffff; border: 1px solid #8c939d; border-radius: 6px; overflow: hidden; box-shadow: 0 6px 22px rgba(0,0,0,.25); }
.titlebar { height: 34px; display: flex; align-items: center; padding: 0 12px; gap: 10px; background: #e9ecf0; border-bottom: 1px solid #c3c8cf; font-size: 13px; color: #3a4048; }
.titlebar .title { flex: 1; }
.winbtn { width: 12px; height: 12px; border-radius: 2px; border: 1px solid #8c939d; }
.menubar { height: 26px; display: flex; gap: 18px; align-items: center; padding: 0 14px; font-size: 12.5px; color: #3a4048; border-bottom: 1px solid #dde1e6; }
.toolbar { height: 64px; display: flex; align-items: center; gap: 8px; padding: 0 12px; background: #f6f7f9; border-bottom: 1px solid #dde1e6; }
.tool { width: 96px; height: 50px; display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 4px; border: 1px solid #d3d8de; border-radius: 4px; background: #ffffff; font-size: 10.5px; color: #4a515b; }
.glyph { width: 22px; height: 16px; border-radius: 3px; background: #9aa3ae; }
.hl { outline: 4px solid #e0301e; outline-offset: 3px; border-radius: 4px; position: relative; }
.callout { position: absolute; padding: 6px 10px; border-radius: 4px; background: #e0301e; color: #ffffff; font-size: 13px; font-weight: bold; white-space: nowrap; }
.tabs { display: flex; gap: 2px; padding: 8px 12px 0; background: #f6f7f9; border-bottom: 1px solid #c3c8cf; }
.tab { padding: 7px 16px; border: 1px solid #c3c8cf; border-bottom: 0; border-radius: 4px 4px 0 0; background: #e9ecf0; font-size: 12.5px; color: #4a515b; }
.tab.on { background: #ffffff; color: #1f2328; font-weight: bold; margin-bottom: -1px; }
.btn { display: inline-flex; align-items: center; justify-content: center; height: 34px; padding: 0 18px; border-radius: 4px; border: 1px solid #aab1ba; background: #f3f4f6; font-size: 13px; color: #1f2328; }
.btn.primary { background: #2f6fb3; border-color: #245a93; color: #ffffff; font-weight: bold; }
table { border-collapse: collapse; width: 100%; font-size: 13px; }
th { text-align: left; font-weight: bold; color: #4a515b; background: #eef0f3; border-bottom: 1px solid #c3c8cf; padding: 8px 10px; }
td { padding: 8px 10px; border-bottom: 1px solid #e3e6ea; }
tr.sel td { background: #d6e6f7; }
.check { display: inline-block; width: 15px; height: 15px; border: 1px solid #7d8590; border-radius: 2px; background: #ffffff; vertical-align: -3px; text-align: center; line-height: 13px; font-size: 12px; font-weight: bold; color: #1f2328; }
.side { width: 190px; background: #2b3138; color: #d7dce2; display: flex; flex-direction: column; padding-top: 14px; }
.side .item { padding: 12px 20px; font-size: 14px; }
.side .item.on { background: #3d4650; color: #ffffff; border-left: 4px solid #5fa3e8; padding-left: 16px; font-weight: bold; }
.dim { position: absolute; inset: 0; background: rgba(20, 24, 30, 0.45); }
.dialog { position: absolute; background: #ffffff; border: 1px solid #7d8590; border-radius: 6px; box-shadow: 0 10px 30px rgba(0,0,0,.35); overflow: hidden; }
.dialog .dtitle { height: 34px; display: flex; align-items: center; padding: 0 14px; background: #e9ecf0; border-bottom: 1px solid #c3c8cf; font-size: 13px; font-weight: bold; }
.dialog .dbody { padding: 18px 20px; font-size: 13.5px; line-height: 1.5; }
.dialog .dfoot { display: flex; justify-content: flex-end; gap: 12px; padding: 12px 20px 18px; }
`;

function windowFrame(title, inner, { menu = ['File', 'Edit', 'View', 'Help'] } = {}) {
  return `<div class="window">
    <div class="titlebar"><span class="title">${title}</span><span class="winbtn"></span><span class="winbtn"></span><span class="winbtn"></span></div>
    ${menu ? `<div class="menubar">${menu.map((m) => `<span>${m}</span>`).join('')}</div>` : ''}
    ${inner}
  </div>`;
}

const DEVICES = ['DU-VU8P-3a91c2', 'DU-VU8P-5f02d7', 'STAGEBOX-A', 'MIX-CONSOLE', 'RECORDER-PC'];

function routingGrid() {
  const cols = DEVICES.length * 4;
  const head = DEVICES.map((d) => `<th colspan="4" style="text-align:center;font-size:11px">${d}</th>`).join('');
  const rows = DEVICES.flatMap((d, di) =>
    [1, 2, 3].map((ch) => {
      const cells = Array.from({ length: cols }, (_, c) => {
        const on = (c + ch + di * 2) % 7 === 0;
        return `<td style="border:1px solid #e3e6ea;padding:0;height:26px;text-align:center">${on ? '<span style="display:inline-block;width:12px;height:12px;border-radius:50%;background:#3d9a5b"></span>' : ''}</td>`;
      }).join('');
      return `<tr><td style="white-space:nowrap;font-size:11.5px;color:#4a515b">${ch === 1 ? `<b>${d}</b>` : ''}</td><td style="font-size:11px;color:#6a717b">CH ${ch}</td>${cells}</tr>`;
    }),
  ).join('');
  return `<table style="table-layout:fixed"><colgroup><col style="width:150px"><col style="width:54px"></colgroup><tr><th></th><th></th>${head}</tr>${rows}</table>`;
}

function updaterWindow(active, content) {
  const items = ['Home', 'Library', 'Settings'];
  return windowFrame(
    'Dante Updater',
    `<div style="flex:1;display:flex;min-height:0">
      <div class="side">${items.map((i) => `<div class="item${i === active ? ' on' : ''}">${i}</div>`).join('')}</div>
      <div style="flex:1;padding:22px 26px;position:relative;min-width:0">${content}</div>
    </div>`,
    { menu: null },
  );
}

const updatesTable = (checked) => `
  <table>
    <tr><th style="width:40px"></th><th>Device Name</th><th>Model</th><th>Current Version</th><th>Available Version</th></tr>
    <tr class="${checked ? 'sel' : ''}"><td><span class="check">${checked ? '✓' : ''}</span></td><td>DU-VU8P-3a91c2</td><td>VELTANO DU-VU8+</td><td>4.1.6.3</td><td>4.2.9.1</td></tr>
    <tr><td><span class="check"></span></td><td>STAGEBOX-A</td><td>Stage box 16x8</td><td>4.2.1.0</td><td>4.2.2.0</td></tr>
  </table>`;

function homeContent(checked) {
  return `<h2 style="font-size:20px;margin-bottom:16px">Home</h2>
    <div style="display:flex;gap:16px;margin-bottom:22px">
      <div style="flex:1;border:1px solid #d3d8de;border-radius:6px;padding:14px"><div style="font-size:12px;color:#6a717b">Devices found</div><div style="font-size:26px;font-weight:bold">5</div></div>
      <div style="flex:1;border:1px solid #d3d8de;border-radius:6px;padding:14px"><div style="font-size:12px;color:#6a717b">Update(s) Available</div><div style="font-size:26px;font-weight:bold">2</div></div>
      <div style="flex:1;border:1px solid #d3d8de;border-radius:6px;padding:14px"><div style="font-size:12px;color:#6a717b">Up to date</div><div style="font-size:26px;font-weight:bold">3</div></div>
    </div>
    <h3 style="font-size:15px;margin-bottom:10px">Update(s) Available</h3>
    ${updatesTable(checked)}`;
}

const PICTURES = [
  {
    file: 'screen-dante-controller.png',
    size: [1386, 893],
    html: () =>
      windowFrame(
        'Dante Controller - Network View',
        `<div class="toolbar">
          ${['Refresh', 'Filter', 'Presets', 'Device View', 'Clock', 'Events'].map((t) => `<div class="tool"><span class="glyph"></span>${t}</div>`).join('')}
          <div class="tool hl" style="border-color:#e0301e"><span class="glyph" style="background:#2f6fb3"></span>Dante Updater</div>
          <div style="position:relative;width:0;height:50px"><div class="callout" style="left:18px;top:12px">← Dante Updater</div></div>
        </div>
        <div class="tabs">${['Routing', 'Device Info', 'Clock Status', 'Network Status', 'Events'].map((t, i) => `<span class="tab${i === 0 ? ' on' : ''}">${t}</span>`).join('')}</div>
        <div style="flex:1;padding:14px;overflow:hidden">${routingGrid()}</div>`,
      ),
  },
  {
    file: 'screen-library-download.png',
    size: [1202, 932],
    html: () =>
      updaterWindow(
        'Library',
        `<h2 style="font-size:20px;margin-bottom:16px">Library</h2>
        <div style="display:flex;gap:10px;margin-bottom:16px">
          <div class="hl" style="flex:1;height:36px;border:1px solid #aab1ba;border-radius:4px;display:flex;align-items:center;padding:0 12px;font-size:14px"><span style="display:inline-block;width:12px;height:12px;border:2px solid #6a717b;border-radius:50%;margin-right:10px"></span>veltano</div>
        </div>
        <table>
          <tr><th>Manufacturer</th><th>Model</th><th>Latest Version</th><th>Status</th></tr>
          <tr class="sel"><td>VELTANO</td><td><b>DU-VU8+</b></td><td>4.2.9.1</td><td>Not downloaded</td></tr>
          <tr><td>VELTANO</td><td>QM-LX4+</td><td>4.2.7.0</td><td>Not downloaded</td></tr>
        </table>
        <div style="position:absolute;right:26px;bottom:26px;display:flex;gap:12px;align-items:center">
          <div class="callout" style="position:static">Download Firmware →</div>
          <span class="btn primary hl">Download Firmware</span>
        </div>`,
      ),
  },
  {
    file: 'screen-updates-available.png',
    size: [1237, 944],
    html: () =>
      updaterWindow(
        'Home',
        `${homeContent(true)}
        <div style="position:absolute;right:26px;bottom:26px;display:flex;gap:12px;align-items:center">
          <div class="callout" style="position:static">Update Selected Devices →</div>
          <span class="btn primary hl">Update Selected Devices</span>
        </div>`,
      ),
  },
  {
    file: 'screen-update-now.png',
    size: [1202, 932],
    html: () =>
      updaterWindow(
        'Home',
        `${homeContent(true)}
        <div class="dim"></div>
        <div class="dialog" style="left:110px;top:200px;width:560px">
          <div class="dtitle">Warning</div>
          <div class="dbody"><p style="margin-bottom:10px"><b>1 device will be updated.</b></p><p>Audio on the selected device stops while it updates. Do not disconnect the device or switch off this computer until the update has completed.</p></div>
          <div class="dfoot"><span class="btn">Cancel</span><span class="btn primary hl">Update Now</span></div>
        </div>
        <div class="callout" style="left:520px;top:420px">↑ Update Now</div>`,
      ),
  },
  {
    file: 'screen-reboot-required.png',
    size: [1202, 932],
    html: () =>
      updaterWindow(
        'Home',
        `${homeContent(true)}
        <div class="dim"></div>
        <div class="dialog" style="left:60px;top:170px;width:700px">
          <div class="dtitle">Updating Completed</div>
          <div class="dbody">
            <table><tr><th>Device Name</th><th>Version</th><th>Result</th></tr>
            <tr><td>DU-VU8P-3a91c2</td><td>4.2.9.1</td><td style="color:#2e8a4e;font-weight:bold">Successful</td></tr></table>
            <p class="hl" style="display:inline-block;margin-top:16px;padding:4px 8px"><span class="check">✓</span>&nbsp; Reboot Required</p>
          </div>
          <div class="dfoot"><span class="btn">Close</span><span class="btn primary hl">Reboot Selected Devices</span></div>
        </div>
        <div class="callout" style="left:500px;top:460px">↑ Reboot Selected Devices</div>`,
      ),
  },
  {
    file: 'screen-verify-status.png',
    size: [836, 953],
    html: () => `<style>
        body { background: #11151a; color: #d8dde3; }
        .window { background: #1a1f25; border-color: #2f363e; }
        .titlebar { background: #232930; border-color: #2f363e; color: #c4cad1; }
        .winbtn { border-color: #58616b; }
        .tabs { background: #1f252b; border-color: #2f363e; }
        .tab { background: #232930; border-color: #2f363e; color: #9aa4b0; }
        .tab.on { background: #1a1f25; color: #ffffff; }
        .row { display: flex; padding: 11px 14px; border-bottom: 1px solid #262d34; font-size: 13.5px; }
        .row span:first-child { width: 250px; color: #8f99a5; }
        .group { padding: 16px 14px 6px; font-size: 12px; letter-spacing: .08em; text-transform: uppercase; color: #6f7a86; }
      </style>` +
      windowFrame(
        'Device View (DU-VU8P-3a91c2)',
        `<div class="tabs">${['Receive', 'Transmit', 'Status', 'Latency', 'Device Config', 'Network Config'].map((t) => `<span class="tab${t === 'Status' ? ' on' : ''}">${t}</span>`).join('')}</div>
        <div style="flex:1;padding:10px 16px">
          <div class="group">Device Information</div>
          <div class="row"><span>Manufacturer</span><span>VELTANO</span></div>
          <div class="row"><span>Product Type</span><span>DU-VU8+</span></div>
          <div class="row"><span>Product Version</span><span>1.8.0</span></div>
          <div class="row hl" style="outline-offset:0;background:#2a1b1a"><span>Dante Firmware Version</span><span style="color:#ffffff;font-weight:bold">4.2.9.1</span></div>
          <div class="row"><span>Dante Firmware Build</span><span>1</span></div>
          <div class="group">Clock</div>
          <div class="row"><span>Sync</span><span style="color:#5fc07f">Locked</span></div>
          <div class="row"><span>Sample Rate</span><span>48 kHz</span></div>
          <div class="group">Network</div>
          <div class="row"><span>Primary Link Speed</span><span>1 Gbps</span></div>
          <div class="row"><span>Primary Address</span><span>192.168.10.21</span></div>
          <div class="row"><span>Secondary Link</span><span>—</span></div>
        </div>`,
        { menu: null },
      ),
  },
  {
    file: 'screen-firmware-1.png',
    size: [1383, 361],
    html: () => servicePage(false),
  },
  {
    file: 'screen-firmware-2.png',
    size: [1389, 371],
    html: () => servicePage(true),
  },
  {
    file: 'icon-wifi.png',
    size: [215, 90],
    html: () => `<style>body { background: #ffffff; }</style>
      <div style="position:absolute;inset:0;display:flex;align-items:center;justify-content:center;gap:14px;font-weight:bold;color:#1f2328">
        <span style="font-size:20px;letter-spacing:.06em">WIFI</span>
        <span style="font-size:18px;color:#8c939d">0</span>
        <span style="position:relative;width:82px;height:40px;border-radius:6px;background:#3a4048;border:2px solid #1f2328">
          <span style="position:absolute;top:4px;right:4px;width:36px;height:28px;border-radius:4px;background:#f3f4f6;border:1px solid #8c939d"></span>
        </span>
        <span style="font-size:18px">1</span>
      </div>`,
  },
];

function servicePage(updating) {
  return `<style>
      body { background: #0c0f12; color: #d8dde3; }
      .page { position: absolute; inset: 0; padding: 22px 30px; }
      .bar { display: flex; align-items: center; gap: 16px; padding-bottom: 14px; border-bottom: 1px solid #1c2228; }
      .bar h1 { font-size: 20px; flex: 1; }
      .mode { padding: 4px 10px; border-radius: 4px; background: #3a2a10; color: #f0b429; font-size: 12px; font-weight: bold; }
      .dk { background: #1a2027; border-color: #2f363e; color: #d8dde3; }
      .dk.primary { background: #2f6fb3; border-color: #245a93; color: #ffffff; }
      .dk.off { opacity: .45; }
      table { margin-top: 14px; }
      th { background: #141a20; color: #8f99a5; border-color: #1c2228; }
      td { border-color: #1c2228; }
    </style>
    <div class="page">
      <div class="bar"><h1>DU-VU8+ Service Mode — Firmware Update</h1><span class="mode">SERVICE MODE</span></div>
      <div style="display:flex;align-items:center;gap:16px;margin-top:18px">
        <span class="btn dk${updating ? ' off' : ''}">Select Firmware File</span>
        <span style="font-family:monospace;color:#9aa4b0">kv8plus_fw_1.8.0.bin</span>
        ${updating
          ? '<span style="color:#f0b429;font-weight:bold">Updating: Main DSP being flashed… do not switch off the device</span>'
          : '<span style="color:#5fc07f;font-weight:bold">✓ Valid firmware found</span>'}
        <span style="flex:1"></span>
        <span class="btn dk ${updating ? 'off' : 'primary hl'}">Upgrade Firmware</span>
      </div>
      <table>
        <tr><th>Component</th><th>Installed</th><th>In file</th><th style="width:48%">${updating ? 'Progress' : 'Status'}</th></tr>
        <tr><td>Main DSP</td><td>1.0</td><td>1.8.0</td><td>${updating
          ? '<div style="display:flex;align-items:center;gap:12px"><div style="flex:1;height:14px;border-radius:7px;background:#1c2228;overflow:hidden"><div style="width:39%;height:100%;background:#2f6fb3"></div></div><b>39 %</b></div>'
          : 'Ready to upgrade'}</td></tr>
        <tr><td>Front panel</td><td>1.2</td><td>1.2</td><td>${updating ? 'Waiting' : 'Up to date'}</td></tr>
      </table>
    </div>`;
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  fs.mkdirSync(outDir, { recursive: true });
  const page = await browser.newPage({ deviceScaleFactor: 1 });
  for (const picture of PICTURES) {
    const [width, height] = picture.size;
    await page.setViewportSize({ width, height });
    await page.setContent(`<!doctype html><html><head><meta charset="utf-8"><style>${BASE_CSS}</style></head><body>${picture.html()}</body></html>`);
    const file = path.join(outDir, picture.file);
    await page.screenshot({ path: file, clip: { x: 0, y: 0, width, height } });
    console.log(`${file} ${width}x${height}`);
  }
} finally {
  await browser.close();
}

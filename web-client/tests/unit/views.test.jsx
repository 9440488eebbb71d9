import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SettingsPanel } from '../../src/components/settings/SettingsPanel.jsx';
import { shareUrl } from '../../src/components/topbar/shareUrl.js';
import { externalHrefOf, mailHrefOf } from '../../src/components/topbar/documentationLinks.js';

const channel = { power: true, pdb: 0, pot_min_pdb: 0, pot_max_pdb: 15360, link_id: 0 };
const converter = (overrides = {}) => ({
  address: '10.0.0.1',
  port: 1312,
  device_name: 'KV8-a00001',
  product_id: 'QmKv8p',
  firmware_version: '2.1.0',
  last_seen: new Date().toISOString(),
  online: true,
  monitoring: { fs: 0, led: 50, pot_lock: false, mref: [-4608, -1536, 12288] },
  channels: [channel, channel],
  ...overrides,
});

const panel = (props) =>
  render(<SettingsPanel send={vi.fn()} aliases={{}} setAlias={vi.fn()} getChannelName={() => null} setChannelName={vi.fn()} {...props} />);

afterEach(() => {
  cleanup();
  delete window.__VEZ_SHELL__;
});

describe('settings panel faces', () => {
  it('an outdated converter gets an empty panel; a device without monitoring falls back', () => {
    const { container, unmount } = panel({ device: converter({ firmware_version: '1.7.9' }) });
    expect(container.querySelector('aside').childElementCount).toBe(0);
    unmount();

    panel({ device: converter({ monitoring: null, channels: [{ power: true }] }) });
    expect(screen.getByText('Sample rate').nextElementSibling.textContent).toBe('—');
    expect(screen.queryByRole('slider', { name: 'LED intensity' })).toBeNull();
    expect(screen.queryByText('Physical pot lock')).toBeNull();
    expect(screen.getByLabelText('min').value).toBe('0');
    expect(screen.getByLabelText('max').value).toBe('0');
    expect(screen.getByRole('button', { name: '48 dB' }).className).toContain('is-active');
  });

  it('pot lock only for the converter; the browser lock disables the device controls, not the names', () => {
    const { unmount } = panel({ device: converter({ product_id: 'QmLx4p' }) });
    expect(screen.queryByText('Physical pot lock')).toBeNull();
    unmount();

    panel({ device: converter(), locked: true });
    for (const name of ['48k', '96k', '192k', 'Lock gain pots', '24 dB', 'reset']) {
      expect(screen.getByRole('button', { name }).disabled, name).toBe(true);
    }
    expect(screen.getByRole('slider', { name: 'LED intensity' }).disabled).toBe(true);
    expect(screen.getAllByLabelText('min')[0].disabled).toBe(true);
    expect(screen.getByLabelText('Rename CH 01').disabled).toBe(false);
    expect(screen.getByLabelText('Display name override').disabled).toBe(false);
  });

  it.each([
    [0, 'Showing all 0 discovered devices'],
    [1, 'Showing all 1 discovered device in'],
    [2, 'Showing all 2 discovered devices'],
  ])('the Overview face counts %i device(s)', (deviceCount, text) => {
    panel({ overview: true, deviceCount, orderApi: { isCustomised: false, reset: vi.fn() } });
    expect(screen.getByText((content) => content.startsWith(text))).toBeTruthy();
    expect(screen.queryByText('Tile order')).toBeNull();
  });
});

describe('shareUrl', () => {
  it.each([
    ['192.168.1.20', 'http://192.168.1.20:8080'],
    ['169.254.10.20', null],
    ['', null],
    [undefined, null],
  ])('in the desktop window, %s gives %s', (ip, url) => {
    window.__VEZ_SHELL__ = { invoke: vi.fn() };
    expect(shareUrl(ip)).toBe(url);
  });

  it('in a browser, the page origin whatever the interface', () => {
    expect(shareUrl('169.254.10.20')).toBe(window.location.origin);
    expect(shareUrl(undefined)).toBe(window.location.origin);
  });
});

describe('documentation links', () => {
  const clickOn = (markup, linkOf = externalHrefOf) => {
    document.body.innerHTML = markup;
    return linkOf(document.getElementById('target'));
  };
  it.each([
    ['<a href="HTTPS://Example.org/x"><b id="target">x</b></a>', 'HTTPS://Example.org/x'],
    ['<a href="http://example.org/"><span><i id="target">x</i></span></a>', 'http://example.org/'],
    ['<a href="mailto:someone@example.org" id="target">x</a>', null],
    ['<a href="troubleshooting.html" id="target">x</a>', null],
    ['<a id="target">no href</a>', null],
    ['<p id="target">text</p>', null],
  ])('%s hands over %s', (markup, href) => {
    expect(clickOn(markup)).toBe(href);
  });
  it.each([
    ['<a href="mailto:someone@example.org"><b id="target">x</b></a>', 'mailto:someone@example.org'],
    ['<a href="MAILTO:a@example.org?subject=x" id="target">x</a>', 'MAILTO:a@example.org?subject=x'],
    ['<a href="http://example.org/" id="target">x</a>', null],
    ['<a href="tel:+4912345" id="target">x</a>', null],
    ['<a href="contact.html#mailto:a@b" id="target">x</a>', null],
  ])('%s follows the mail link %s', (markup, href) => {
    expect(clickOn(markup, mailHrefOf)).toBe(href);
  });
});

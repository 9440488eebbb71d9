import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { VuMeterSettings } from '../../src/components/strip/VuMeterSettings.jsx';
import { rackScale } from '../../src/components/device/DevicePanel.jsx';

afterEach(cleanup);

const device = (mref = [-4608, -1536, 12288]) => ({ address: '10.0.0.1', monitoring: { mref } });

function renderSettings(props) {
  const send = vi.fn();
  render(<VuMeterSettings device={device()} send={send} {...props} />);
  // A track 480 px wide from x = 100: 10 px per dB at range 48.
  const track = document.querySelector('.vu-colour-track');
  track.getBoundingClientRect = () => ({ left: 100, width: 480, top: 0, height: 24, right: 580, bottom: 24 });
  const mref = () => send.mock.calls.map(([action, payload]) => (expect(action).toBe('set_mref'), [payload.index, payload.value]));
  return { send, mref };
}

describe('VU meter settings', () => {
  it('dragging the yellow handle past the left edge sends the lowest yellow, every move once', () => {
    const { mref } = renderSettings();
    const yellow = screen.getByRole('slider', { name: 'Yellow threshold' });
    yellow.setPointerCapture = vi.fn();
    fireEvent.pointerDown(yellow, { clientX: 300, pointerId: 1 });
    fireEvent.pointerMove(yellow, { clientX: 40, pointerId: 1 });
    fireEvent.pointerMove(yellow, { clientX: 41, pointerId: 1 });
    fireEvent.pointerUp(yellow, { pointerId: 1 });
    fireEvent.pointerMove(yellow, { clientX: 300, pointerId: 1 });
    expect(mref()).toEqual([[0, -28 * 256], [0, -12032], [0, -12032]]);
    expect(yellow.setPointerCapture).toHaveBeenCalledWith(1);
  });

  it('red cannot pass yellow; keys step, jump to the limits and leave other keys alone', () => {
    const { send, mref } = renderSettings();
    const yellow = screen.getByRole('slider', { name: 'Yellow threshold' });
    const red = screen.getByRole('slider', { name: 'Red threshold' });
    red.setPointerCapture = vi.fn();
    fireEvent.pointerDown(red, { clientX: 110, pointerId: 2 });
    fireEvent.keyDown(yellow, { key: 'ArrowLeft', shiftKey: true });
    fireEvent.keyDown(yellow, { key: 'End' });
    fireEvent.keyDown(red, { key: 'Home' });
    fireEvent.keyDown(red, { key: 'ArrowUp' });
    expect(mref()).toEqual([[1, -17 * 256], [0, -6144], [0, -7 * 256], [1, -17 * 256]]);
    expect(send).toHaveBeenCalledTimes(4);
    expect(yellow.getAttribute('aria-valuemin')).toBe('-47');
    expect(yellow.getAttribute('aria-valuemax')).toBe('-7');
  });

  it('reset sends yellow, red and range in that order; a graduation sends its range', () => {
    const { mref } = renderSettings();
    fireEvent.click(screen.getByRole('button', { name: 'reset' }));
    fireEvent.click(screen.getByRole('button', { name: '72 dB' }));
    expect(mref()).toEqual([[0, -4608], [1, -1536], [2, 12288], [2, 18432]]);
    expect(screen.getByRole('button', { name: '48 dB' }).className).toContain('is-active');
  });

  it('while locked nothing is sent, and the controls say so', () => {
    const { send } = renderSettings({ locked: true });
    const yellow = screen.getByRole('slider', { name: 'Yellow threshold' });
    fireEvent.pointerDown(yellow, { clientX: 300, pointerId: 1 });
    fireEvent.keyDown(yellow, { key: 'ArrowLeft' });
    fireEvent.click(screen.getByRole('button', { name: 'reset' }));
    expect(send).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: '24 dB' }).title).toBe('Device locked');
    expect(document.querySelector('.vu-colour-track').style.opacity).toBe('0.5');
  });
});

describe('rackScale', () => {
  it.each([
    [[1000, 500], [704, 400], false, 1.25],
    [[1920, 1080], [704, 400], true, 2.7],
    [[1920, 1080], [704, 400], false, 1.6],
    [[352, 200], [704, 400], false, 0.5],
    [[0, 500], [704, 400], false, null],
    [[1000, 500], [704, 0], true, null],
  ])('stage %j, rack %j, fullscreen %j: %j', ([sw, sh], [rw, rh], fullscreen, expected) => {
    const factor = rackScale({ width: sw, height: sh }, { width: rw, height: rh }, fullscreen);
    if (expected === null) expect(factor).toBeNull();
    else expect(factor).toBeCloseTo(expected, 5);
  });
});

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VuMeter } from '../../src/components/strip/VuMeter.jsx';
import { RackScaleContext } from '../../src/components/strip/rackScale.js';
import { stubBoxHeights } from './support/boxHeights.js';

beforeEach(() => {
  vi.useFakeTimers();
  // Every track is 1000 px high as laid out.
  stubBoxHeights(1000);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** A part of the meter's scroll boxes, which live in shadow trees inside its track. */
const meterPart = (selector) =>
  [...document.querySelectorAll('.vu-layer-host')].map((host) => host.shadowRoot?.querySelector(selector)).find(Boolean);

describe('a scrolled meter', () => {
  // -30 dBFS on the default 48 dB range stands at 37.5 %: 375 px of the track.
  it.each([
    ['a rack drawn at its size', 1, 1, 375],
    ['a rack drawn larger', 2, 1, 375],
    ['a rack drawn at a quarter: 4 px of the track per pixel of the screen', 0.25, 1, 376],
    ['a rack drawn at half on a screen of two pixels per pixel', 0.5, 2, 375],
  ])('moves in whole pixels of the track or of the screen, the coarser: %s', (_, scale, pixelRatio, position) => {
    vi.stubGlobal('devicePixelRatio', pixelRatio);
    render(
      <RackScaleContext.Provider value={scale}>
        <VuMeter source={{ dbfs: -30 }} />
      </RackScaleContext.Provider>,
    );
    act(() => vi.advanceTimersByTime(3000));
    expect(meterPart('.vu-cover').scrollTop).toBe(position);
    expect(meterPart('.vu-peak-layer').scrollTop).toBe(position);
  });

  it('keeps its scroll events from the page: they reach no listener outside the meter', () => {
    const onScroll = vi.fn();
    const onWindowScroll = vi.fn();
    window.addEventListener('scroll', onWindowScroll, { capture: true });
    try {
      render(
        <div onScrollCapture={onScroll}>
          <VuMeter source={{ dbfs: -30 }} />
          <div data-testid="list" />
        </div>,
      );
      fireEvent.scroll(meterPart('.vu-cover'));
      fireEvent.scroll(meterPart('.vu-peak-layer'));
      expect(onScroll).not.toHaveBeenCalled();
      expect(onWindowScroll).not.toHaveBeenCalled();
      fireEvent.scroll(screen.getByTestId('list'));
      expect(onScroll).toHaveBeenCalledTimes(1);
      expect(onWindowScroll).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener('scroll', onWindowScroll, { capture: true });
    }
  });

  it('shows its peak line in the stalled look while its device is stalled', () => {
    const { rerender } = render(<VuMeter source={{ dbfs: -30 }} />);
    expect(meterPart('.vu-peak').className).toBe('vu-peak');
    rerender(<VuMeter source={{ dbfs: -30 }} stalled />);
    expect(meterPart('.vu-peak').className).toBe('vu-peak is-stalled');
  });
});

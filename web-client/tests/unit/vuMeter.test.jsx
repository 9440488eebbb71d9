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
    expect(document.querySelector('.vu-cover').scrollTop).toBe(position);
    expect(document.querySelector('.vu-peak-layer').scrollTop).toBe(position);
  });

  it('keeps its scroll events from the page: they reach no handler of a component', () => {
    const onScroll = vi.fn();
    render(
      <div onScrollCapture={onScroll}>
        <VuMeter source={{ dbfs: -30 }} />
        <div data-testid="list" />
      </div>,
    );
    fireEvent.scroll(document.querySelector('.vu-cover'));
    fireEvent.scroll(document.querySelector('.vu-peak-layer'));
    expect(onScroll).not.toHaveBeenCalled();
    fireEvent.scroll(screen.getByTestId('list'));
    expect(onScroll).toHaveBeenCalledTimes(1);
  });
});

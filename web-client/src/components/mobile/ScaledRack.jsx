import { useRef } from 'react';
import { useFitScale } from '../common/useFitScale.js';
import { RackScaleContext } from '../strip/rackScale.js';

/** Draws `rack` as large as the area allows, about its centre, with `children` over it. */
export function ScaledRack({ rack, channelCount, children }) {
  const box = useRef(null);
  const inner = useRef(null);
  const scale = useFitScale(box, inner, [channelCount]);
  return (
    <div ref={box} className="console-bg relative flex h-full w-full items-center justify-center overflow-hidden">
      <div ref={inner} className="shrink-0" style={{ transform: `scale(${scale})` }} data-testid="scaled-rack">
        <RackScaleContext.Provider value={scale}>{rack}</RackScaleContext.Provider>
      </div>
      {children}
    </div>
  );
}

import { createContext } from 'react';

/**
 * The factor a rack is drawn at: the views scale their rack with a transform to fill the space
 * they have, so its layout never changes with it. A meter moves in whole pixels of the screen
 * where the screen draws its track smaller than it is laid out.
 */
export const RackScaleContext = createContext(1);

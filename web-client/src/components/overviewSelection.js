/** The selection value that stands for the Overview instead of one device. */
export const OVERVIEW_ADDRESS = '__overview__';

export function isOverview(selectedAddress) {
  return selectedAddress === OVERVIEW_ADDRESS;
}

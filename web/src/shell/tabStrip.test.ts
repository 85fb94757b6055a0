import { describe, expect, it } from 'vitest';
import { tabStripIndex } from './tabStrip';

describe('tab strip keys', () => {
  it.each([
    ['ArrowRight', 0, 4, 1], ['ArrowRight', 3, 4, 0], ['ArrowLeft', 0, 4, 3], ['ArrowLeft', 2, 4, 1],
    ['Home', 2, 4, 0], ['End', 1, 4, 3], ['ArrowDown', 1, 4, null], ['Enter', 1, 4, null], ['ArrowRight', 0, 0, null],
  ])('%s from %i of %i goes to %s', (key, index, count, to) => {
    expect(tabStripIndex(key as string, index as number, count as number)).toBe(to);
  });
});

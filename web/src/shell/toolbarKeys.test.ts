import { describe, expect, it } from 'vitest';
import { toolbarIndex } from './toolbarKeys';

describe('tool bar keys', () => {
  it.each([
    ['ArrowDown', 0, 11, 'vertical', 1], ['ArrowDown', 10, 11, 'vertical', 0], ['ArrowUp', 0, 11, 'vertical', 10],
    ['ArrowUp', 4, 11, 'vertical', 3], ['Home', 6, 11, 'vertical', 0], ['End', 2, 11, 'vertical', 10],
    ['ArrowRight', 1, 11, 'vertical', null], ['ArrowLeft', 1, 11, 'vertical', null],
    ['ArrowRight', 2, 3, 'horizontal', 0], ['ArrowLeft', 0, 3, 'horizontal', 2], ['ArrowDown', 0, 3, 'horizontal', null],
    ['Enter', 0, 3, 'horizontal', null], ['ArrowDown', 0, 0, 'vertical', null],
  ])('%s from %i of %i (%s) goes to %s', (key, index, count, orientation, to) => {
    expect(toolbarIndex(key as string, index as number, count as number, orientation as 'vertical' | 'horizontal')).toBe(to);
  });
});

import { describe, expect, it } from 'vitest';
import { followAxis } from './editorFollow';

describe('the view follows the cursor', () => {
  // A view 400 wide; cells 100 wide after a gutter of 56.
  it.each([
    ['a cell in view stays', 200, 256, false, 200],
    ['a cell left of the view: its left edge', 600, 456, false, 456],
    ['a cell right of the view: its right edge and the margin', 0, 1156, false, 872],
    ['column 0 back from the right: fully left, the row numbers shown', 56, 56, true, 0],
    ['column 0 already at the far left', 0, 56, true, 0],
    ['column 0 shown behind part of the gutter', 30, 56, true, 0],
  ])('%s', (_name, scroll, start, first, to) => {
    expect(followAxis(scroll as number, 400, start as number, 100, first as boolean)).toBe(to);
  });

  it('a first cell wider than the view keeps the nearest edge', () => {
    expect(followAxis(300, 100, 56, 200, true)).toBe(56);
  });
});

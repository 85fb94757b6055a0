import { describe, expect, it } from 'vitest';
import type { LadderCell } from '../project/types';
import { GUTTER, pageSlices, unsafeRows, type ViewBox } from './slices';

// A drawing as the ladder grid draws it: 12 columns of 100, rows of 60.
const C = 60;
const W = 1256;
const height = (rows: number) => 2 * GUTTER + rows * C;

/** The first and last row a slice shows. */
function rowsOf(slice: ViewBox, rows: number): [number, number] {
  const first = slice.y === 0 ? 1 : (slice.y - GUTTER) / C + 1;
  const bottom = slice.y + slice.height;
  return [first, bottom === height(rows) ? rows : (bottom - GUTTER) / C];
}

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('page slices of a ladder drawing', () => {
  it.each([
    ['20 rows fit one page', 20, [], [[1, 20]]],
    ['24 rows (one full page) fit one page', 24, [], [[1, 24]]],
    ['30 rows cut after row 24', 30, [], [[1, 24], [25, 30]]],
    ['a link on row 24 moves the cut above it', 30, [24], [[1, 23], [24, 30]]],
    ['links on rows 22 to 24 move the cut above them', 30, [22, 23, 24], [[1, 21], [22, 30]]],
    ['a link on row 25 leaves the cut alone', 30, [25], [[1, 24], [25, 30]]],
    ['every row from 1 to 24 links down: cut after row 24 after all', 30, range(1, 24), [[1, 24], [25, 30]]],
    ['every row links down', 50, range(1, 50), [[1, 24], [25, 48], [49, 50]]],
    ['the later pages follow the earlier cut', 60, [24, 47], [[1, 23], [24, 46], [47, 60]]],
    ['a link on the last row never matters', 25, [25], [[1, 24], [25, 25]]],
  ])('%s', (_name, rows, unsafe, expected) => {
    const slices = pageSlices(W, height(rows), C, new Set(unsafe));
    expect(slices.map((s) => rowsOf(s, rows))).toEqual(expected);
    // Slices tile the drawing: full width, no gap, no overlap, top and bottom margins included.
    expect(slices.every((s) => s.x === 0 && s.width === W)).toBe(true);
    expect(slices[0].y).toBe(0);
    for (let i = 1; i < slices.length; i++) expect(slices[i].y).toBe(slices[i - 1].y + slices[i - 1].height);
    const last = slices[slices.length - 1];
    expect(last.y + last.height).toBe(height(rows));
  });

  it('gives the view boxes of the 30-row ladder with a link on row 24', () => {
    expect(pageSlices(W, 1832, C, new Set([24]))).toEqual([
      { x: 0, y: 0, width: W, height: 1396 },
      { x: 0, y: 1396, width: W, height: 436 },
    ]);
  });

  it.each([
    ['no rows', W, 2 * GUTTER, C],
    ['a drawing shorter than its margins', W, 10, C],
    ['a zero cell height', W, 1832, 0],
    ['a cell height that is not a number', W, 1832, Number.NaN],
  ])('%s gives the whole drawing as one slice', (_name, w, hv, c) => {
    expect(pageSlices(w, hv, c, new Set())).toEqual([{ x: 0, y: 0, width: w, height: hv }]);
  });

  it('takes at least one row per page on a drawing narrower than a row', () => {
    const slices = pageSlices(40, height(3), C, new Set([1, 2]));
    expect(slices.map((s) => rowsOf(s, 3))).toEqual([[1, 1], [2, 2], [3, 3]]);
  });

  it('counts rows to the nearest whole number', () => {
    // 30.4 rows' worth of height still has 30 rows; the last slice takes the rest.
    const slices = pageSlices(W, height(30) + 24, C, new Set());
    expect(slices).toHaveLength(2);
    expect(slices[1]).toEqual({ x: 0, y: GUTTER + 24 * C, width: W, height: height(30) + 24 - (GUTTER + 24 * C) });
  });
});

describe('rows a page must not end after', () => {
  const cell = (row: number, type: LadderCell['type'], link?: boolean): LadderCell => ({ row, col: 0, type, link_to_below: link });
  it('are the rows of linking cells that are not empty', () => {
    expect([...unsafeRows([
      cell(1, 'ContactA', true), cell(2, 'None', true), cell(3, 'LineH', false), cell(4, 'Func', true), cell(4, 'LineH', true), cell(5, 'OutCoil'),
    ])].sort()).toEqual([1, 4]);
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { fromAscii } from './asciiGrid';
import { computeFootprints, coveredKeys, gridExtent, posKey, type Footprints } from './grid';
import { rowsPerView } from './editorSheet';
import { RangeCells, travelCursor, useLadderSelectionStore, type Travel } from './selection';

const COLS = 12;
// Row 1: a three-slot box at the row's start, spread over columns 0 to 2.
const BOX_AT_START = 'F:ADD_D0_D1_D2 . . . . . . . . . . .';
// Row 1: a three-slot box in the last column, spread left over the wires in columns 9 and 10.
const BOX_AT_END = 'A:M0 - - - - - - - - - - F:ADD_D0_D1_D2';

describe('the travel keys of the grid', () => {
  // [what, grid, from, its slot, key, rows per view, where the cursor lands, its slot]
  it.each<[string, string, [number, number], number | null, Travel, number, [number, number], number | null]>([
    ['Home goes to the start of the row', '', [3, 7], null, 'rowStart', 1, [3, 0], null],
    ['End goes to the end of the row', '', [3, 2], null, 'rowEnd', 1, [3, 11], null],
    ['Ctrl+Home goes to the first cell', '', [5, 4], null, 'first', 1, [1, 0], null],
    ['Ctrl+End goes to the last cell: the free row below the rungs, the last column', '', [2, 3], null, 'last', 1, [8, 11], null],
    ['Ctrl+End in a ladder of 12 rows', [...Array(11).fill('.'), 'A:M0'].join('\n'), [1, 0], null, 'last', 1, [13, 11], null],
    ['PageDown goes a view down in the same column', '', [2, 3], null, 'pageDown', 5, [7, 3], null],
    ['PageDown stops at the last row', '', [6, 3], null, 'pageDown', 5, [8, 3], null],
    ['PageUp stops at the first row', '', [3, 3], null, 'pageUp', 5, [1, 3], null],
    ['Home enters a box at the row start on its first slot', BOX_AT_START, [1, 6], null, 'rowStart', 1, [1, 0], 0],
    ['Home inside that box goes back to its first slot', BOX_AT_START, [1, 0], 2, 'rowStart', 1, [1, 0], 0],
    ['End enters a box at the row end on its last slot', BOX_AT_END, [1, 0], null, 'rowEnd', 1, [1, 11], 2],
    ['Home leaves a box for the row start', BOX_AT_END, [1, 11], 1, 'rowStart', 1, [1, 0], null],
    ['PageDown keeps the column of the slot under the cursor', BOX_AT_START, [1, 0], 2, 'pageDown', 3, [4, 2], null],
    ['PageUp into a box lands on the slot over the column', `${BOX_AT_START}\n.\n.\n.`, [4, 1], null, 'pageUp', 3, [1, 0], 1],
  ])('%s', (_what, grid, [row, col], slot, travel, page, [toRow, toCol], toSlot) => {
    const cells = grid === '' ? [] : fromAscii(grid);
    const to = travelCursor({ row, col }, slot, travel, gridExtent(cells, COLS), computeFootprints(cells, COLS), page);
    expect(to).toEqual({ at: { row: toRow, col: toCol }, slot: toSlot });
  });

  it('Ctrl+Home reaches row 0 when the ladder stores cells there', () => {
    const cells = fromAscii('A:M0 O:M1').map((c) => ({ ...c, row: 0 }));
    const to = travelCursor({ row: 5, col: 5 }, null, 'first', gridExtent(cells, COLS), computeFootprints(cells, COLS), 1);
    expect(to.at).toEqual({ row: 0, col: 0 });
  });
});

describe('travel keys with Shift extend the selection from its anchor, as the arrows do', () => {
  const extent = gridExtent([], COLS);
  const fps = computeFootprints([], COLS);
  const s = () => useLadderSelectionStore.getState();
  beforeEach(() => s().clear());

  it('Shift+End selects to the row end, then Shift+Ctrl+Home to the first cell', () => {
    s().selectSingle({ row: 2, col: 3 });
    s().travel('rowEnd', extent, fps, 1, true);
    expect(s().selectedList()).toEqual(Array.from({ length: 9 }, (_, i) => ({ row: 2, col: 3 + i })));
    expect([s().active, s().anchor]).toEqual([{ row: 2, col: 11 }, { row: 2, col: 3 }]);
    s().travel('first', extent, fps, 1, true);
    expect([...s().selectedCells].sort()).toEqual([1, 2].flatMap((r) => [0, 1, 2, 3].map((c) => posKey(r, c))).sort());
    expect(s().active).toEqual({ row: 1, col: 0 });
  });

  it.each<[string, string, [number, number], [number, number], string[]]>([
    ['a range that meets a box in a column it spreads over takes the box', BOX_AT_START.replace('F:', '. . . . . F:').split(' ').slice(0, 12).join(' '),
      [2, 7], [1, 7], ['1:5', '1:7', '2:7']],
    ['a range over a wire a box covers takes the box with its wires', BOX_AT_END, [2, 9], [1, 9], ['1:10', '1:11', '1:9', '2:9']],
  ])('%s', (_what, grid, [fromRow, fromCol], [toRow, toCol], keys) => {
    const cells = fromAscii(grid);
    s().selectSingle({ row: fromRow, col: fromCol });
    s().selectRange({ row: toRow, col: toCol }, computeFootprints(cells, COLS));
    expect([...s().selectedCells].sort()).toEqual(keys);
  });

  it('without Shift the selection collapses to the new cursor; with no cursor a key puts it on the first cell', () => {
    s().travel('pageDown', extent, fps, 4);
    expect(s().active).toEqual({ row: 1, col: 0 });
    s().travel('pageDown', extent, fps, 4);
    expect([s().active, s().selectedCells.size]).toEqual([{ row: 5, col: 0 }, 1]);
  });
});

describe('a range held as its corners', () => {
  // Every position of the rectangle, and the keys of each box it meets, one by one.
  function keysOf(top: number, bottom: number, left: number, right: number, fps: Footprints): Set<string> {
    const keys = new Set<string>();
    for (let r = top; r <= bottom; r++) for (let c = left; c <= right; c++) keys.add(posKey(r, c));
    for (const fp of fps.boxesIn(top, bottom)) {
      if (fp.first + fp.span - 1 < left || fp.first > right) continue;
      for (const k of coveredKeys(fps, { row: fp.row, col: fp.anchor })) keys.add(k);
    }
    return keys;
  }
  const grid = [BOX_AT_START, BOX_AT_END, 'A:M0 - - - - F:ADD_D0_D1_D2 . . . . . .', '.', BOX_AT_START].join('\n');
  const fps = computeFootprints(fromAscii(grid), COLS);
  // [what, top, bottom, left, right]
  it.each<[string, number, number, number, number]>([
    ['one position', 3, 3, 4, 4],
    ['the whole grid', 1, 6, 0, 11],
    ['columns inside the boxes at the row ends', 1, 5, 1, 10],
    ['a column a box covers right of its anchor', 1, 3, 6, 6],
    ['rows without boxes', 4, 4, 0, 11],
  ])('%s: the same positions as one by one', (_what, top, bottom, left, right) => {
    const range = new RangeCells(top, bottom, left, right, fps);
    const keys = keysOf(top, bottom, left, right, fps);
    expect([range.size, [...range].sort()]).toEqual([keys.size, [...keys].sort()]);
    for (let r = 0; r <= 7; r++) for (let c = 0; c < COLS; c++) expect(range.has(posKey(r, c))).toBe(keys.has(posKey(r, c)));
  });

  it('a selection to the end of a large ladder lists no position until asked', () => {
    const s = useLadderSelectionStore.getState;
    s().selectSingle({ row: 1, col: 0 });
    s().selectRange({ row: 1_000_000, col: 11 }, fps);
    const cells = s().selectedCells;
    expect([cells instanceof RangeCells, cells.size, cells.has('999999:11'), cells.has('1000001:0')]).toEqual([true, 12_000_000, true, false]);
  });
});

describe('the rows a view holds', () => {
  const extent = { first: 1, rows: 40, cols: COLS };
  const heights = Array(41).fill(60);
  it.each<[string, number[], number, boolean, number, number]>([
    ['whole rows of the view below the cursor', heights, 1, true, 600, 10],
    ['a part of a row does not count', heights, 1, true, 650, 10],
    ['up to the first row at most', heights, 5, false, 600, 4],
    ['at least one row', heights, 1, true, 30, 1],
    ['taller rows (comparison values while monitoring) hold fewer', heights.map((h, r) => (r === 3 ? 140 : h)), 1, true, 600, 8],
  ])('%s', (_what, rowHeights, row, down, height, rows) => {
    expect(rowsPerView(rowHeights, row, down, height, extent)).toBe(rows);
  });
});

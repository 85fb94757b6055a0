import { describe, expect, it } from 'vitest';
import type { CellKind, LadderCell } from '../project/types';
import { ascii, fromAscii, toAscii } from './asciiGrid';
import { computeFootprints, gridExtent, isEmptyCell, posKey } from './grid';
import {
  deleteCellShift, deleteRow, deleteSelection, insertCell, insertRow, placeKind, toggleLink,
} from './operations';
import { nextCursor } from './selection';

const COLS = 6;
const run = (cells: LadderCell[], f: (c: LadderCell[]) => LadderCell[] | null) => toAscii(f(cells) ?? cells, COLS);

describe('placing a kind with the wire fill', () => {
  it.each<[string, string, number, number, CellKind, string]>([
    ['empty row fills every column before the target',
      '. . . . . .', 1, 4, 'OutCoil',
      '- - - - O .'],
    ['occupied positions are skipped, not overwritten',
      '. A:M0 . . . .', 1, 4, 'ContactB',
      '- A:M0 - - B .'],
    ['a link from the row above stops the fill',
      '. A| . . . .\n. . . . . .', 2, 4, 'OutCoil',
      '. A| . . . .\n. . - - O .'],
    ['the placed cell keeps its code and link',
      '. . n:X| . . .', 1, 2, 'ContactA',
      '- - A:X| . . .'],
    ['a box function drops a link it lands on',
      '. . .| . . .', 1, 2, 'Func',
      '- - F . . .'],
  ])('%s', (_name, before, row, col, kind, after) => {
    expect(run(fromAscii(before), (c) => placeKind(c, { row, col }, kind))).toBe(ascii(after, COLS));
  });
});

describe('vertical links and Delete', () => {
  it('toggles a link on and off; a box function refuses one', () => {
    const cells = fromAscii('A:M0 F:INC_D0 . . . .');
    const linked = toggleLink(cells, { row: 1, col: 0 });
    expect(toAscii(linked, COLS)).toBe(ascii('A:M0| F:INC_D0 . . . .', COLS));
    expect(toAscii(toggleLink(linked, { row: 1, col: 0 }), COLS)).toBe(ascii('A:M0 F:INC_D0 . . . .', COLS));
    expect(toggleLink(cells, { row: 1, col: 1 })).toBe(cells);
    expect(toAscii(toggleLink(cells, { row: 1, col: 3 }), COLS)).toBe(ascii('A:M0 F:INC_D0 . .| . .', COLS));
  });
  // Each press of Delete on the one selected cell (row 1, column 1), until it is empty.
  it.each<[string, string, string[]]>([
    ['a contact on a branch loses the link first, then the contact',
      '- A:M0| O:M1 . . .\n. A:M2| . . . .', ['- A:M0 O:M1 . . .\n. A:M2| . . . .', '- . O:M1 . . .\n. A:M2| . . . .']],
    ['a coil on a parallel output loses the link first, then the coil',
      '- O:M1| . . . .\n. O:M2 . . . .', ['- O:M1 . . . .\n. O:M2 . . . .', '- . . . . .\n. O:M2 . . . .']],
    ['a wire with a link loses the link first, then the wire',
      '- -| . . . .\n. - . . . .', ['- - . . . .\n. - . . . .', '- . . . . .\n. - . . . .']],
    ['a text cell with a link loses the link first',
      '- n:LBL| . . . .\n. - . . . .', ['- n:LBL . . . .\n. - . . . .', '- . . . . .\n. - . . . .']],
    ['a contact without a link is cleared at once',
      '- A:M0 O:M1 . . .', ['- . O:M1 . . .']],
  ])('Delete: %s', (_name, before, presses) => {
    let cells = fromAscii(before);
    for (const after of presses) {
      cells = deleteSelection(cells, [{ row: 1, col: 1 }]);
      expect(toAscii(cells, COLS)).toBe(ascii(after, COLS));
    }
    expect(isEmptyCell(cells.find((c) => c.row === 1 && c.col === 1))).toBe(true);
  });
  it('Delete on several cells clears them all, links included', () => {
    const out = deleteSelection(fromAscii('A:M0| - O:M1 . . .'), [{ row: 1, col: 0 }, { row: 1, col: 2 }]);
    expect(toAscii(out, COLS)).toBe(ascii('. - . . . .', COLS));
  });
});

describe('insert cell', () => {
  it.each<[string, string, number, number, string | null]>([
    ['a contact keeps its place and the new wire lies after it',
      '- - - A:M0 B:M1 . O:M2', 1, 3,
      '- - - A:M0 - B:M1 O:M2'],
    ['shifts up to the first free slot on a wire',
      'A:M0 B:M1 - O:M2 . . .', 1, 0,
      'A:M0 - B:M1 O:M2 . . .'],
    ['a contact with an empty right neighbour changes nothing',
      'A:M0 . . . . . .', 1, 0, null],
    ['an empty selected position changes nothing',
      '. . . . . . .', 1, 2, null],
    ['no insertion in the last design column',
      '- - - - - - O:M0', 1, 6, null],
    ['a full row reports that nothing moved',
      '. . A:M0 B:M1 A:M2 B:M3 O:M4', 1, 2, null],
    ['rows joined by a link shift together',
      `. . A:M0 B:M1 A:M2 B:M3| A:M4 .
       . . . . . A:M5 . .`, 1, 2,
      `. . A:M0 - B:M1 A:M2 B:M3| A:M4
       . . . . . - A:M5 .`],
    ['the cell moving onto a linked wire takes its link',
      `O:M0 B:M1 -| . . . .
       . . A:M2 . . . .`, 1, 0,
      `- O:M0 B:M1| . . . .
       . . A:M2 . . . .`],
  ])('%s', (_name, before, row, col, after) => {
    const cols = 8;
    const cells = fromAscii(before);
    const out = insertCell(cells, { row, col }, cols === 8 && before.split('\n')[0].trim().split(/\s+/).length === 7 ? 7 : cols);
    if (after === null) expect(out).toBeNull();
    else expect(toAscii(out!, 8)).toBe(ascii(after, 8));
  });
});

describe('delete cell with shift', () => {
  it.each<[string, string, number, number, string]>([
    ['the cells to the right move left',
      'A:M0 B:M1 A:M2 . . .', 1, 0,
      'B:M1 A:M2 . . . .'],
    ['an output in the last column stays and a wire fills before it',
      'A:M0 B:M1 - - - O:M9', 1, 1,
      'A:M0 - - - - O:M9'],
    ['an output in the last column cannot itself be shifted',
      'A:M0 - - - - O:M9', 1, 5,
      'A:M0 - - - - O:M9'],
    ['a contact with a single-row link over a contact becomes a linked wire',
      `A:M0| - O:M1 . . .
       A:M2 . . . . .`, 1, 0,
      `-| - O:M1 . . .
       A:M2 . . . . .`],
    ['a linked cell moves its link left with its chain',
      `A:M0 B:M1| - O:M2 . .
       . - A:M3 . . .`, 1, 1,
      `A:M0| - - O:M2 . .
       - - A:M3 . . .`],
    ['a linked cell whose chain has no room keeps only its link',
      `A:M0 B:M1| - O:M2 . .
       O:M4 O:M3 . . . .`, 1, 1,
      `A:M0 .| - O:M2 . .
       O:M4 O:M3 . . . .`],
    ['a contact over a contact joined by a single link turns into a linked wire',
      `A:M0 B:M1| - O:M2 . .
       . A:M3 . . . .`, 1, 1,
      `A:M0 -| - O:M2 . .
       . A:M3 . . . .`],
    ['a wire with a single link on its right shifts the row and the cell below',
      `A:M0 - B:M1| - O:M2 .
       . . A:M3 . . .`, 1, 1,
      `A:M0 B:M1| - - O:M2 .
       . A:M3 . . . .`],
    ['a cell below that cannot move left refuses the shift',
      `A:M0 - B:M1| - O:M2 .
       . O:M4 A:M3 . . .`, 1, 1,
      `A:M0 - B:M1| - O:M2 .
       . O:M4 A:M3 . . .`],
  ])('%s', (_name, before, row, col, after) => {
    expect(toAscii(deleteCellShift(fromAscii(before), { row, col }, COLS), COLS)).toBe(ascii(after, COLS));
  });
});

describe('rows', () => {
  it('inserting a row between linked rows keeps them joined', () => {
    const out = insertRow(fromAscii('A:M0| - O:M1 . . .\nA:M2 . . . . .'), 2);
    expect(toAscii(out, COLS)).toBe(ascii('A:M0| - O:M1 . . .\n.| . . . . .\nA:M2 . . . . .', COLS));
  });
  it.each<[string, string, number, string]>([
    ['a link onto the deleted row disappears', 'A:M0| - O:M1 . . .\nA:M2 . . . . .\nA:M3 . . . . .', 2,
      'A:M0 - O:M1 . . .\nA:M3 . . . . .'],
    ['a link through the deleted row stays', 'A:M0| . . . . .\n.| . . . . .\nA:M2 . . . . .', 2,
      'A:M0| . . . . .\nA:M2 . . . . .'],
  ])('%s', (_name, before, row, after) => {
    expect(toAscii(deleteRow(fromAscii(before), row), COLS)).toBe(ascii(after, COLS));
  });
});

describe('grid extent and box footprints', () => {
  it.each<[string, number, number, { first: number; rows: number; cols: number }]>([
    ['', 12, 0, { first: 1, rows: 8, cols: 12 }],
    ['. . . . . . . . . . . . . . . A:M0', 12, 0, { first: 1, rows: 8, cols: 16 }],
    [Array(11).fill('.').concat(['A:M0']).join('\n'), 12, 0, { first: 1, rows: 13, cols: 12 }],
    // Files store rungs from row 0: that row is shown above row 1.
    ['A:M0 O:M1', 12, -1, { first: 0, rows: 8, cols: 12 }],
    ['n', 12, -1, { first: 1, rows: 8, cols: 12 }],
  ])('extent of a grid', (grid, cols, shift, extent) => {
    const cells = grid === '' ? [] : fromAscii(grid).map((c) => ({ ...c, row: c.row + shift }));
    expect(gridExtent(cells, cols)).toEqual(extent);
  });

  it('moves the cursor up into row 0 only when the ladder has that row', () => {
    const fps = computeFootprints([], 12);
    const up = (first: number) => nextCursor({ row: 1, col: 2 }, null, 'up', { first, rows: 8, cols: 12 }, fps).at;
    expect([up(0), up(1)]).toEqual([{ row: 0, col: 2 }, { row: 1, col: 2 }]);
  });

  it.each<[string, string, number, number, boolean]>([
    ['three slots spread right over empty columns', '. . . . . F:ADD_D0_D1_D2 . . . . . .', 5, 3, false],
    ['a contact on the right makes it spread left over wires', '. . . - - F:ADD_D0_D1_D2 A:M0 . . . . .', 3, 3, false],
    ['no room on either side compresses it', '. . . . A:M0 F:ADD_D0_D1_D2 A:M1 . . . . .', 5, 1, true],
    ['a linked column cannot be covered', '. . . . . F:ADD_D0_D1_D2 .| . . . . .', 5, 1, true],
  ])('%s', (_name, grid, first, span, compressed) => {
    const cells = fromAscii(grid);
    const fp = computeFootprints(cells, 12).boxes.get(posKey(1, 5))!;
    expect({ first: fp.first, span: fp.span, compressed: fp.compressed }).toEqual({ first, span, compressed });
  });

  it('a link from the row above arriving at a column stops the spread', () => {
    const cells = fromAscii('. . . . . . .| . . . . .\n. . . . . F:ADD_D0_D1_D2 . . . . . .');
    const fp = computeFootprints(cells, 12).boxes.get(posKey(2, 5))!;
    expect({ first: fp.first, span: fp.span }).toEqual({ first: 5, span: 2 });
  });
});

// ------------------------------------------------------------ properties

function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const KINDS: CellKind[] = ['LineH', 'ContactA', 'ContactB', 'RisingEdge', 'Reverse', 'OutCoil', 'SetCoil', 'Func'];

function invariants(cells: LadderCell[]): void {
  const keys = cells.map((c) => posKey(c.row, c.col));
  expect(new Set(keys).size).toBe(keys.length);
  for (let i = 1; i < cells.length; i++) {
    const a = cells[i - 1];
    const b = cells[i];
    expect(a.row < b.row || (a.row === b.row && a.col < b.col)).toBe(true);
  }
  for (const c of cells) {
    expect(c.row).toBeGreaterThanOrEqual(1);
    expect(c.col).toBeGreaterThanOrEqual(0);
    if (c.type === 'Func') expect(c.link_to_below).not.toBe(true);
  }
}

describe('random edit sequences', () => {
  it.each([1, 2, 3, 4, 5, 6, 7, 8])('seed %i keeps the grid sorted, one record per position, no linked box', (seed) => {
    const random = rng(seed);
    const pick = <T,>(xs: readonly T[]) => xs[Math.floor(random() * xs.length)];
    let cells: LadderCell[] = [];
    for (let step = 0; step < 400; step++) {
      const at = { row: 1 + Math.floor(random() * 5), col: Math.floor(random() * COLS) };
      const op = pick(['place', 'link', 'delete', 'insert', 'shift', 'insertRow', 'deleteRow'] as const);
      switch (op) {
        case 'place': {
          const kind = pick(KINDS);
          cells = placeKind(cells, at, kind);
          if (kind !== 'LineH') cells = cells.map((c) => (c.row === at.row && c.col === at.col ? { ...c, code: kind === 'Func' ? 'MOV D0 D1' : 'M0' } : c));
          break;
        }
        case 'link': cells = toggleLink(cells, at); break;
        case 'delete': cells = deleteSelection(cells, [at]); break;
        case 'insert': cells = insertCell(cells, at, COLS) ?? cells; break;
        case 'shift': cells = deleteCellShift(cells, at, COLS); break;
        case 'insertRow': if (gridExtent(cells, COLS).rows < 12) cells = insertRow(cells, at.row); break;
        case 'deleteRow': cells = deleteRow(cells, at.row); break;
      }
      invariants(cells);
      expect(cells.every((c) => c.col < COLS)).toBe(true);
    }
    expect(cells.some((c) => !isEmptyCell(c))).toBe(true);
  });
});

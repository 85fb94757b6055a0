import { beforeEach, describe, expect, it } from 'vitest';
import type { CellKind, LadderCell, Project } from '../project/types';
import { useProjectStore } from '../project/projectStore';
import { ladderActions } from './ladderActions';
import { computeFootprints, gridExtent, ladderGrid, ladderWithGrid, posKey, RowGrid, rowGrid, sameCellList, sortCells } from './grid';
import { deleteCellShift, deleteRow, deleteSelection, insertCell, insertRow, placeKind, setCell, toggleLink, type CellList } from './operations';
import { useLadderHistoryStore } from './history';

const cell = (row: number, col: number, type: CellKind, more: Partial<LadderCell> = {}): LadderCell => ({ row, col, type, ...more });

describe('the row grid of a stored cell list', () => {
  it.each<[string, LadderCell[]]>([
    ['in grid order', [cell(1, 0, 'ContactA', { code: 'P0' }), cell(1, 3, 'OutCoil', { code: 'M0' }), cell(4, 2, 'LineH')]],
    ['in file order', [cell(4, 2, 'LineH'), cell(1, 3, 'OutCoil', { code: 'M0' }), cell(0, 1, 'None', { link_to_below: true }), cell(1, 0, 'ContactA')]],
    ['empty', []],
  ])('%s: the list stays as stored, the rows hold it in row and column order', (_name, cells) => {
    const stored = JSON.stringify(cells);
    const grid = rowGrid(cells);
    expect(grid.cells).toBe(cells);
    expect(JSON.stringify(cells)).toBe(stored);
    expect(grid.rows.flatMap((r) => r.cells)).toEqual(sortCells(cells));
    expect(grid.rows.every((r) => r.cells.every((c) => c.row === r.row))).toBe(true);
  });

  it('an edit writes the list in grid order and shares every row it leaves alone', () => {
    const cells = [cell(3, 0, 'ContactA'), cell(1, 0, 'ContactA'), cell(2, 1, 'LineH'), cell(1, 2, 'OutCoil')];
    const before = rowGrid(cells);
    const next = setCell(cells, { row: 2, col: 0 }, { type: 'ContactB', code: 'M1' });
    expect(next).toEqual([cell(1, 0, 'ContactA'), cell(1, 2, 'OutCoil'), cell(2, 0, 'ContactB', { code: 'M1' }), cell(2, 1, 'LineH'), cell(3, 0, 'ContactA')]);
    const after = rowGrid(next);
    expect(after.cells).toBe(next);
    expect(after.rowAt(1)).toBe(before.rowAt(1));
    expect(after.rowAt(3)).toBe(before.rowAt(3));
    expect(after.rowAt(2)).not.toBe(before.rowAt(2));
  });
});

const COLS = 6;
const KINDS: CellKind[] = ['LineH', 'ContactA', 'ContactB', 'OutCoil', 'Func'];

function rng(seed: number): () => number {
  let s = seed;
  return () => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return s / 2147483648;
  };
}

describe('footprints, extent and list comparison kept row by row', () => {
  it.each([1, 2, 3, 4, 5, 6])('seed %i: the same as computed from the whole list after every edit', (seed) => {
    const random = rng(seed);
    const pick = <T,>(xs: readonly T[]) => xs[Math.floor(random() * xs.length)];
    let cells: LadderCell[] = [];
    const fields = (list: readonly LadderCell[]) => JSON.stringify(list.map((c) => [c.row, c.col, c.type, c.code, c.pending, c.link_to_below]));
    for (let step = 0; step < 300; step++) {
      const before = cells;
      const at = { row: 1 + Math.floor(random() * 5), col: Math.floor(random() * COLS) };
      switch (pick(['place', 'place', 'link', 'link', 'delete', 'insert', 'shift', 'insertRow', 'deleteRow', 'code'] as const)) {
        case 'place': cells = placeKind(cells, at, pick(KINDS)); break;
        case 'link': cells = toggleLink(cells, at); break;
        case 'delete': cells = deleteSelection(cells, [at]); break;
        case 'insert': cells = insertCell(cells, at, COLS) ?? cells; break;
        case 'shift': cells = deleteCellShift(cells, at, COLS); break;
        case 'insertRow': if (gridExtent(cells, COLS).rows < 10) cells = insertRow(cells, at.row); break;
        case 'deleteRow': cells = deleteRow(cells, at.row); break;
        case 'code': cells = setCell(cells, at, { code: pick(['MOV D0 D1', 'TON T0 100', 'ADD D0 D1 D2', 'JMP L1', 'M0']) }); break;
      }
      // An edit's list is compared with the one it started from by the rows it wrote: the same answer as field by field.
      expect(sameCellList(cells, before)).toBe(fields(cells) === fields(before));
      const grid = rowGrid(cells);
      const extent = gridExtent(cells, COLS);
      expect(grid.extent(COLS)).toEqual(extent);
      const whole = computeFootprints(cells, extent.cols);
      const fps = grid.footprints(COLS);
      expect(fps.boxesIn(0, extent.rows)).toEqual([...whole.boxes.values()]);
      for (let r = 0; r <= extent.rows; r++) {
        for (let c = 0; c < extent.cols; c++) {
          expect(fps.box(r, c)).toEqual(whole.boxes.get(posKey(r, c)));
          expect(fps.coveredBy(r, c)).toBe(whole.coveredBy(r, c));
        }
      }
    }
  });
});

describe('an edit of a row grid', () => {
  it.each([1, 2, 3])('seed %i: the records the same edit of the list gives, with every row it did not write shared', (seed) => {
    const random = rng(seed);
    const pick = <T,>(xs: readonly T[]) => xs[Math.floor(random() * xs.length)];
    let cells: LadderCell[] = [];
    let grid = rowGrid([]);
    for (let step = 0; step < 300; step++) {
      const at = { row: 1 + Math.floor(random() * 5), col: Math.floor(random() * COLS) };
      const op = pick(['place', 'place', 'link', 'link', 'delete', 'insert', 'shift', 'insertRow', 'deleteRow', 'code'] as const);
      const kind = pick(KINDS);
      const code = pick(['MOV D0 D1', 'TON T0 100', 'JMP L1', 'M0']);
      const rows = gridExtent(cells, COLS).rows;
      const apply = (list: CellList): CellList => {
        switch (op) {
          case 'place': return placeKind(list, at, kind);
          case 'link': return toggleLink(list, at);
          case 'delete': return deleteSelection(list, [at]);
          case 'insert': return insertCell(list, at, COLS) ?? list;
          case 'shift': return deleteCellShift(list, at, COLS);
          case 'insertRow': return rows < 10 ? insertRow(list, at.row) : list;
          case 'deleteRow': return deleteRow(list, at.row);
          case 'code': return setCell(list, at, { code });
        }
      };
      const before = grid;
      cells = apply(cells) as LadderCell[];
      const next = apply(grid);
      expect(next).toBeInstanceOf(RowGrid);
      grid = next as RowGrid;
      expect(grid.count).toBe(cells.length);
      expect(grid.cells).toEqual(cells);
      expect(grid.rows.flatMap((r) => r.cells)).toEqual(cells);
      for (const r of grid.rows) {
        const old = before.rowAt(r.row);
        if (old && old.cells.length === r.cells.length && old.cells.every((c, j) => c === r.cells[j])) expect(r).toBe(old);
      }
    }
  });

  it('of hundreds of rows: rows written, added and removed anywhere keep it in row order, as the list of the same records', () => {
    const random = rng(7);
    let grid = rowGrid([]);
    const model = new Map<string, LadderCell>();
    for (let step = 1; step <= 4000; step++) {
      const row = 1 + Math.floor(random() * 700);
      const col = Math.floor(random() * 3);
      const written = random() < 0.35 ? null : cell(row, col, random() < 0.1 ? 'None' : 'LineH', { code: `M${step}` });
      const before = grid;
      grid = grid.withChanges(new Map([[row, new Map([[col, written]])]]));
      if (written) model.set(posKey(row, col), written);
      else model.delete(posKey(row, col));
      for (const other of [row - 1, row + 1, 1 + Math.floor(random() * 700)]) if (other !== row) expect(grid.rowAt(other)).toBe(before.rowAt(other));
      expect(grid.rowAt(row)?.cells.find((c) => c.col === col)).toBe(written ?? undefined);
      if (step % 200 === 0) {
        const list = sortCells([...model.values()]);
        expect(grid.count).toBe(list.length);
        expect(grid.rowCount).toBe(new Set(list.map((c) => c.row)).size);
        expect(grid.rows.flatMap((r) => r.cells)).toEqual(list);
        expect(grid.cells).toEqual(list);
        expect(grid.extent(12)).toEqual(gridExtent(list, 12));
      }
    }
    // Every row removed, chunk after chunk emptied, then one written again.
    const left = [...new Set([...model.values()].map((c) => c.row))].sort((a, b) => (a * 7919) % 701 - (b * 7919) % 701);
    for (const row of left) grid = grid.withChanges(new Map([[row, new Map([0, 1, 2].map((c) => [c, null]))]]));
    expect([grid.count, grid.rowCount, grid.cells.length, grid.rowAt(left[0])]).toEqual([0, 0, 0, undefined]);
    grid = grid.withChanges(new Map([[5, new Map([[1, cell(5, 1, 'LineH')]])]]));
    expect(grid.cells).toEqual([cell(5, 1, 'LineH')]);
  });

  it('is saved as the list it stands for: a ladder record of it spreads, compares and writes as one with the list', () => {
    const list = [cell(1, 0, 'ContactA', { code: 'P0' }), cell(1, 3, 'OutCoil', { code: 'M0' }), cell(2, 1, 'LineH')];
    const grid = setCell(rowGrid(list), { row: 2, col: 0 }, { type: 'ContactB', code: 'M1' });
    const ladder = ladderWithGrid({ name: 'pump', cells: list }, grid);
    const plain = { name: 'pump', cells: [list[0], list[1], cell(2, 0, 'ContactB', { code: 'M1' }), list[2]] };
    expect(ladderGrid(ladder)).toBe(grid);
    expect(JSON.stringify(ladder)).toBe(JSON.stringify(plain));
    expect({ ...ladder }).toEqual(plain);
    expect(ladder).toEqual(plain);
    expect(rowGrid(ladder.cells)).toBe(grid);
    expect(ladderGrid({ ...ladder, name: 'valve' })).toBe(grid);
  });
});

describe('the project store with the row grid', () => {
  const file: LadderCell[] = [
    cell(2, 0, 'ContactA', { code: 'P1' }), cell(1, 0, 'ContactA', { code: 'P0', link_to_below: true }), cell(1, 5, 'OutCoil', { code: 'M0' }),
  ];
  const project = (): Project => ({
    project: { name: 'p', format_version: 2, created: '', modified: '' },
    board: { target: 'velka-orion' },
    memory: {},
    monitoring: { enabled: false },
    code: [{ name: 'main', language: 'ino', content: '' }],
    ladders: [{ name: 'ladderLoop', cells: file }],
  } as unknown as Project);
  beforeEach(() => {
    const p = project();
    useProjectStore.setState({ vk2: { project: p }, savedVk2: { project: p } });
    useLadderHistoryStore.getState().clear();
  });

  it('sends the opened list as it came until an edit, then the edited list in grid order; undo gives back the opened list', () => {
    const wire = () => JSON.parse(JSON.stringify(useProjectStore.getState().vk2.project)).ladders[0].cells;
    rowGrid(useProjectStore.getState().vk2.project.ladders[0].cells);
    expect(wire()).toEqual(file);
    useLadderHistoryStore.getState().pushHistory();
    ladderActions.setLadderCell(0, { row: 2, col: 5 }, { type: 'OutCoil', code: 'M1' });
    expect(wire()).toEqual([file[1], file[2], file[0], cell(2, 5, 'OutCoil', { code: 'M1' })]);
    useLadderHistoryStore.getState().undo();
    expect(useProjectStore.getState().vk2.project.ladders[0].cells).toBe(file);
    expect(wire()).toEqual(file);
  });
});

// The editing operations of the ladder grid: pure functions from a cell
// list to a new cell list, or from a row grid to a new row grid (which
// shares every row the edit leaves alone and puts no list together). A
// refused edit answers what it was given.
import type { CellKind, LadderCell } from '../project/types';
import { isContactLike, isEmptyCell, isOutput, posKey, RowGrid, rowGrid, type Coords } from './grid';

/** A ladder's cells: a list as stored, or its row grid. */
export type CellList = readonly LadderCell[] | RowGrid;
/** What an edit of `T` answers: a list for a list, a grid for a grid. */
export type Edited<T extends CellList> = T extends RowGrid ? RowGrid : LadderCell[];

const gridOf = (cells: CellList): RowGrid => (cells instanceof RowGrid ? cells : rowGrid(cells));
const unchanged = <T extends CellList>(cells: T) => cells as unknown as Edited<T>;
/** A whole new list in grid order as the answer for `source`. */
const fromList = <T extends CellList>(source: T, list: LadderCell[]) =>
  (source instanceof RowGrid ? rowGrid(list, source) : list) as Edited<T>;

/**
 * A grid being edited: the grid it started from and the positions written
 * since, by row. Reads and writes touch only the positions an operation looks
 * at, and the result shares every row the edit left alone.
 */
class Work<T extends CellList> {
  readonly grid: RowGrid;
  private readonly changes = new Map<number, Map<number, LadderCell | null>>();
  constructor(private readonly source: T) {
    this.grid = gridOf(source);
  }
  get(row: number, col: number): LadderCell | undefined {
    const changed = this.changes.get(row);
    if (changed?.has(col)) return changed.get(col) ?? undefined;
    return this.grid.get(row, col);
  }
  link(row: number, col: number): boolean {
    return this.get(row, col)?.link_to_below === true;
  }
  empty(row: number, col: number): boolean {
    return isEmptyCell(this.get(row, col));
  }
  private write(row: number, col: number, cell: LadderCell | null): void {
    let changed = this.changes.get(row);
    if (!changed) this.changes.set(row, (changed = new Map()));
    changed.set(col, cell);
  }
  put(cell: LadderCell): void {
    this.write(cell.row, cell.col, cell);
  }
  remove(row: number, col: number): void {
    this.write(row, col, null);
  }
  /** The rows written to. */
  written(): number[] {
    return [...this.changes.keys()];
  }
  /** Writes a cell at a new position, dropping an empty record instead. */
  place(cell: LadderCell, row: number, col: number): void {
    if (isEmptyCell(cell)) this.remove(row, col);
    else this.put({ ...cell, row, col });
  }
  /** The cells in row and column order (a list, or a grid for a grid); what it started from when nothing was written. */
  list(): Edited<T> {
    if (this.changes.size === 0) return unchanged(this.source);
    const next = this.grid.withChanges(this.changes);
    return (this.source instanceof RowGrid ? next : next.cells) as Edited<T>;
  }
}

function withLink(cell: LadderCell, link: boolean): LadderCell {
  const next = { ...cell };
  if (link) next.link_to_below = true;
  else delete next.link_to_below;
  return next;
}

function patchCell(cell: LadderCell | undefined, row: number, col: number, patch: Partial<LadderCell>): LadderCell | null {
  const base: LadderCell = cell ?? { row, col, type: 'None' };
  const next: LadderCell = { ...base, ...patch, row, col };
  for (const k of ['code', 'pending', 'link_to_below'] as const) if (k in patch && patch[k] === undefined) delete next[k];
  if (!cell && isEmptyCell(next)) return null;
  return next;
}

/** setLadderCell: a new record unless it would be empty; given fields replace the old ones. */
export function setCell<T extends CellList>(cells: T, at: Coords, patch: Partial<Pick<LadderCell, 'type' | 'code' | 'pending' | 'link_to_below'>>): Edited<T> {
  const w = new Work(cells);
  const next = patchCell(w.get(at.row, at.col), at.row, at.col, patch);
  if (!next) return unchanged(cells);
  w.put(next);
  return w.list();
}

/** setLadderCellResolved: code, and pending when given (else removed); kind and link stay. */
export function setCellResolved<T extends CellList>(cells: T, at: Coords, resolved: { code: string; pending?: string }): Edited<T> {
  return setCell(cells, at, { code: resolved.code, pending: resolved.pending });
}

export function clearCells<T extends CellList>(cells: T, list: readonly Coords[]): Edited<T> {
  const w = new Work(cells);
  let changed = false;
  for (const at of list) {
    const c = w.get(at.row, at.col);
    if (c && !isEmptyCell(c)) {
      w.put({ row: at.row, col: at.col, type: 'None' });
      changed = true;
    }
  }
  return changed ? w.list() : unchanged(cells);
}

export function putCells<T extends CellList>(cells: T, put: readonly LadderCell[]): Edited<T> {
  const w = new Work(cells);
  for (const c of put) w.put(c);
  return w.list();
}

/**
 * Places a kind at (r, c) with the wire fill: empty positions to its left
 * become horizontal wires, back to the first column under a link from the
 * row above. The placed cell keeps its code, pending name and link.
 */
export function placeKind<T extends CellList>(cells: T, at: Coords, kind: CellKind): Edited<T> {
  const w = new Work(cells);
  const { row: r, col: c } = at;
  for (let i = c - 1; i >= 0; i--) {
    if (w.link(r - 1, i)) break;
    if (w.empty(r, i)) w.put({ row: r, col: i, type: 'LineH' });
  }
  const here = w.get(r, c);
  let next: LadderCell = here ? { ...here, type: kind } : { row: r, col: c, type: kind };
  if (kind === 'Func' && next.link_to_below) next = withLink(next, false);
  w.put(next);
  return w.list();
}

/** Toggles the vertical link on the right edge of a cell; refused on a box function. */
export function toggleLink<T extends CellList>(cells: T, at: Coords): Edited<T> {
  const w = new Work(cells);
  const here = w.get(at.row, at.col);
  if (here?.type === 'Func') return unchanged(cells);
  const next = withLink(here ?? { row: at.row, col: at.col, type: 'None' }, !(here?.link_to_below === true));
  w.put(next);
  return w.list();
}

/** The Delete key: several cells are cleared; one cell loses its link first, then its content. */
export function deleteSelection<T extends CellList>(cells: T, selected: readonly Coords[]): Edited<T> {
  if (selected.length !== 1) return clearCells(cells, selected);
  const at = selected[0];
  const here = gridOf(cells).get(at.row, at.col);
  if (here?.link_to_below) return setCell(cells, at, { link_to_below: undefined });
  return clearCells(cells, selected);
}

// ------------------------------------------------------------- insert cell

const isFreeSlot = (cell: LadderCell | undefined) =>
  isEmptyCell(cell) || (cell!.type === 'LineH' && !cell!.code) || (cell!.type === 'None' && !cell!.code && !cell!.link_to_below);

function signature(cells: readonly LadderCell[] = []): string {
  return cells
    .filter((c) => !isEmptyCell(c))
    .map((c) => `${c.row}:${c.col}:${c.type}:${c.code ?? ''}:${c.link_to_below === true}`)
    .sort()
    .join('|');
}

interface Shift {
  start: number;
  searchFrom: number;
}

/**
 * Insert cell: shifts the cells from (r, c) up to the first free slot one
 * column to the right, moving rows joined by vertical links along. Answers
 * null when nothing can change.
 */
export function insertCell<T extends CellList>(cells: T, at: Coords, designCols: number): Edited<T> | null {
  const L = designCols - 1;
  const { row: r, col: c } = at;
  if (c < 0 || c > L - 1) return null;
  const w = new Work(cells);
  const selected = w.get(r, c);
  if (isContactLike(selected?.type) && w.empty(r, c + 1) && !w.link(r - 1, c)) return null;
  const freeFrom = (row: number, from: number): number | null => {
    for (let k = from; k <= L; k++) if (isFreeSlot(w.get(row, k))) return k;
    return null;
  };
  const plainHere = isEmptyCell(selected) || (selected!.type === 'None' && !selected!.code && !selected!.link_to_below);
  const shifts = new Map<number, Shift>([[r, { start: c, searchFrom: plainHere ? c : c + 1 }]]);
  const links: { upper: number; col: number }[] = [];
  for (const row of w.grid.rows) for (const cell of row.cells) if (cell.link_to_below) links.push({ upper: cell.row, col: cell.col });
  const moves = (row: number, k: number): boolean | null => {
    const s = shifts.get(row);
    if (!s) return false;
    const f = freeFrom(row, s.searchFrom);
    if (f === null) return null;
    return s.start <= k && f > k;
  };
  for (let pass = 0; pass < 1000; pass++) {
    let changed = false;
    for (const { upper, col } of links) {
      const a = moves(upper, col);
      const b = moves(upper + 1, col);
      if (a === null || b === null) return null;
      if (a === b) continue;
      const other = a ? upper + 1 : upper;
      const s = shifts.get(other);
      shifts.set(other, { start: Math.min(s?.start ?? col, col), searchFrom: Math.max(s?.searchFrom ?? 0, col + 1) });
      changed = true;
    }
    if (!changed) break;
  }
  const plan: { row: number; start: number; free: number }[] = [];
  for (const [row, s] of shifts) {
    const f = freeFrom(row, s.searchFrom);
    if (f === null) return null;
    plan.push({ row, start: s.start, free: f });
  }
  let moved = false;
  let takenOver = false;
  const original = new Work(cells);
  for (const { row, start, free } of plan) {
    if (free <= start) continue;
    const freeCell = original.get(row, free);
    const carry = freeCell?.type === 'LineH' && freeCell.link_to_below === true;
    for (let k = start; k <= free; k++) w.remove(row, k);
    for (let k = start; k < free; k++) {
      const cell = original.get(row, k);
      if (!cell || isEmptyCell(cell)) continue;
      moved = true;
      const intoFree = k === free - 1;
      if (intoFree && carry) takenOver = true;
      w.put({ ...(intoFree && carry ? withLink(cell, true) : cell), row, col: k + 1 });
    }
    if (carry && w.empty(row, free)) w.put(freeCell!);
    const startCell = original.get(row, start);
    if (startCell && startCell.type !== 'None') w.put({ row, col: start, type: 'LineH' });
  }
  if (isContactLike(selected?.type)) {
    for (const { row, start, free } of plan) {
      const atC = original.get(row, c);
      if (start !== c || free <= c || !isContactLike(atC?.type)) continue;
      w.put(withLink({ ...atC!, row, col: c }, false));
      w.put(withLink({ row, col: c + 1, type: 'LineH' }, atC!.link_to_below === true));
    }
  }
  if (!moved && !takenOver) return null;
  // Nothing to see changed: every written row holds what it held (records of other rows are the same objects).
  const out = w.list();
  const after = gridOf(out);
  return w.written().some((row) => signature(w.grid.rowAt(row)?.cells) !== signature(after.rowAt(row)?.cells)) ? out : null;
}

// ------------------------------------------------------ delete with shift

/**
 * Chain shift: the region joined to (r0, k0) by vertical links moves one
 * column left into the room found left of it in each of its rows. In the
 * anchor row the cell at k0 is dropped and its link passes to its left
 * neighbour. Answers null when some row has no room.
 */
function chainShift<T extends CellList>(cells: T, r0: number, k0: number, anchorRow: number | null): Edited<T> | null {
  const w = new Work(cells);
  const region = new Map<number, Set<number>>();
  const seen = new Set<string>();
  const queue: Coords[] = [{ row: r0, col: k0 }];
  while (queue.length > 0) {
    const p = queue.shift()!;
    const key = posKey(p.row, p.col);
    if (seen.has(key) || p.row < 0 || p.col < 0) continue;
    seen.add(key);
    if (!region.has(p.row)) region.set(p.row, new Set());
    region.get(p.row)!.add(p.col);
    if (w.link(p.row, p.col)) queue.push({ row: p.row + 1, col: p.col });
    if (w.link(p.row - 1, p.col)) queue.push({ row: p.row - 1, col: p.col });
    if (p.row !== anchorRow && w.link(p.row, p.col - 1)) queue.push({ row: p.row, col: p.col - 1 });
  }
  const original = new Work(cells);
  for (const row of [...region.keys()].sort((a, b) => a - b)) {
    const cols = [...region.get(row)!];
    const m = Math.min(...cols);
    const M = Math.max(...cols);
    if (row === anchorRow) {
      if (k0 === 0) return null;
      const left = original.get(row, k0 - 1);
      const link = original.link(row, k0);
      if (left && (left.type === 'LineH' || isContactLike(left.type))) w.put(withLink(left, link || left.link_to_below === true));
      else if (isEmptyCell(left) || (left!.type === 'None' && !left!.code)) w.put({ row, col: k0 - 1, type: 'None', ...(link ? { link_to_below: true } : {}) });
      else return null;
      w.remove(row, k0);
      for (let k = k0 + 1; k <= M; k++) {
        const cell = original.get(row, k);
        w.remove(row, k);
        if (cell) w.place(cell, row, k - 1);
      }
    } else {
      const mContact = isContactLike(original.get(row, m)?.type);
      let room: number | null = null;
      for (let j = m - 1; j >= 0; j--) {
        const cell = original.get(row, j);
        if (isEmptyCell(cell) || ((cell!.type === 'LineH' || (cell!.type === 'None' && !cell!.code)) && !cell!.link_to_below)) {
          room = j;
          break;
        }
        if (isContactLike(cell!.type) && mContact) continue;
        return null;
      }
      if (room === null) return null;
      w.remove(row, room);
      for (let k = room + 1; k <= M; k++) {
        const cell = original.get(row, k);
        w.remove(row, k);
        if (cell) w.place(cell, row, k - 1);
      }
    }
    const rightUsed = (original.grid.rowAt(row)?.cells ?? []).some((c) => c.col > M && (isOutput(c.type) || isContactLike(c.type)));
    if (rightUsed && w.empty(row, M)) w.put({ row, col: M, type: 'LineH' });
  }
  return w.list();
}

/** Row shift with single links: the cells right of (r, c) move one column left. */
function rowShiftSingleLinks<T extends CellList>(cells: T, r: number, c: number): Edited<T> | null {
  const w = new Work(cells);
  const original = new Work(cells);
  const idx = w.grid;
  const walked: number[] = [];
  const singles: number[] = [];
  let chainCol: number | null = null;
  for (let k = c + 1; ; k++) {
    const cell = original.get(r, k);
    if (!cell || isEmptyCell(cell) || isOutput(cell.type)) break;
    walked.push(k);
    if (cell.link_to_below) {
      if (idx.singleLink(r, k)) singles.push(k);
      else {
        chainCol = k;
        break;
      }
    }
  }
  w.remove(r, c);
  for (const k of walked) w.remove(r, k);
  for (const k of walked) {
    const cell = original.get(r, k)!;
    w.put({ ...(k === chainCol ? withLink(cell, false) : cell), row: r, col: k - 1 });
  }
  if (chainCol !== null) w.put({ row: r, col: chainCol, type: 'LineH', link_to_below: true });
  // The rung stays closed: the position the last walked cell left, before an output, becomes a wire.
  const last = walked.length > 0 ? walked[walked.length - 1] : c;
  if (chainCol === null && isOutput(original.get(r, last + 1)?.type) && w.empty(r, last)) w.put({ row: r, col: last, type: 'LineH' });
  for (const k of singles) {
    const below = original.get(r + 1, k);
    if (!below || isEmptyCell(below)) continue;
    if (!w.empty(r + 1, k - 1)) return null;
    w.remove(r + 1, k);
    w.put({ ...below, row: r + 1, col: k - 1 });
  }
  return w.list();
}

/** Delete cell with shift; answers the list unchanged when the edit is refused. */
export function deleteCellShift<T extends CellList>(cells: T, at: Coords, designCols: number): Edited<T> {
  const L = designCols - 1;
  const { row: r, col: c } = at;
  const same = unchanged(cells);
  if (c < 0 || c > L) return same;
  const idx = gridOf(cells);
  const outputAtEnd = isOutput(idx.get(r, L)?.type);
  if (outputAtEnd && c === L) return same;
  const E = outputAtEnd ? L - 1 : L;
  const here = idx.get(r, c);
  if (isContactLike(here?.type)) {
    const ownSingle = idx.singleLink(r, c) && isContactLike(idx.get(r + 1, c)?.type);
    const aboveSingle = idx.singleLink(r - 1, c) && isContactLike(idx.get(r - 1, c)?.type);
    if (ownSingle || aboveSingle) return setCell(cells, at, { type: 'LineH', code: undefined, pending: undefined });
  }
  if (here?.link_to_below) {
    const shifted = chainShift(cells, r, c, r);
    if (shifted) return shifted;
    return putCells(cells, [{ row: r, col: c, type: 'None', link_to_below: true }]);
  }
  if (!idx.link(r - 1, c) && idx.singleLink(r, c + 1)) {
    // A cell below a moved link that has no free position to its left refuses the edit.
    return rowShiftSingleLinks(cells, r, c) ?? same;
  }
  let F: number | null = idx.link(r - 1, c) ? c : null;
  for (let k = c + 1; F === null && k <= E; k++) if (idx.link(r, k) || idx.link(r - 1, k)) F = k;
  if (F !== null) {
    const base: CellList = isContactLike(here?.type) ? putCells(cells, [{ row: r, col: c, type: 'LineH' }]) : cells;
    const shifted = chainShift(base, r, F, null);
    if (shifted) return shifted as Edited<T>;
  }
  const w = new Work(cells);
  w.remove(r, c);
  for (let k = c + 1; k <= E; k++) {
    const cell = idx.get(r, k);
    w.remove(r, k);
    if (cell) w.place(cell, r, k - 1);
  }
  if (outputAtEnd && w.empty(r, E)) w.put({ row: r, col: E, type: 'LineH' });
  return w.list();
}

// ----------------------------------------------------------------- rows
// Every row below the one inserted or deleted moves: its records are new.

export function insertRow<T extends CellList>(cells: T, r: number): Edited<T> {
  if (r < 1) return unchanged(cells);
  const out: LadderCell[] = [];
  let placed = false;
  const links = (above: readonly LadderCell[]) => {
    for (const c of above) if (c.row === r - 1 && c.link_to_below) out.push({ row: r, col: c.col, type: 'None', link_to_below: true });
  };
  const rows = gridOf(cells).rows;
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    if (row.row >= r && !placed) {
      if (rows[i - 1]?.row === r - 1) links(rows[i - 1].cells);
      placed = true;
    }
    if (row.row < r) out.push(...row.cells);
    else for (const c of row.cells) out.push({ ...c, row: c.row + 1 });
  }
  if (!placed && rows[rows.length - 1]?.row === r - 1) links(rows[rows.length - 1].cells);
  return fromList(cells, out);
}

export function deleteRow<T extends CellList>(cells: T, r: number): Edited<T> {
  if (r < 1) return unchanged(cells);
  const idx = gridOf(cells);
  const out: LadderCell[] = [];
  for (const row of idx.rows) {
    if (row.row === r) continue;
    for (const c of row.cells) {
      if (c.row === r - 1 && c.link_to_below && !idx.link(r, c.col)) out.push(withLink(c, false));
      else out.push(c.row > r ? { ...c, row: c.row - 1 } : c);
    }
  }
  return fromList(cells, out);
}

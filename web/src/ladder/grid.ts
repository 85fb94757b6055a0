// The ladder grid as the editor keeps it: cell records sorted by row and
// column, one per position, grouped by row (the row grid, which an edit
// replaces one row at a time); the grid's extent; and the footprint of
// box-function cells that spread over neighbouring columns, kept per row.
// An edit costs what it changes: the grid it makes shares every row it left
// alone, and the ladder's flat cell list is made from the rows only when
// something reads it.
import type { CellKind, Ladder, LadderCell } from '../project/types';
import { parseBoxText, labelSet } from './boxfn';

export const CELL_KINDS: readonly CellKind[] = [
  'None', 'LineH', 'LineV', 'ContactA', 'ContactB', 'RisingEdge', 'FallingEdge',
  'OutCoil', 'SetCoil', 'ResetCoil', 'Reverse', 'Func',
];

const CONTACT_LIKE = new Set<CellKind>(['ContactA', 'ContactB', 'RisingEdge', 'FallingEdge', 'Reverse']);
const OUTPUTS = new Set<CellKind>(['OutCoil', 'SetCoil', 'ResetCoil', 'Func']);
const CONTACT_OR_COIL = new Set<CellKind>(['ContactA', 'ContactB', 'RisingEdge', 'FallingEdge', 'OutCoil', 'SetCoil', 'ResetCoil']);

export const isContactLike = (k: CellKind | undefined) => k !== undefined && CONTACT_LIKE.has(k);
export const isOutput = (k: CellKind | undefined) => k !== undefined && OUTPUTS.has(k);
export const isContactOrCoil = (k: CellKind | undefined) => k !== undefined && CONTACT_OR_COIL.has(k);

export interface Coords {
  row: number;
  col: number;
}

export const posKey = (row: number, col: number) => `${row}:${col}`;
export const linkKey = (row: number, col: number) => `${row}:${col}:v`;

export function parseKey(key: string): Coords {
  const [r, c] = key.split(':');
  return { row: Number(r), col: Number(c) };
}

export function isEmptyCell(cell: LadderCell | undefined): boolean {
  return !cell || (cell.type === 'None' && !cell.code && cell.pending === undefined && cell.link_to_below !== true);
}

export function compareCells(a: Coords, b: Coords): number {
  return a.row - b.row || a.col - b.col;
}

export function sortCells(cells: LadderCell[]): LadderCell[] {
  return cells.slice().sort(compareCells);
}

/** A number for a position, for fast look-ups inside the grid code. */
export const cellNumber = (row: number, col: number) => row * 65536 + col;

function isSorted(cells: readonly LadderCell[]): boolean {
  for (let i = 1; i < cells.length; i++) if (compareCells(cells[i - 1], cells[i]) >= 0) return false;
  return true;
}

/** Binary search of a position in a list sorted by row, then column. */
export function findSorted(cells: readonly LadderCell[], row: number, col: number): LadderCell | undefined {
  let lo = 0;
  let hi = cells.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const c = cells[mid];
    const d = c.row - row || c.col - col;
    if (d === 0) return c;
    if (d < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  return undefined;
}

/** The questions the editor asks of a position, over any way of finding its cell. */
export abstract class PositionQueries {
  abstract get(row: number, col: number): LadderCell | undefined;
  /** A vertical link on this position (any kind). */
  link(row: number, col: number): boolean {
    return this.get(row, col)?.link_to_below === true;
  }
  /** A vertical link that is drawn: Func cells never carry one. */
  wireLink(row: number, col: number): boolean {
    const c = this.get(row, col);
    return c !== undefined && c.link_to_below === true && c.type !== 'Func';
  }
  empty(row: number, col: number): boolean {
    return isEmptyCell(this.get(row, col));
  }
  singleLink(row: number, col: number): boolean {
    return this.link(row, col) && !this.link(row - 1, col) && !this.link(row + 1, col);
  }
}

/**
 * A position-indexed view of a cell list: a binary search over the list
 * when it is in grid order (as the editor keeps it), else a map.
 */
export class CellIndex extends PositionQueries {
  private readonly map: Map<number, LadderCell> | null;
  constructor(private readonly cells: readonly LadderCell[]) {
    super();
    if (isSorted(cells)) this.map = null;
    else {
      this.map = new Map();
      for (const c of cells) this.map.set(cellNumber(c.row, c.col), c);
    }
  }
  get(row: number, col: number): LadderCell | undefined {
    return this.map ? this.map.get(cellNumber(row, col)) : findSorted(this.cells, row, col);
  }
}

export interface Extent {
  /** The top row shown: 0 when a ladder stores cells in row 0, else 1. */
  first: number;
  /** The last row shown. */
  rows: number;
  cols: number;
}

export function gridExtent(cells: readonly LadderCell[], designCols: number): Extent {
  let maxRow = 0;
  let maxCol = -1;
  let first = 1;
  for (const c of cells) {
    if (isEmptyCell(c)) continue;
    if (c.row === 0) first = 0;
    if (c.row > maxRow) maxRow = c.row;
    if (c.col > maxCol) maxCol = c.col;
  }
  return { first, rows: Math.max(8, maxRow + 1), cols: Math.max(designCols, maxCol + 1) };
}

export interface Footprint {
  row: number;
  anchor: number;
  first: number;
  span: number;
  slots: number;
  compressed: boolean;
  freeForm: boolean;
}

/** The boxes of a grid, looked up by position. */
export interface Footprints {
  /** The box anchored at this position. */
  box(row: number, col: number): Footprint | undefined;
  /** The anchor column of the box that covers this position, for every covered position other than the anchor's. */
  coveredBy(row: number, col: number): number | undefined;
  /** The boxes of rows `top` to `bottom`. */
  boxesIn(top: number, bottom: number): Footprint[];
}

/** The boxes of one row, and the covered columns to their anchors. */
export interface RowBoxes {
  boxes: readonly Footprint[];
  covered: ReadonlyMap<number, number>;
}

const NO_BOXES: RowBoxes = { boxes: [], covered: new Map() };

/** The boxes of the "Func" cells of one row; `index` answers for the row and the row above. */
function rowBoxes(rowCells: readonly LadderCell[], index: PositionQueries, cols: number, labels: ReadonlySet<string>): RowBoxes {
  let out: { boxes: Footprint[]; covered: Map<number, number> } | null = null;
  for (const cell of rowCells) {
    if (cell.type !== 'Func') continue;
    const { row: r, col: c } = cell;
    const parse = parseBoxText(cell.code ?? '', labels as Set<string>);
    const slots = Math.max(1, parse.slots.length);
    let right = 0;
    while (right < slots - 1) {
      const k = c + right + 1;
      if (k >= cols || !index.empty(r, k)) break;
      if (index.wireLink(r, k - 1) || index.wireLink(r - 1, k - 1)) break;
      right++;
    }
    let left = 0;
    while (left < slots - 1 - right) {
      const k = c - left - 1;
      if (k < 0) break;
      const there = index.get(r, k);
      if (!there || there.type !== 'LineH') break;
      if (index.wireLink(r, k) || index.wireLink(r - 1, k)) break;
      left++;
    }
    const span = 1 + right + left;
    const fp: Footprint = {
      row: r, anchor: c, first: c - left, span, slots, compressed: span < slots, freeForm: parse.kind === 'assign',
    };
    out ??= { boxes: [], covered: new Map() };
    out.boxes.push(fp);
    for (let k = fp.first; k < fp.first + span; k++) if (k !== c) out.covered.set(k, c);
  }
  return out ?? NO_BOXES;
}

/** Footprints of a whole cell list, computed at once. */
export class FootprintMap implements Footprints {
  /** By the anchor's position key. */
  readonly boxes = new Map<string, Footprint>();
  /** Every covered position key other than the anchor's, to its anchor's key. */
  readonly covered = new Map<string, string>();
  box(row: number, col: number): Footprint | undefined {
    return this.boxes.get(posKey(row, col));
  }
  coveredBy(row: number, col: number): number | undefined {
    const key = this.covered.get(posKey(row, col));
    return key === undefined ? undefined : parseKey(key).col;
  }
  boxesIn(top: number, bottom: number): Footprint[] {
    return [...this.boxes.values()].filter((fp) => fp.row >= top && fp.row <= bottom);
  }
}

export function computeFootprints(cells: readonly LadderCell[], cols: number, index = new CellIndex(cells)): FootprintMap {
  const out = new FootprintMap();
  const labels = labelSet(cells);
  for (const cell of cells) {
    if (cell.type !== 'Func') continue;
    for (const fp of rowBoxes([cell], index, cols, labels).boxes) {
      const anchorKey = posKey(fp.row, fp.anchor);
      out.boxes.set(anchorKey, fp);
      for (let k = fp.first; k < fp.first + fp.span; k++) if (k !== fp.anchor) out.covered.set(posKey(fp.row, k), anchorKey);
    }
  }
  return out;
}

/** The box anchor a position belongs to, or the position itself. */
export function resolveAnchor(fps: Footprints, at: Coords): Coords {
  const anchor = fps.coveredBy(at.row, at.col);
  return anchor === undefined ? at : { row: at.row, col: anchor };
}

/** Selection keys of a box: its anchor and the covered columns left of it. */
export function coveredKeys(fps: Footprints, at: Coords): string[] {
  const a = resolveAnchor(fps, at);
  const fp = fps.box(a.row, a.col);
  if (!fp) return [posKey(a.row, a.col)];
  const out: string[] = [];
  for (let k = fp.first; k <= fp.anchor; k++) out.push(posKey(fp.row, k));
  return out;
}

/** One row of a grid: its records in column order (at least one). */
export interface GridRow {
  readonly row: number;
  readonly cells: readonly LadderCell[];
  /** Whether it holds a non-empty record. */
  readonly filled: boolean;
  /** The highest column of a non-empty record, -1 when none. */
  readonly maxCol: number;
  /** Whether it holds a box function. */
  readonly boxes: boolean;
  /** The jump labels its box functions name. */
  readonly labels: readonly string[];
}

function makeRow(cells: readonly LadderCell[]): GridRow {
  let filled = false;
  let maxCol = -1;
  for (const c of cells) {
    if (isEmptyCell(c)) continue;
    filled = true;
    if (c.col > maxCol) maxCol = c.col;
  }
  return { row: cells[0].row, cells, filled, maxCol, boxes: cells.some((c) => c.type === 'Func'), labels: [...labelSet(cells)] };
}

function findCol(cells: readonly LadderCell[], col: number): LadderCell | undefined {
  for (const c of cells) if (c.col === col) return c;
  return undefined;
}

const sameList = (a: readonly LadderCell[], b: readonly LadderCell[]) => a.length === b.length && a.every((c, i) => c === b[i]);

/** The first index of `rows` whose row is `row` or later. */
function rowIndex(rows: readonly GridRow[], row: number): number {
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid].row < row) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Rows in row order, in chunks of at most 2 × CHUNK rows: an edit copies the chunks it writes and the short list of chunks, never the whole row list. */
type Chunks = readonly (readonly GridRow[])[];
const CHUNK = 64;

function chunked(rows: readonly GridRow[]): Chunks {
  const out: GridRow[][] = [];
  for (let i = 0; i < rows.length; i += CHUNK) out.push(rows.slice(i, i + CHUNK));
  return out;
}

/** The chunk that holds `row`, or would: the last whose first row is `row` or before it (the first when none is). */
function chunkIndex(chunks: Chunks, row: number): number {
  let lo = 0;
  let hi = chunks.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (chunks[mid][0].row <= row) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The labels of all rows; the previous set while its content stays. */
function gridLabels(rows: readonly GridRow[], previous: ReadonlySet<string> | undefined): ReadonlySet<string> {
  const out = new Set<string>();
  for (const r of rows) for (const l of r.labels) out.add(l);
  if (previous && previous.size === out.size && [...out].every((l) => previous.has(l))) return previous;
  return out;
}

/** Per row: the boxes as last computed, with what they were computed from. */
const rowBoxCache = new WeakMap<GridRow, { above: GridRow | undefined; labels: ReadonlySet<string>; cols: number; boxes: RowBoxes }>();

const sameBoxes = (a: RowBoxes, b: RowBoxes) => a.boxes.length === b.boxes.length && a.boxes.every((fp, i) => {
  const o = b.boxes[i];
  return fp.row === o.row && fp.anchor === o.anchor && fp.first === o.first && fp.span === o.span && fp.slots === o.slots
    && fp.compressed === o.compressed && fp.freeForm === o.freeForm;
});

/** The footprints of a row grid, computed row by row when asked: a row's boxes
 * depend on the row, the links of the row above, the grid's labels and its columns. */
class GridFootprints implements Footprints {
  constructor(private readonly grid: RowGrid, private readonly cols: number) {}
  /** The boxes of one row; the same object while what they depend on stays. */
  row(row: number): RowBoxes {
    const here = this.grid.rowAt(row);
    if (!here) return NO_BOXES;
    const above = this.grid.rowAt(row - 1);
    const labels = this.grid.labels;
    const kept = rowBoxCache.get(here);
    if (kept && kept.above === above && kept.labels === labels && kept.cols === this.cols) return kept.boxes;
    if (!here.boxes) return NO_BOXES;
    const pair = new CellIndex(above ? [...above.cells, ...here.cells] : here.cells);
    let boxes = rowBoxes(here.cells, pair, this.cols, labels);
    if (kept && sameBoxes(kept.boxes, boxes)) boxes = kept.boxes;
    rowBoxCache.set(here, { above, labels, cols: this.cols, boxes });
    return boxes;
  }
  box(row: number, col: number): Footprint | undefined {
    return this.row(row).boxes.find((fp) => fp.anchor === col);
  }
  coveredBy(row: number, col: number): number | undefined {
    return this.row(row).covered.get(col);
  }
  boxesIn(top: number, bottom: number): Footprint[] {
    const out: Footprint[] = [];
    const rows = this.grid.boxRows;
    for (let i = rowIndex(rows, top); i < rows.length && rows[i].row <= bottom; i++) out.push(...this.row(rows[i].row).boxes);
    return out;
  }
}

/**
 * A ladder's cells by row, as the editor keeps them: the rows that hold
 * records, in row order. `cells` is the ladder's list as the project stores
 * it; an edit makes a new grid that shares every row it leaves alone, so the
 * footprints and the drawing of those rows stay as they are, and its list is
 * put together from the rows the first time it is read.
 */
export class RowGrid extends PositionQueries {
  private flatRows: readonly GridRow[] | null = null;
  private shape: { designCols: number; extent: Extent; fps: GridFootprints } | null = null;
  /** What the extent is made of, whatever the design's columns: kept from the grid an edit started from where it can be. */
  private statsMade: GridStats | null = null;
  /** The grid an edit made this one from, and the rows it wrote (the others are that grid's own). */
  private derived: { from: RowGrid; rows: readonly number[] } | null = null;
  constructor(
    private readonly chunks: Chunks,
    /** The list as stored; null for a grid an edit made, whose list is its rows' records one after another. */
    private list: readonly LadderCell[] | null,
    /** Whether `cells` is in row and column order with one record per position. */
    readonly inOrder: boolean,
    readonly labels: ReadonlySet<string>,
    /** The rows that hold a box function, in row order. */
    readonly boxRows: readonly GridRow[],
    /** The number of records. */
    readonly count: number,
    /** The number of rows that hold records. */
    readonly rowCount: number,
  ) {
    super();
    if (list) grids.set(list, this);
  }
  /** The rows that hold records, in row order: put together on the first read, then kept. */
  get rows(): readonly GridRow[] {
    this.flatRows ??= this.chunks.length === 1 ? this.chunks[0] : this.chunks.flat();
    return this.flatRows;
  }
  /** The records in the project's order: made from the rows on the first read, then kept. */
  get cells(): readonly LadderCell[] {
    if (!this.list) {
      const out = new Array<LadderCell>(this.count);
      let k = 0;
      for (const chunk of this.chunks) for (const r of chunk) for (const c of r.cells) out[k++] = c;
      this.list = out;
      grids.set(out, this);
    }
    return this.list;
  }
  rowAt(row: number): GridRow | undefined {
    const chunk = this.chunks[chunkIndex(this.chunks, row)];
    if (!chunk) return undefined;
    const i = rowIndex(chunk, row);
    return chunk[i]?.row === row ? chunk[i] : undefined;
  }
  /** The last row that holds a non-empty record. */
  private lastFilled(): GridRow | undefined {
    for (let k = this.chunks.length - 1; k >= 0; k--) {
      const chunk = this.chunks[k];
      for (let i = chunk.length - 1; i >= 0; i--) if (chunk[i].filled) return chunk[i];
    }
    return undefined;
  }
  get(row: number, col: number): LadderCell | undefined {
    const r = this.rowAt(row);
    return r ? findCol(r.cells, col) : undefined;
  }
  extent(designCols: number): Extent {
    return this.shapeFor(designCols).extent;
  }
  footprints(designCols: number): Footprints {
    return this.shapeFor(designCols).fps;
  }
  /** The footprints of the boxes within exactly `cols` columns, whatever the extent. */
  footprintsWithin(cols: number): Footprints {
    return new GridFootprints(this, cols);
  }
  /** The boxes of one row, the same object while the row, the links above it and the labels stay. */
  rowBoxes(row: number, designCols: number): RowBoxes {
    return this.shapeFor(designCols).fps.row(row);
  }
  /** The first row shown, the last filled row and the highest filled column. */
  private stats(): GridStats {
    if (!this.statsMade) {
      let maxRow = 0;
      let maxCol = -1;
      let first = 1;
      for (const chunk of this.chunks) for (const r of chunk) {
        if (!r.filled) continue;
        if (r.row === 0) first = 0;
        if (r.row > maxRow) maxRow = r.row;
        if (r.maxCol > maxCol) maxCol = r.maxCol;
      }
      this.statsMade = { first, maxRow, maxCol };
    }
    return this.statsMade;
  }
  private shapeFor(designCols: number) {
    if (!this.shape || this.shape.designCols !== designCols) {
      const { first, maxRow, maxCol } = this.stats();
      const extent = { first, rows: Math.max(8, maxRow + 1), cols: Math.max(designCols, maxCol + 1) };
      // The same extent object as the grid an edit started from while it stays: what follows the extent stays too.
      const was = this.derived?.from.shape;
      const same = was && was.designCols === designCols && was.extent.first === extent.first && was.extent.rows === extent.rows
        && was.extent.cols === extent.cols;
      this.shape = { designCols, extent: same ? was.extent : extent, fps: new GridFootprints(this, extent.cols) };
    }
    return this.shape;
  }
  /**
   * Whether this grid holds the same records as `other` in the same order,
   * when one was made from the other by an edit: only the rows it wrote are
   * compared. Null when neither was made from the other.
   */
  sameAsSource(other: RowGrid): boolean | null {
    const [child, parent] = this.derived?.from === other ? [this, other] : other.derived?.from === this ? [other, this] : [null, null];
    if (!child || !parent) return null;
    if (child.rowCount !== parent.rowCount) return false;
    for (const r of child.derived!.rows) {
      const a = child.rowAt(r);
      const b = parent.rowAt(r);
      if (a === b) continue;
      if (!a || !b || a.cells.length !== b.cells.length || !a.cells.every((c, j) => sameRecord(c, b.cells[j]))) return false;
    }
    return true;
  }
  /** The stats of a grid made from this one with the rows `written` (old and new rows by row), without a look at the others. */
  private statsAfter(grid: RowGrid, written: readonly { old: GridRow | undefined; next: GridRow | undefined }[]): GridStats | null {
    const was = this.statsMade;
    if (!was) return null;
    let maxCol = was.maxCol;
    for (const { old, next } of written) {
      // A row that held the highest column and holds it no more: another row may now hold the highest.
      if (old?.filled && old.maxCol === was.maxCol && !(next?.filled && next.maxCol >= was.maxCol)) return null;
      if (next?.filled && next.maxCol > maxCol) maxCol = next.maxCol;
    }
    const last = grid.lastFilled();
    return { first: grid.rowAt(0)?.filled ? 0 : 1, maxRow: last ? Math.max(0, last.row) : 0, maxCol };
  }
  /**
   * The grid with records written (a cell) or removed (null) at positions,
   * by row and column; rows without a change are shared. Its `cells` is the
   * new list in row and column order, put together when first read.
   */
  withChanges(changes: ReadonlyMap<number, ReadonlyMap<number, LadderCell | null>>): RowGrid {
    const chunks = this.chunks.slice() as GridRow[][];
    // The chunks this edit copied: written in place from then on.
    const own = new Set<GridRow[]>();
    const ownChunk = (k: number) => {
      let chunk = chunks[k];
      if (!own.has(chunk)) own.add((chunk = chunks[k] = chunk.slice()));
      return chunk;
    };
    let count = this.count;
    let rowCount = this.rowCount;
    let labelsTouched = false;
    let boxRows: GridRow[] | null = null;
    const written: { old: GridRow | undefined; next: GridRow | undefined }[] = [];
    const writtenRows: number[] = [];
    // From the last row up: a chunk split or dropped moves only chunks already done.
    for (const row of [...changes.keys()].sort((a, b) => b - a)) {
      const k = chunkIndex(chunks, row);
      const i = chunks[k] ? rowIndex(chunks[k], row) : 0;
      const old = chunks[k]?.[i]?.row === row ? chunks[k][i] : undefined;
      const byCol = new Map<number, LadderCell>();
      if (old) for (const c of old.cells) byCol.set(c.col, c);
      for (const [col, cell] of changes.get(row)!) {
        if (cell) byCol.set(col, cell);
        else byCol.delete(col);
      }
      const list = [...byCol.values()].sort((a, b) => a.col - b.col);
      if (old && sameList(list, old.cells)) continue;
      const next = list.length === 0 ? undefined : makeRow(list);
      if (!next) {
        if (!old) continue;
        const chunk = ownChunk(k);
        chunk.splice(i, 1);
        if (chunk.length === 0) chunks.splice(k, 1);
      } else if (!old) {
        if (chunks.length === 0) {
          const chunk = [next];
          own.add(chunk);
          chunks.push(chunk);
        } else {
          const chunk = ownChunk(k);
          chunk.splice(i, 0, next);
          if (chunk.length > 2 * CHUNK) {
            const halves = [chunk.slice(0, CHUNK), chunk.slice(CHUNK)];
            for (const h of halves) own.add(h);
            chunks.splice(k, 1, ...halves);
          }
        }
      } else ownChunk(k)[i] = next;
      count += list.length - (old ? old.cells.length : 0);
      rowCount += (next ? 1 : 0) - (old ? 1 : 0);
      written.push({ old, next });
      writtenRows.push(row);
      if ((old?.labels.length ?? 0) > 0 || (next?.labels.length ?? 0) > 0) labelsTouched = true;
      if (old?.boxes || next?.boxes) {
        boxRows ??= this.boxRows.slice();
        const b = rowIndex(boxRows, row);
        if (boxRows[b]?.row === row) boxRows.splice(b, 1);
        if (next?.boxes) boxRows.splice(b, 0, next);
      }
    }
    const nextBoxRows = boxRows ?? this.boxRows;
    // Only box functions name labels: the rows that hold them are all there is to look at.
    const labels = labelsTouched ? gridLabels(nextBoxRows, this.labels) : this.labels;
    const grid = new RowGrid(chunks, null, true, labels, nextBoxRows, count, rowCount);
    grid.statsMade = this.statsAfter(grid, written);
    // One step back only: a grid keeps the one it was made from, never a chain of every grid before it.
    if (this.inOrder) grid.derived = { from: this, rows: writtenRows };
    this.derived = null;
    return grid;
  }
}

interface GridStats {
  first: number;
  maxRow: number;
  maxCol: number;
}

const grids = new WeakMap<readonly LadderCell[], RowGrid>();

/**
 * The row grid of a ladder's cell list, kept per list. A list no grid was
 * made for is grouped by row (in row and column order, whatever its own
 * order); rows of `previous` whose records are the same objects are taken
 * over, so that they are not drawn again.
 */
export function rowGrid(cells: readonly LadderCell[], previous?: RowGrid): RowGrid {
  const known = grids.get(cells);
  if (known) return known;
  const inOrder = isSorted(cells);
  const ordered = inOrder ? cells : sortCells(cells as LadderCell[]);
  const rows: GridRow[] = [];
  for (let i = 0; i < ordered.length;) {
    let j = i + 1;
    while (j < ordered.length && ordered[j].row === ordered[i].row) j++;
    const list = ordered.slice(i, j);
    const old = previous?.rowAt(ordered[i].row);
    rows.push(old && sameList(old.cells, list) ? old : makeRow(list));
    i = j;
  }
  return new RowGrid(chunked(rows), cells, inOrder, gridLabels(rows, previous?.labels), rows.filter((r) => r.boxes), cells.length, rows.length);
}

/** Whether two cell lists hold the same records in the same order. */
export function sameCellList(a: readonly LadderCell[], b: readonly LadderCell[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  const ga = grids.get(a);
  const gb = grids.get(b);
  if (ga?.inOrder && gb?.inOrder) return sameGrid(ga, gb);
  return a.every((c, i) => sameRecord(c, b[i]));
}

/** Whether two grids in grid order hold the same records, without putting their lists together. */
export function sameGrid(a: RowGrid, b: RowGrid): boolean {
  if (a === b) return true;
  if (a.count !== b.count) return false;
  if (!a.inOrder || !b.inOrder) return sameCellList(a.cells, b.cells);
  const derived = a.sameAsSource(b);
  if (derived !== null) return derived;
  if (a.rowCount !== b.rowCount) return false;
  return a.rows.every((r, i) => r === b.rows[i] || (r.cells.length === b.rows[i].cells.length && r.cells.every((c, j) => sameRecord(c, b.rows[i].cells[j]))));
}

/** The grid a ladder record was made with, when an edit made it. */
const ladderGrids = new WeakMap<Ladder, RowGrid>();

/** The row grid of a ladder, without reading its cell list when an edit made it from a grid (else as `rowGrid`). */
export function ladderGrid(ladder: Ladder, previous?: RowGrid): RowGrid {
  return ladderGrids.get(ladder) ?? rowGrid(ladder.cells, previous);
}

/**
 * A copy of a ladder record with the cells of `grid`: its other fields are
 * the record's own, and its `cells` is the grid's list, put together when
 * it is first read (an ordinary field to every reader: spread, JSON, keys).
 */
export function ladderWithGrid(ladder: Ladder, grid: RowGrid): Ladder {
  const out = {} as Ladder;
  for (const key of Object.keys(ladder) as (keyof Ladder)[]) {
    if (key === 'cells') defineCells(out, grid);
    else (out as unknown as Record<string, unknown>)[key] = ladder[key];
  }
  if (!('cells' in out)) defineCells(out, grid);
  ladderGrids.set(out, grid);
  return out;
}

function defineCells(out: Ladder, grid: RowGrid): void {
  Object.defineProperty(out, 'cells', { get: () => grid.cells, enumerable: true, configurable: true });
}

function sameRecord(a: LadderCell, b: LadderCell): boolean {
  return a === b || (a.row === b.row && a.col === b.col && a.type === b.type && a.code === b.code && a.pending === b.pending
    && a.link_to_below === b.link_to_below);
}

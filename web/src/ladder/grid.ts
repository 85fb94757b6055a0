// The ladder grid as the editor keeps it: cell records sorted by row and
// column, one per position; the grid's extent; and the footprint of
// box-function cells that spread over neighbouring columns.
import type { CellKind, LadderCell } from '../project/types';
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

/**
 * A position-indexed view of a cell list: a binary search over the list
 * when it is in grid order (as the editor keeps it), else a map.
 */
export class CellIndex {
  private readonly map: Map<number, LadderCell> | null;
  constructor(private readonly cells: readonly LadderCell[]) {
    if (isSorted(cells)) this.map = null;
    else {
      this.map = new Map();
      for (const c of cells) this.map.set(cellNumber(c.row, c.col), c);
    }
  }
  get(row: number, col: number): LadderCell | undefined {
    return this.map ? this.map.get(cellNumber(row, col)) : findSorted(this.cells, row, col);
  }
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

export interface Footprints {
  /** By the anchor's position key. */
  boxes: Map<string, Footprint>;
  /** Every covered position key other than the anchor's, to its anchor's key. */
  covered: Map<string, string>;
}

export function computeFootprints(cells: readonly LadderCell[], cols: number, index = new CellIndex(cells)): Footprints {
  const boxes = new Map<string, Footprint>();
  const covered = new Map<string, string>();
  const labels = labelSet(cells);
  for (const cell of cells) {
    if (cell.type !== 'Func') continue;
    const { row: r, col: c } = cell;
    const parse = parseBoxText(cell.code ?? '', labels);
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
    const anchorKey = posKey(r, c);
    boxes.set(anchorKey, fp);
    for (let k = fp.first; k < fp.first + span; k++) if (k !== c) covered.set(posKey(r, k), anchorKey);
  }
  return { boxes, covered };
}

/** The box anchor a position belongs to, or the position itself. */
export function resolveAnchor(fps: Footprints, at: Coords): Coords {
  const anchor = fps.covered.get(posKey(at.row, at.col));
  return anchor ? parseKey(anchor) : at;
}

/** Selection keys of a box: its anchor and the covered columns left of it. */
export function coveredKeys(fps: Footprints, at: Coords): string[] {
  const a = resolveAnchor(fps, at);
  const fp = fps.boxes.get(posKey(a.row, a.col));
  if (!fp) return [posKey(a.row, a.col)];
  const out: string[] = [];
  for (let k = fp.first; k <= fp.anchor; k++) out.push(posKey(fp.row, k));
  return out;
}

const shapes = new WeakMap<readonly LadderCell[], { designCols: number; extent: Extent; fps: Footprints }>();

/** The extent and footprints of a ladder's cells, kept per cell list: the
 * editor's drawing and its commands share them. */
export function gridShape(cells: readonly LadderCell[], designCols: number): { extent: Extent; fps: Footprints } {
  let d = shapes.get(cells);
  if (!d || d.designCols !== designCols) {
    const extent = gridExtent(cells, designCols);
    d = { designCols, extent, fps: computeFootprints(cells, extent.cols) };
    shapes.set(cells, d);
  }
  return d;
}

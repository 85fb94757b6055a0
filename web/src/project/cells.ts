// Cell-list edits of one ladder, as the project store applies them. Each
// function answers the list it was given when nothing changes, so the
// store can skip the write by identity.
import type { CellKind, LadderCell } from './types';

export interface CellCoords {
  row: number;
  col: number;
}

export interface CellPatch {
  type?: CellKind;
  code?: string;
  pending?: string;
  link_to_below?: boolean;
}

export interface CellResolved {
  code: string;
  pending?: string;
}

/** A position without a record, or a bare "None" record, is empty. */
export function isEmptyCell(cell: LadderCell | undefined): boolean {
  return !cell || (cell.type === 'None' && !cell.code && cell.pending === undefined && cell.link_to_below !== true);
}

export function sortCells(cells: LadderCell[]): LadderCell[] {
  return cells.slice().sort((a, b) => a.row - b.row || a.col - b.col);
}

function sameCell(a: LadderCell, b: LadderCell): boolean {
  return a.row === b.row && a.col === b.col && a.type === b.type && a.code === b.code
    && a.pending === b.pending && a.link_to_below === b.link_to_below;
}

/** Fields given in the patch replace the old ones; an undefined field
 * given explicitly removes it. */
function patched(base: LadderCell, patch: CellPatch): LadderCell {
  const out: LadderCell = { ...base };
  for (const key of ['type', 'code', 'pending', 'link_to_below'] as const) {
    if (!(key in patch)) continue;
    const value = patch[key];
    if (value === undefined) {
      if (key !== 'type') delete out[key];
    } else {
      (out as unknown as Record<string, unknown>)[key] = value;
    }
  }
  return out;
}

function withCell(cells: LadderCell[], index: number, next: LadderCell): LadderCell[] {
  const out = cells.slice();
  out[index] = next;
  return out;
}

function indexOf(cells: LadderCell[], at: CellCoords): number {
  return cells.findIndex((c) => c.row === at.row && c.col === at.col);
}

/** A "Func" cell never carries a vertical link. */
function refused(cell: LadderCell): boolean {
  return cell.type === 'Func' && cell.link_to_below === true;
}

export function setCell(cells: LadderCell[], at: CellCoords, patch: CellPatch): LadderCell[] {
  const i = indexOf(cells, at);
  if (i < 0) {
    const created = patched({ row: at.row, col: at.col, type: patch.type ?? 'None' }, patch);
    if (isEmptyCell(created) || refused(created)) return cells;
    return sortCells([...cells, created]);
  }
  const next = patched(cells[i], patch);
  if (refused(next) || sameCell(next, cells[i])) return cells;
  return withCell(cells, i, next);
}

function resolvedCell(base: LadderCell, value: CellResolved): LadderCell {
  const out: LadderCell = { ...base, code: value.code };
  if (value.pending !== undefined) out.pending = value.pending;
  else delete out.pending;
  return out;
}

export function setCellResolved(cells: LadderCell[], at: CellCoords, value: CellResolved): LadderCell[] {
  const i = indexOf(cells, at);
  if (i < 0) {
    const created = resolvedCell({ row: at.row, col: at.col, type: 'None' }, value);
    return isEmptyCell(created) ? cells : sortCells([...cells, created]);
  }
  const next = resolvedCell(cells[i], value);
  return sameCell(next, cells[i]) ? cells : withCell(cells, i, next);
}

export function removeCell(cells: LadderCell[], at: CellCoords): LadderCell[] {
  const i = indexOf(cells, at);
  return i < 0 ? cells : cells.filter((_, j) => j !== i);
}

export function clearCell(cells: LadderCell[], at: CellCoords): LadderCell[] {
  const i = indexOf(cells, at);
  if (i < 0 || isEmptyCell(cells[i])) return cells;
  return withCell(cells, i, { row: at.row, col: at.col, type: 'None' });
}

export function setCells(cells: LadderCell[], edits: { coords: CellCoords; patch: CellPatch }[]): LadderCell[] {
  return edits.reduce((list, e) => setCell(list, e.coords, e.patch), cells);
}

export function setCellsResolved(cells: LadderCell[], edits: { coords: CellCoords; resolved: CellResolved }[]): LadderCell[] {
  return edits.reduce((list, e) => setCellResolved(list, e.coords, e.resolved), cells);
}

export function clearCells(cells: LadderCell[], at: CellCoords[]): LadderCell[] {
  return at.reduce((list, c) => clearCell(list, c), cells);
}

/** Whole records at their positions, replacing what was there; the last
 * record given for a position wins. */
export function putCells(cells: LadderCell[], records: LadderCell[]): LadderCell[] {
  if (records.length === 0) return cells;
  const byPos = new Map(cells.map((c) => [`${c.row}:${c.col}`, c]));
  for (const r of records) byPos.set(`${r.row}:${r.col}`, { ...r });
  return sortCells([...byPos.values()]);
}

/** The whole list, sorted, with one record per position (the last wins). */
export function replaceGrid(records: LadderCell[]): LadderCell[] {
  return putCells([], records);
}

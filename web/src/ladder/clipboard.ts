// The ladder clipboard: copied cells in the interface, and a versioned text
// form of them on the system clipboard, so that another running studio can
// paste them and a copy from a newer, incompatible form is refused.
import { create } from 'zustand';
import type { CellKind, LadderCell } from '../project/types';
import { CELL_KINDS, isEmptyCell, posKey, RowGrid, rowGrid, sortCells } from './grid';
import { slotCount } from './boxfn';

export const CLIP_TAG = 'VELKA-LADDER-CLIP';
export const CLIP_VERSION = 1;

export interface ClipCell {
  dRow: number;
  dCol: number;
  type: CellKind;
  code?: string;
  pending?: string;
  link_to_below?: boolean;
}

export function toClipCells(cells: readonly LadderCell[]): ClipCell[] {
  if (cells.length === 0) return [];
  const top = Math.min(...cells.map((c) => c.row));
  const left = Math.min(...cells.map((c) => c.col));
  return cells.map((c) => {
    const out: ClipCell = { dRow: c.row - top, dCol: c.col - left, type: c.type };
    if (c.code !== undefined) out.code = c.code;
    if (c.pending !== undefined) out.pending = c.pending;
    if (c.link_to_below !== undefined) out.link_to_below = c.link_to_below;
    return out;
  });
}

/** The text written to the system clipboard; keys in a fixed order. */
export function clipText(cells: readonly ClipCell[]): string {
  const ordered = cells.map((c) => {
    const o: Record<string, unknown> = { dRow: c.dRow, dCol: c.dCol, type: c.type };
    if (c.code !== undefined) o.code = c.code;
    if (c.pending !== undefined) o.pending = c.pending;
    if (c.link_to_below !== undefined) o.link_to_below = c.link_to_below;
    return o;
  });
  return `${CLIP_TAG} v${CLIP_VERSION} ${JSON.stringify({ cells: ordered })}`;
}

export type ClipRead =
  | { kind: 'foreign'; text: string | null }
  | { kind: 'unreadable'; reason: 'malformed' | 'version' }
  | { kind: 'cells'; cells: ClipCell[] };

const KINDS = new Set<string>(CELL_KINDS);
const isCount = (v: unknown) => typeof v === 'number' && Number.isInteger(v) && v >= 0;

export function readClipText(text: string | null): ClipRead {
  if (text === null || text === '') return { kind: 'foreign', text: null };
  const trimmed = text.trim();
  const head = /^VELKA-LADDER-CLIP v(\d+)\s*/.exec(trimmed);
  if (!head) return { kind: 'foreign', text };
  const version = Number(head[1]);
  if (!Number.isSafeInteger(version) || version < 1) return { kind: 'unreadable', reason: 'malformed' };
  if (version > CLIP_VERSION) return { kind: 'unreadable', reason: 'version' };
  let value: unknown;
  try {
    value = JSON.parse(trimmed.slice(head[0].length));
  } catch {
    return { kind: 'unreadable', reason: 'malformed' };
  }
  const list = (value as { cells?: unknown } | null)?.cells;
  if (typeof value !== 'object' || value === null || !Array.isArray(list)) return { kind: 'unreadable', reason: 'malformed' };
  const cells: ClipCell[] = [];
  for (const item of list) {
    if (typeof item !== 'object' || item === null) return { kind: 'unreadable', reason: 'malformed' };
    const o = item as Record<string, unknown>;
    if (!isCount(o.dRow) || !isCount(o.dCol) || typeof o.type !== 'string' || !KINDS.has(o.type)) return { kind: 'unreadable', reason: 'malformed' };
    if (o.code !== undefined && typeof o.code !== 'string') return { kind: 'unreadable', reason: 'malformed' };
    if (o.pending !== undefined && typeof o.pending !== 'string') return { kind: 'unreadable', reason: 'malformed' };
    if (o.link_to_below !== undefined && typeof o.link_to_below !== 'boolean') return { kind: 'unreadable', reason: 'malformed' };
    const cell: ClipCell = { dRow: o.dRow as number, dCol: o.dCol as number, type: o.type as CellKind };
    if (o.code !== undefined) cell.code = o.code as string;
    if (o.pending !== undefined) cell.pending = o.pending as string;
    if (o.link_to_below !== undefined) cell.link_to_below = o.link_to_below as boolean;
    cells.push(cell);
  }
  if (cells.length === 0) return { kind: 'foreign', text };
  return { kind: 'cells', cells };
}

interface ClipboardState {
  buffer: ClipCell[] | null;
  slotText: string | null;
  copy(cells: ClipCell[], slotText?: string | null): void;
  clear(): void;
}

export const useLadderClipboardStore = create<ClipboardState>((set) => ({
  buffer: null,
  slotText: null,
  copy(cells, slotText) {
    if (cells.length === 0) return;
    set({ buffer: cells, slotText: slotText ?? null });
  },
  clear() {
    set({ buffer: null, slotText: null });
  },
}));

// ------------------------------------------------------------ box planning

export type BoxPlan = { ok: true; cells: LadderCell[] } | { ok: false; cols: number };

const emptyOrPlainNone = (c: LadderCell | undefined) => isEmptyCell(c) || (c!.type === 'None' && !c!.code && !c!.link_to_below);

/**
 * Where pasted cells land so that every pasted box function keeps a box of
 * exactly its slot count: wires left of a box may be taken into it, and the
 * box is placed right- or left-aligned over its columns.
 */
export function planPaste(target: readonly LadderCell[] | RowGrid, placed: readonly LadderCell[], cols: number): BoxPlan {
  const pasted = new Map(placed.map((c) => [posKey(c.row, c.col), c]));
  const funcs = placed.filter((c) => c.type === 'Func').map((f) => {
    const S = slotCount(f.code);
    let wires = 0;
    while (wires < S - 1 && pasted.get(posKey(f.row, f.col - wires - 1))?.type === 'LineH') wires++;
    return { cell: f, S, left: f.col - wires, wires };
  }).sort((a, b) => a.cell.row - b.cell.row || a.left - b.left);
  const claimed = new Set<string>();
  for (const f of funcs) {
    if (f.left + f.S - 1 >= cols) return { ok: false, cols: f.S };
    for (let k = f.left; k < f.left + f.S; k++) {
      const key = posKey(f.cell.row, k);
      const p = pasted.get(key);
      if (claimed.has(key) || (p && p !== f.cell && p.type !== 'LineH')) return { ok: false, cols: f.S };
      claimed.add(key);
    }
  }
  // The target as the paste leaves it: the positions written so far over its grid, by row (null: no record).
  const base = target instanceof RowGrid ? target : rowGrid(target);
  const over = new Map<number, Map<number, LadderCell | null>>();
  const write = (into: Map<number, Map<number, LadderCell | null>>, row: number, col: number, cell: LadderCell | null) => {
    let r = into.get(row);
    if (!r) into.set(row, (r = new Map()));
    r.set(col, cell);
  };
  const get = (row: number, col: number) => {
    const r = over.get(row);
    return r?.has(col) ? r.get(col) ?? undefined : base.get(row, col);
  };
  for (const c of placed) if (!claimed.has(posKey(c.row, c.col))) write(over, c.row, c.col, c);
  const writes = new Map<string, LadderCell>();
  for (const c of placed) if (!claimed.has(posKey(c.row, c.col))) writes.set(posKey(c.row, c.col), c);
  for (const f of funcs) {
    const row = f.cell.row;
    const rightAligned = (): LadderCell[] | null => {
      const out: LadderCell[] = [];
      for (let k = f.left; k < f.left + f.S - 1; k++) {
        const there = get(row, k);
        const free = isEmptyCell(there) || (!there!.link_to_below && (there!.type === 'LineH' || (there!.type === 'None' && !there!.code)));
        if (!free) return null;
        out.push({ row, col: k, type: 'LineH' });
      }
      out.push({ ...f.cell, row, col: f.left + f.S - 1 });
      return out;
    };
    const leftAligned = (replace: boolean): LadderCell[] | null => {
      const out: LadderCell[] = [{ ...f.cell, row, col: f.left }];
      for (let k = f.left + 1; k < f.left + f.S; k++) {
        const there = get(row, k);
        if (isEmptyCell(there)) continue;
        if (!replace) return null;
        if (there!.link_to_below || !(there!.type === 'LineH' || emptyOrPlainNone(there))) return null;
        out.push({ row, col: k, type: 'None' });
      }
      return out;
    };
    const order = f.wires === f.S - 1
      ? [rightAligned, () => leftAligned(false), () => leftAligned(true)]
      : [() => leftAligned(false), rightAligned, () => leftAligned(true)];
    let done = false;
    for (const attempt of order) {
      const placement = attempt();
      if (!placement) continue;
      // The box as it would stand: only its row and the row above decide it.
      const trial = new Map([...over].map(([r, m]) => [r, new Map(m)]));
      for (let k = f.left; k < f.left + f.S; k++) write(trial, row, k, null);
      for (const c of placement) write(trial, row, c.col, c);
      const anchor = placement.find((c) => c.type === 'Func')!;
      const fp = base.withChanges(trial).footprintsWithin(cols).box(row, anchor.col);
      if (!fp || fp.first !== f.left || fp.span !== f.S) continue;
      for (let k = f.left; k < f.left + f.S; k++) {
        write(over, row, k, null);
        writes.set(posKey(row, k), { row, col: k, type: 'None' });
      }
      for (const c of placement) {
        write(over, row, c.col, c);
        writes.set(posKey(row, c.col), c);
      }
      done = true;
      break;
    }
    if (!done) return { ok: false, cols: f.S };
  }
  const fps = base.withChanges(over).footprintsWithin(cols);
  for (const f of funcs) {
    const anchor = fps.boxesIn(f.cell.row, f.cell.row).find((b) => b.first === f.left && b.span === f.S);
    if (!anchor) return { ok: false, cols: f.S };
  }
  return { ok: true, cells: sortCells([...writes.values()]) };
}

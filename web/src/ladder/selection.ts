// The ladder selection, shared by all ladders of the project: the cursor
// cell, the anchor of a range, every selected position, and the operand
// slot of a box under the cursor.
import { create } from 'zustand';
import { computeFootprints, coveredKeys, parseKey, posKey, resolveAnchor, type Coords, type Extent, type Footprints } from './grid';

/** The selected positions by their keys ("row:col"): a set of them, or a
 * range held as its corners (`RangeCells`). */
export interface SelectedCells extends Iterable<string> {
  readonly size: number;
  has(key: string): boolean;
}

/**
 * A rectangle of positions and the boxes it meets, held as its corners: a
 * range over a whole large ladder costs no more to make or to ask than a
 * single cell. A box that the rectangle meets joins with its own keys (its
 * anchor and the covered columns left of it); the few of those that lie
 * outside the rectangle are kept apart.
 */
export class RangeCells implements SelectedCells {
  readonly size: number;
  private readonly outside = new Set<string>();
  constructor(
    readonly top: number, readonly bottom: number, readonly left: number, readonly right: number, fps: Footprints,
  ) {
    for (const fp of fps.boxesIn(top, bottom)) {
      if (fp.first + fp.span - 1 < left || fp.first > right) continue;
      if (fp.first >= left && fp.anchor <= right) continue;
      for (let k = fp.first; k <= fp.anchor; k++) if (k < left || k > right) this.outside.add(posKey(fp.row, k));
    }
    this.size = (bottom - top + 1) * (right - left + 1) + this.outside.size;
  }
  private inside(row: number, col: number): boolean {
    return row >= this.top && row <= this.bottom && col >= this.left && col <= this.right;
  }
  has(key: string): boolean {
    const colon = key.indexOf(':');
    if (colon > 0 && this.inside(Number(key.slice(0, colon)), Number(key.slice(colon + 1)))) return true;
    return this.outside.has(key);
  }
  *[Symbol.iterator](): Iterator<string> {
    for (let r = this.top; r <= this.bottom; r++) for (let c = this.left; c <= this.right; c++) yield posKey(r, c);
    yield* this.outside;
  }
}

export interface SlotRef {
  row: number;
  col: number;
  slot: number;
}

export type Direction = 'up' | 'down' | 'left' | 'right';

/** The grid's travel keys: the start and the end of the row (Home, End),
 * the first and the last cell (Ctrl+Home, Ctrl+End), a view up and down
 * (PageUp, PageDown). */
export type Travel = 'rowStart' | 'rowEnd' | 'first' | 'last' | 'pageUp' | 'pageDown';

interface SelectionState {
  selected: Coords | null;
  active: Coords | null;
  anchor: Coords | null;
  selectedCells: SelectedCells;
  activeSlot: SlotRef | null;
  select(at: Coords | null): void;
  selectSingle(at: Coords, slot?: number): void;
  selectRange(at: Coords, fps?: Footprints): void;
  toggleCell(at: Coords, fps?: Footprints): void;
  collapseToActive(): void;
  selectMany(list: Coords[], active: Coords): void;
  move(direction: Direction, extent: Extent, fps: Footprints, extend?: boolean): void;
  /** A travel key; `page` is the number of rows a view holds. */
  travel(travel: Travel, extent: Extent, fps: Footprints, page: number, extend?: boolean): void;
  clear(): void;
  isSelected(row: number, col: number): boolean;
  selectedList(): Coords[];
}

const EMPTY_FPS: Footprints = computeFootprints([], 0);
const same = (a: Coords | null, b: Coords | null) => a !== null && b !== null && a.row === b.row && a.col === b.col;

/** The move of the cursor (and slot cursor) one step; null when it stays. */
export function nextCursor(
  from: Coords, slot: number | null, direction: Direction, extent: Extent, fps: Footprints,
): { at: Coords; slot: number | null } {
  const here = resolveAnchor(fps, from);
  const box = fps.box(here.row, here.col);
  const slotted = box && !box.compressed && !box.freeForm && box.slots > 1;
  if (slotted && (direction === 'left' || direction === 'right')) {
    const s = slot ?? 0;
    if (direction === 'left' && s > 0) return { at: here, slot: s - 1 };
    if (direction === 'right' && s < box.slots - 1) return { at: here, slot: s + 1 };
  }
  const first = box ? box.first : here.col;
  const last = box ? box.first + box.span - 1 : here.col;
  const slotCol = slotted && slot !== null ? Math.min(box.first + slot, last) : here.col;
  let target: Coords;
  switch (direction) {
    case 'left': target = { row: here.row, col: Math.max(0, first - 1) }; break;
    case 'right': target = { row: here.row, col: Math.min(extent.cols - 1, last + 1) }; break;
    case 'up': target = { row: Math.max(extent.first, here.row - 1), col: slotCol }; break;
    case 'down': target = { row: Math.min(extent.rows, here.row + 1), col: slotCol }; break;
  }
  const resolved = resolveAnchor(fps, target);
  if (same(resolved, here)) return { at: here, slot };
  const into = fps.box(resolved.row, resolved.col);
  let nextSlot: number | null = null;
  if (into && !into.compressed && !into.freeForm) {
    if (direction === 'right') nextSlot = 0;
    else if (direction === 'left') nextSlot = into.slots - 1;
    else nextSlot = slotUnder(into, target.col);
  }
  return { at: resolved, slot: nextSlot };
}

/** The operand slot of a box over a column (a box that shows its slots has one per column). */
const slotUnder = (box: { first: number; slots: number }, col: number) => Math.max(0, Math.min(box.slots - 1, col - box.first));

/**
 * Where a travel key takes the cursor: the position it names resolved to its
 * box's anchor, with the slot cursor on the slot over that position's column
 * (a box at the row's start is entered on its first slot, one at its end on
 * its last). A page goes `page` rows up or down in the column of the
 * current slot, as the arrows do, and stops at the first and the last row.
 */
export function travelCursor(
  from: Coords, slot: number | null, travel: Travel, extent: Extent, fps: Footprints, page: number,
): { at: Coords; slot: number | null } {
  const here = resolveAnchor(fps, from);
  const box = fps.box(here.row, here.col);
  const slotted = box && !box.compressed && !box.freeForm && box.slots > 1;
  const col = slotted && slot !== null ? Math.min(box.first + slot, box.first + box.span - 1) : here.col;
  const last = extent.cols - 1;
  const rows = Math.max(1, page);
  const target: Coords = {
    rowStart: { row: here.row, col: 0 },
    rowEnd: { row: here.row, col: last },
    first: { row: extent.first, col: 0 },
    last: { row: extent.rows, col: last },
    pageUp: { row: Math.max(extent.first, here.row - rows), col },
    pageDown: { row: Math.min(extent.rows, here.row + rows), col },
  }[travel];
  const at = resolveAnchor(fps, target);
  const into = fps.box(at.row, at.col);
  return { at, slot: into && !into.compressed && !into.freeForm ? slotUnder(into, target.col) : null };
}

/** A cursor key: the cursor (and its slot) goes where `next` says; with
 * `extend` the range from the anchor grows to it. With no cursor, the key
 * puts it on row 1, column 0. */
function go(
  get: () => SelectionState, next: (from: Coords, slot: number | null) => { at: Coords; slot: number | null },
  fps: Footprints, extend: boolean,
): void {
  const s = get();
  if (!s.active) {
    get().selectSingle({ row: 1, col: 0 });
    return;
  }
  const slot = s.activeSlot && same(s.activeSlot, s.active) ? s.activeSlot.slot : null;
  const to = next(s.active, slot);
  if (extend) {
    if (same(to.at, s.active)) return;
    get().selectRange(to.at, fps);
    return;
  }
  if (same(to.at, s.active) && to.slot === slot) return;
  get().selectSingle(to.at, to.slot ?? undefined);
}

export const useLadderSelectionStore = create<SelectionState>((set, get) => ({
  selected: null,
  active: null,
  anchor: null,
  selectedCells: new Set(),
  activeSlot: null,
  select(at) {
    if (at === null) get().clear();
    else get().selectSingle(at);
  },
  selectSingle(at, slot) {
    const s = get();
    const key = posKey(at.row, at.col);
    const sameSlot = slot === undefined ? s.activeSlot === null : s.activeSlot?.slot === slot && same(s.activeSlot, at);
    if (s.selectedCells.size === 1 && s.selectedCells.has(key) && same(s.active, at) && sameSlot) return;
    set({
      selected: at, active: at, anchor: at, selectedCells: new Set([key]),
      activeSlot: slot === undefined ? null : { row: at.row, col: at.col, slot },
    });
  },
  selectRange(at, fps = EMPTY_FPS) {
    const { anchor } = get();
    const target = resolveAnchor(fps, at);
    if (!anchor) {
      get().selectSingle(target);
      return;
    }
    const keys = new RangeCells(
      Math.min(anchor.row, at.row), Math.max(anchor.row, at.row), Math.min(anchor.col, at.col), Math.max(anchor.col, at.col), fps);
    set({ selectedCells: keys, selected: target, active: target, activeSlot: null });
  },
  toggleCell(at, fps = EMPTY_FPS) {
    const target = resolveAnchor(fps, at);
    const own = coveredKeys(fps, target);
    const s = get();
    const keys = new Set(s.selectedCells);
    if (own.every((k) => keys.has(k))) {
      const left = [...keys].filter((k) => !own.includes(k));
      if (left.length === 0) return;
      set({ selectedCells: new Set(left) });
      return;
    }
    for (const k of [...keys]) for (const c of coveredKeys(fps, parseKey(k))) keys.add(c);
    for (const k of own) keys.add(k);
    set({ selectedCells: keys, selected: target, active: target, anchor: target, activeSlot: null });
  },
  collapseToActive() {
    const { active, activeSlot } = get();
    if (!active) return;
    set({ selected: active, anchor: active, selectedCells: new Set([posKey(active.row, active.col)]), activeSlot });
  },
  selectMany(list, active) {
    set({
      selectedCells: new Set(list.map((c) => posKey(c.row, c.col))),
      selected: active, active, anchor: active, activeSlot: null,
    });
  },
  move(direction, extent, fps, extend = false) {
    go(get, (from, slot) => nextCursor(from, slot, direction, extent, fps), fps, extend);
  },
  travel(travel, extent, fps, page, extend = false) {
    go(get, (from, slot) => travelCursor(from, slot, travel, extent, fps, page), fps, extend);
  },
  clear() {
    set({ selected: null, active: null, anchor: null, selectedCells: new Set(), activeSlot: null });
  },
  isSelected(row, col) {
    return get().selectedCells.has(posKey(row, col));
  },
  selectedList() {
    return [...get().selectedCells].map(parseKey).sort((a, b) => a.row - b.row || a.col - b.col);
  },
}));

// The parts of one drawn row in column order, as the pointer and screen
// readers meet them. A screen reader builds a row by asking the table for
// the cell at each of its columns, and a cell over several columns is the
// answer for each of them: it would be read once per column. So no named
// cell spans: a drawn cell (a box at its anchor) and a stretch of empty
// positions each hold one column of the table, and the other columns they
// cover are held by a cell without a name that is never shown (`rest`),
// which readers pass over. Every row then holds all the table's columns,
// each named cell in its own column.

/** A drawn cell by the column it stands in (a box: its anchor) and the columns it covers. */
export interface DrawnPlace {
  col: number;
  first: number;
  last: number;
}

export type RowPart =
  /** A drawn cell, a cell of the table at `col`. */
  | { kind: 'cell'; col: number; first: number; last: number }
  /** An empty position's hit area: a cell of the table at `col` once met, else out of readers' reach. */
  | { kind: 'position'; col: number; met: boolean }
  /** The empty positions from `from` to `to` that were not met, one cell of the table at `from`. */
  | { kind: 'stretch'; from: number; to: number }
  /** The table's columns `from` to `to`, held by a cell without a name that is never shown. */
  | { kind: 'rest'; from: number; to: number };

/**
 * The row's parts: `drawn` by the first column each drawn cell covers (a box
 * under its first column), `met` the empty positions the cursor or the
 * selection has been on. A stretch comes after its positions' hit areas: as
 * the cursor moves into the stretch from its left, the page moves no element.
 */
export function rowParts(cols: number, drawn: ReadonlyMap<number, DrawnPlace>, met: ReadonlySet<number>): RowPart[] {
  const parts: RowPart[] = [];
  const rest = (from: number, to: number) => { if (to >= from) parts.push({ kind: 'rest', from, to }); };
  for (let c = 0; c < cols; c++) {
    const at = drawn.get(c);
    if (at) {
      rest(at.first, at.col - 1);
      parts.push({ kind: 'cell', col: at.col, first: at.first, last: at.last });
      rest(at.col + 1, at.last);
      c = at.last;
      continue;
    }
    if (met.has(c)) {
      parts.push({ kind: 'position', col: c, met: true });
      continue;
    }
    let end = c;
    while (end + 1 < cols && !drawn.has(end + 1) && !met.has(end + 1)) end++;
    for (let k = c; k <= end; k++) parts.push({ kind: 'position', col: k, met: false });
    parts.push({ kind: 'stretch', from: c, to: end });
    rest(c + 1, end);
    c = end;
  }
  return parts;
}

/** The React key of a part: a part whose columns change is a new element, so a screen reader never keeps a stale name. */
export function partKey(p: RowPart): string {
  switch (p.kind) {
    case 'cell': return `c${p.col}:${p.first}-${p.last}`;
    case 'position': return `e${p.col}`;
    case 'stretch': return `s${p.from}-${p.to}`;
    default: return `r${p.from}-${p.to}`;
  }
}

/**
 * The drawing slot of each row in view: a row keeps its slot while it stays
 * in view, and a row that comes into view takes a slot that a row leaving
 * the view gave up (the lowest free one, else a new one). A view that slides
 * by a row then draws the new row in the elements of the row that left.
 */
export function rowSlots(prev: ReadonlyMap<number, number>, firstRow: number, lastRow: number): Map<number, number> {
  const next = new Map<number, number>();
  const taken = new Set<number>();
  for (let r = firstRow; r <= lastRow; r++) {
    const s = prev.get(r);
    if (s !== undefined) {
      next.set(r, s);
      taken.add(s);
    }
  }
  let free = 0;
  for (let r = firstRow; r <= lastRow; r++) {
    if (next.has(r)) continue;
    while (taken.has(free)) free++;
    next.set(r, free);
    taken.add(free);
  }
  return next;
}

/**
 * The empty positions among a row's marked columns (`marks`, as rowMarks
 * gives them) that are not met yet: a column under a drawn cell (a box over
 * all its columns) is no empty position, and a met one stays met.
 */
export function newlyMet(marks: string, drawn: ReadonlyMap<number, DrawnPlace>, met: ReadonlySet<number>): number[] {
  // Asked of every drawn row on every cursor move; most rows hold no mark.
  if (marks === '') return [];
  const found: number[] = [];
  for (const c of marks.split(' ')) {
    if (c === '') continue;
    const col = Number(c);
    if (met.has(col) || found.includes(col)) continue;
    let covered = false;
    for (const at of drawn.values()) if (col >= at.first && col <= at.last) covered = true;
    if (!covered) found.push(col);
  }
  return found;
}

// The parts of one drawn row in column order, as the pointer and screen
// readers meet them. A screen reader builds a row by asking the table for
// the cell at each of its columns, and a cell over several columns is the
// answer for each of them: it would be read once per column. So no named
// cell spans: a drawn cell (a box at its anchor) and a stretch of empty
// positions each hold one column of the table, and the other columns they
// cover are held by a cell without a name that is never shown (`rest`),
// which readers pass over. Every row then holds all the table's columns,
// each named cell in its own column. A run of plain wires (two or more
// horizontal lines side by side that the cursor has not been on) is read
// once, as a stretch of empty positions is: its cells draw, but readers
// meet one cell at its first column.

const NO_WIRES: ReadonlySet<number> = new Set();

/** A drawn cell by the column it stands in (a box: its anchor) and the columns it covers. */
export interface DrawnPlace {
  col: number;
  first: number;
  last: number;
}

export type RowPart =
  /** A drawn cell, a cell of the table at `col`; `silent` inside a run of wires, out of readers' reach. */
  | { kind: 'cell'; col: number; first: number; last: number; silent?: boolean }
  /** The plain wires from `from` to `to` that were not met, one cell of the table at `from`. */
  | { kind: 'wires'; from: number; to: number }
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
 * `wires` are the columns of plain wires; those the cursor has been on are
 * `met` too and read on their own.
 */
export function rowParts(
  cols: number, drawn: ReadonlyMap<number, DrawnPlace>, met: ReadonlySet<number>, wires: ReadonlySet<number> = NO_WIRES,
): RowPart[] {
  const parts: RowPart[] = [];
  const rest = (from: number, to: number) => { if (to >= from) parts.push({ kind: 'rest', from, to }); };
  const quietWire = (c: number) => wires.has(c) && !met.has(c) && drawn.get(c)?.last === c;
  for (let c = 0; c < cols; c++) {
    const at = drawn.get(c);
    if (at && quietWire(c) && quietWire(c + 1)) {
      let end = c + 1;
      while (end + 1 < cols && quietWire(end + 1)) end++;
      for (let k = c; k <= end; k++) parts.push({ kind: 'cell', col: k, first: k, last: k, silent: true });
      parts.push({ kind: 'wires', from: c, to: end });
      rest(c + 1, end);
      c = end;
      continue;
    }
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
    case 'cell': return p.silent ? `h${p.col}` : `c${p.col}:${p.first}-${p.last}`;
    case 'wires': return `w${p.from}-${p.to}`;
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
 * gives them) that are not met yet, and the plain wires among them (columns
 * `wires`): a column under another drawn cell (a box over all its columns)
 * is not met, and a met one stays met.
 */
export function newlyMet(
  marks: string, drawn: ReadonlyMap<number, DrawnPlace>, met: ReadonlySet<number>, wires: ReadonlySet<number> = NO_WIRES,
): number[] {
  // Asked of every drawn row on every cursor move; most rows hold no mark.
  if (marks === '') return [];
  const found: number[] = [];
  for (const c of marks.split(' ')) {
    if (c === '') continue;
    const col = Number(c);
    if (met.has(col) || found.includes(col)) continue;
    let covered = false;
    if (!wires.has(col)) for (const at of drawn.values()) if (col >= at.first && col <= at.last) covered = true;
    if (!covered) found.push(col);
  }
  return found;
}

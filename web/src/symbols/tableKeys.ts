// The symbol table as the keyboard meets it: a grid whose cells are one
// Tab stop together (the cell last used holds it), walked with the arrows,
// Home and End (the row's first and last cell), Ctrl+Home and Ctrl+End (the
// table's first and last cell) and PageUp and PageDown (a view of rows); F2
// (or Enter, the cell's own press) edits, Delete clears, and Ctrl+Z and
// Ctrl+Y take the table's last change back and forth.

export interface TablePos {
  row: number;
  col: number;
}

interface Keyish {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The cell a key takes the focus to from `at` in a table of `rows` by `cols`
 * cells, `page` rows a view; null for any other key (and for keys held with
 * Shift or Alt, or Ctrl other than on Home and End). It stays inside the
 * table, with no wrapping. */
export function movedCell(e: Keyish, at: TablePos, rows: number, cols: number, page: number): TablePos | null {
  if (rows <= 0 || cols <= 0 || e.shiftKey || e.altKey) return null;
  const ctrl = e.ctrlKey || e.metaKey;
  const clamp = (row: number, col: number) => keptCell({ row, col }, rows, cols);
  if (ctrl) {
    if (e.key === 'Home') return { row: 0, col: 0 };
    if (e.key === 'End') return { row: rows - 1, col: cols - 1 };
    return null;
  }
  switch (e.key) {
    case 'ArrowUp': return clamp(at.row - 1, at.col);
    case 'ArrowDown': return clamp(at.row + 1, at.col);
    case 'ArrowLeft': return clamp(at.row, at.col - 1);
    case 'ArrowRight': return clamp(at.row, at.col + 1);
    case 'Home': return clamp(at.row, 0);
    case 'End': return clamp(at.row, cols - 1);
    case 'PageUp': return clamp(at.row - Math.max(1, page), at.col);
    case 'PageDown': return clamp(at.row + Math.max(1, page), at.col);
    default: return null;
  }
}

export type CellAction = 'edit' | 'clear' | 'undo' | 'redo';

/** What a key does to the focused cell: F2 edits, Delete clears; Ctrl+Z undoes and Ctrl+Y redoes. */
export function cellAction(e: Keyish): CellAction | null {
  const ctrl = e.ctrlKey || e.metaKey;
  if (e.altKey || e.shiftKey) return null;
  if (ctrl) {
    const key = e.key.toLowerCase();
    return key === 'z' ? 'undo' : key === 'y' ? 'redo' : null;
  }
  return e.key === 'F2' ? 'edit' : e.key === 'Delete' ? 'clear' : null;
}

/** The cell that keeps the Tab stop when the table changes to `rows` by `cols` cells. */
export function keptCell(at: TablePos, rows: number, cols: number): TablePos {
  return { row: Math.max(0, Math.min(rows - 1, at.row)), col: Math.max(0, Math.min(cols - 1, at.col)) };
}

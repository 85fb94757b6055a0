// The keys of the studio's lists that the keyboard walks (the project
// tree's rows, the port list's options): where the focus moves, and what a
// key does to the row that has it.

/** The row a navigation key moves to from `index` among `count` rows: the
 * next or previous one (no wrap), the first, the last; null for any other
 * key or an empty list. From no row (-1), Down goes to the first and Up to
 * the last. */
export function movedIndex(key: string, index: number, count: number): number | null {
  if (count <= 0) return null;
  switch (key) {
    case 'ArrowDown': return index < 0 ? 0 : Math.min(index + 1, count - 1);
    case 'ArrowUp': return index < 0 ? count - 1 : Math.max(index - 1, 0);
    case 'Home': return 0;
    case 'End': return count - 1;
    default: return null;
  }
}

export type RowAction = 'open' | 'rename' | 'remove';

/** What a plain key does to the focused row of the project tree: Enter and
 * Space open its tab, F2 renames, Delete removes. Keys held with Ctrl, Alt
 * or Meta are the commands' (Ctrl+Up moves the active tab). */
export function treeRowAction(e: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean }): RowAction | null {
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  switch (e.key) {
    case 'Enter':
    case ' ': return 'open';
    case 'F2': return 'rename';
    case 'Delete': return 'remove';
    default: return null;
  }
}

// The selection's marks of the drawn cells (selected, the cursor): each
// drawn position listens for its own mark, and one subscription to the
// selection store tells only the positions whose mark changed.
import { posKey, type Coords } from './grid';
import { useLadderSelectionStore, type SelectedCells } from './selection';

export type Marks = { selectedCells: SelectedCells; active: Coords | null };

/** What the selection shows at one position: 1 selected, 2 the cursor. */
export function markAt(s: Marks, key: string, row: number, col: number): number {
  return (s.selectedCells.has(key) ? 1 : 0) | (s.active && s.active.row === row && s.active.col === col ? 2 : 0);
}

/** The drawn positions' listeners, by position. One subscription to the
 * selection store serves them all and tells only the positions whose mark
 * changed: a cursor move asks two cells, not every cell drawn. */
const markListeners = new Map<string, Set<() => void>>();
let stopMarks: (() => void) | null = null;

function tellMarks(s: Marks, before: Marks): void {
  const touched = new Set<string>();
  if (s.selectedCells !== before.selectedCells) {
    if (s.selectedCells.size + before.selectedCells.size > markListeners.size) {
      // A large selection: the drawn positions are fewer to look at.
      for (const key of markListeners.keys()) if (s.selectedCells.has(key) !== before.selectedCells.has(key)) touched.add(key);
    } else {
      for (const key of s.selectedCells) if (!before.selectedCells.has(key)) touched.add(key);
      for (const key of before.selectedCells) if (!s.selectedCells.has(key)) touched.add(key);
    }
  }
  const a = s.active;
  const b = before.active;
  if (a !== b && (!a || !b || a.row !== b.row || a.col !== b.col)) {
    if (a) touched.add(posKey(a.row, a.col));
    if (b) touched.add(posKey(b.row, b.col));
  }
  for (const key of touched) markListeners.get(key)?.forEach((tell) => tell());
}

/** Tells `tell` when the mark of the position `key` may have changed; answers the function that stops it. */
export function listenMark(key: string, tell: () => void): () => void {
  let set = markListeners.get(key);
  if (!set) markListeners.set(key, (set = new Set()));
  set.add(tell);
  stopMarks ??= useLadderSelectionStore.subscribe(tellMarks);
  return () => {
    set.delete(tell);
    if (set.size === 0) markListeners.delete(key);
    if (markListeners.size === 0 && stopMarks) {
      stopMarks();
      stopMarks = null;
    }
  };
}


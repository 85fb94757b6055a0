// The generated include block at the top of the main tab while the ladder
// is on: which lines it covers, how the visible line numbers read, and the
// caret clamp and key guard that keep edits below it. Pure functions over
// plain positions, so that the editor instance only wires them in.
// The hidden count and the gutter's numbers live with the block's rules, so
// that the Problems panel numbers lines as the gutter does.
export { hiddenLineCount, lineNumberLabel } from '../project/rules';

/** Whether the hidden count `hidden` still holds after edits that start on
 * these lines (1-based, in the text before the edit): the count is read
 * from the block's lines and the line after them, and an edit further down
 * leaves those as they were. */
export function blockKept(hidden: number, editedFrom: readonly number[]): boolean {
  return editedFrom.every((line) => line > hidden + 2);
}

export interface Caret {
  lineNumber: number;
  column: number;
}

export interface Sel {
  anchor: Caret;
  caret: Caret;
}

/** Moves every end above the first free line to its column 1; null when
 * nothing moves. */
export function clampSelections(selections: readonly Sel[], blockEnd: number): Sel[] | null {
  if (blockEnd <= 0) return null;
  const first = blockEnd + 1;
  let changed = false;
  const clamp = (c: Caret): Caret => {
    if (c.lineNumber >= first) return c;
    changed = true;
    return { lineNumber: first, column: 1 };
  };
  const out = selections.map((s) => ({ anchor: clamp(s.anchor), caret: clamp(s.caret) }));
  return changed ? out : null;
}

export interface KeyLike {
  key: string;
  altKey: boolean;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

const isEmpty = (s: Sel) => s.anchor.lineNumber === s.caret.lineNumber && s.anchor.column === s.caret.column;

/** Whether a key would reach into the block: Backspace at or above its last
 * line or at the start of the first free line, Delete at or above its last
 * line (both with an empty selection), Alt+Up from the first free line. */
export function swallowKey(e: KeyLike, selections: readonly Sel[], blockEnd: number): boolean {
  if (blockEnd <= 0 || selections.length === 0) return false;
  const first = blockEnd + 1;
  if (e.key === 'Backspace') {
    return selections.some((s) => isEmpty(s) && (s.caret.lineNumber <= blockEnd || (s.caret.lineNumber === first && s.caret.column === 1)));
  }
  if (e.key === 'Delete' && !e.shiftKey) {
    return selections.some((s) => isEmpty(s) && s.caret.lineNumber <= blockEnd);
  }
  if (e.key === 'ArrowUp' && e.altKey && !e.shiftKey && !e.ctrlKey && !e.metaKey) {
    return selections.some((s) => Math.min(s.anchor.lineNumber, s.caret.lineNumber) <= first);
  }
  return false;
}

// The ladder selection belongs to the tab it was made in: when the active
// tab changes it is cleared, unless the change is the problems panel
// revealing a cell of that very ladder.
import type { ActiveTab } from '../services/layoutStore';

type LadderReveal = { ladderIndex: number; seq: number } | null;

const resets = new Set<() => void>();

/** The ladder editor registers how its selection is cleared. */
export function onLadderSelectionReset(reset: () => void): () => void {
  resets.add(reset);
  return () => { resets.delete(reset); };
}

/** Whether a change of the active tab clears the selection, and the
 * reveal number seen afterwards. */
export function selectionAfterTabChange(
  previous: ActiveTab, next: ActiveTab, reveal: LadderReveal, seenSeq: number,
): { clear: boolean; seenSeq: number } {
  if (previous.kind === next.kind && previous.index === next.index) return { clear: false, seenSeq };
  if (next.kind === 'ladder' && reveal && reveal.ladderIndex === next.index && reveal.seq > seenSeq) {
    return { clear: false, seenSeq: reveal.seq };
  }
  return { clear: true, seenSeq };
}

let revealSource: () => LadderReveal = () => null;

/** The problems panel tells which ladder cell it is revealing, if any. */
export function setLadderRevealSource(source: () => LadderReveal): void {
  revealSource = source;
}

export function ladderReveal(): LadderReveal {
  return revealSource();
}

export function resetLadderSelection(): void {
  for (const reset of resets) reset();
}

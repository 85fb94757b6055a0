// Undo and redo of ladder edits: whole snapshots of the project's ladder
// list, 50 per stack. Ladders are never changed in place, so keeping the
// list object is enough; a ladder an edit made holds its row grid, which
// shares every row the edit left alone, so a snapshot costs what its edit
// changed.
import { create } from 'zustand';
import type { Code, Ladder } from '../project/types';
import { useProjectStore } from '../project/projectStore';
import { ladderActions } from '../ladder/ladderActions';
import { ladderGrid } from '../ladder/grid';

export const HISTORY_LIMIT = 50;

interface HistoryState {
  stack: Ladder[][];
  redoStack: Ladder[][];
  pushHistory(): void;
  undo(): void;
  redo(): void;
  clear(): void;
}

const capped = (list: Ladder[][]) => (list.length > HISTORY_LIMIT ? list.slice(list.length - HISTORY_LIMIT) : list);

function calledNames(code: readonly Code[]): Set<string> {
  const out = new Set<string>();
  for (const tab of code) {
    if (tab.language !== 'ino') continue;
    for (const m of tab.content.matchAll(/\b([A-Za-z_][A-Za-z0-9_]*)\s*\(\s*\)\s*;/g)) out.add(m[1]);
  }
  return out;
}

/**
 * The ladder list an undo or redo puts back. Ladder add, remove, rename and
 * reorder are not undo steps, while the code tabs follow them; so a ladder
 * that the code calls and the snapshot lacks stays, with its current cells,
 * and the code never calls a ladder that is not there.
 */
export function reconcileSnapshot(snapshot: Ladder[], current: readonly Ladder[], code: readonly Code[]): Ladder[] {
  const names = new Set(snapshot.map((l) => l.name));
  const called = calledNames(code);
  const kept = current.filter((l) => !names.has(l.name) && called.has(l.name));
  return kept.length === 0 ? snapshot : [...snapshot, ...kept];
}

/** A rename of one ladder between two lists with the same cells, or null. */
export function detectRename(before: readonly Ladder[], after: readonly Ladder[]): { from: string; to: string } | null {
  if (before === after || before.length !== after.length) return null;
  let found: { from: string; to: string } | null = null;
  for (let i = 0; i < before.length; i++) {
    if (before[i] === after[i]) continue;
    if (ladderGrid(before[i]) !== ladderGrid(after[i]) || before[i].name === after[i].name || found) return null;
    found = { from: before[i].name, to: after[i].name };
  }
  return found;
}

export function renameInSnapshot(snapshot: Ladder[], from: string, to: string): Ladder[] {
  if (!snapshot.some((l) => l.name === from) || snapshot.some((l) => l.name === to)) return snapshot;
  return snapshot.map((l) => (l.name === from ? { ...l, name: to } : l));
}

export const useLadderHistoryStore = create<HistoryState>((set, get) => {
  function restore(snapshot: Ladder[]): void {
    const project = useProjectStore.getState().vk2.project;
    ladderActions.restoreLaddersSnapshot(reconcileSnapshot(snapshot, project.ladders, project.code));
  }
  return {
    stack: [],
    redoStack: [],
    pushHistory() {
      const current = useProjectStore.getState().vk2.project.ladders;
      set({ stack: capped([...get().stack, current]), redoStack: [] });
    },
    undo() {
      const { stack, redoStack } = get();
      if (stack.length === 0) return;
      const snapshot = stack[stack.length - 1];
      const current = useProjectStore.getState().vk2.project.ladders;
      set({ stack: stack.slice(0, -1), redoStack: capped([...redoStack, current]) });
      restore(snapshot);
    },
    redo() {
      const { stack, redoStack } = get();
      if (redoStack.length === 0) return;
      const snapshot = redoStack[redoStack.length - 1];
      const current = useProjectStore.getState().vk2.project.ladders;
      set({ redoStack: redoStack.slice(0, -1), stack: capped([...stack, current]) });
      restore(snapshot);
    },
    clear() {
      set({ stack: [], redoStack: [] });
    },
  };
});

let watching = false;

/**
 * Keeps the history in step with the project: cleared when another project
 * takes its place, and a ladder rename carried into every snapshot, so
 * that an undo never brings back a name the code no longer calls.
 */
export function watchProjectForHistory(): () => void {
  if (watching) return () => {};
  watching = true;
  const unsubscribe = useProjectStore.subscribe((state, previous) => {
    if (state.projectEpoch !== previous.projectEpoch) {
      useLadderHistoryStore.getState().clear();
      return;
    }
    const rename = detectRename(previous.vk2.project.ladders, state.vk2.project.ladders);
    if (!rename) return;
    const h = useLadderHistoryStore.getState();
    useLadderHistoryStore.setState({
      stack: h.stack.map((s) => renameInSnapshot(s, rename.from, rename.to)),
      redoStack: h.redoStack.map((s) => renameInSnapshot(s, rename.from, rename.to)),
    });
  });
  return () => {
    watching = false;
    unsubscribe();
  };
}

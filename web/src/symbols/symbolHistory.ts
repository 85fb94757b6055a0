// Undo and redo of the symbol table's changes. A change of the symbols also
// rewrites ladder cells (a moved address, a renamed or added name that cells
// wait for), so a step keeps the symbol list and the ladder list before and
// after it; both are never changed in place, so keeping the objects is
// enough. A step is taken back only onto the state it made: any other change
// of the ladders (an edit in the grid, its undo) ends the table's history,
// and so does another project.
import { create } from 'zustand';
import { useProjectStore } from '../project/projectStore';
import type { Ladder, Project } from '../project/types';

export const SYMBOL_HISTORY_LIMIT = 50;

interface TableState {
  symbols: Project['symbols'];
  ladders: Ladder[];
}

interface Step {
  before: TableState;
  after: TableState;
}

interface SymbolHistoryState {
  stack: Step[];
  redoStack: Step[];
  /** Takes back the table's last change; answers whether there was one. */
  undo(): boolean;
  redo(): boolean;
  clear(): void;
}

const stateOf = (project: Project): TableState => ({ symbols: project.symbols, ladders: project.ladders });
const same = (a: TableState, b: TableState) => a.symbols === b.symbols && a.ladders === b.ladders;
const capped = (list: Step[]) => (list.length > SYMBOL_HISTORY_LIMIT ? list.slice(list.length - SYMBOL_HISTORY_LIMIT) : list);

/** Set while a step is put back, so that the watch below does not take it for a new change. */
let restoring = false;

function restore(to: TableState): void {
  restoring = true;
  try {
    useProjectStore.getState().restoreSymbolTable(to.symbols ?? [], to.ladders);
  } finally {
    restoring = false;
  }
}

export const useSymbolHistoryStore = create<SymbolHistoryState>((set, get) => {
  /** Moves the last step of one stack to the other, putting back its `side`; only onto the state the step left. */
  function move(from: 'stack' | 'redoStack', side: 'before' | 'after'): boolean {
    const list = get()[from];
    const step = list[list.length - 1];
    if (!step) return false;
    const now = stateOf(useProjectStore.getState().vk2.project);
    if (!same(now, side === 'before' ? step.after : step.before)) {
      get().clear();
      return false;
    }
    const to = from === 'stack' ? 'redoStack' : 'stack';
    set({ [from]: list.slice(0, -1), [to]: capped([...get()[to], step]) } as Pick<SymbolHistoryState, 'stack' | 'redoStack'>);
    restore(step[side]);
    return true;
  }
  return {
    stack: [],
    redoStack: [],
    undo: () => move('stack', 'before'),
    redo: () => move('redoStack', 'after'),
    clear() {
      if (get().stack.length > 0 || get().redoStack.length > 0) set({ stack: [], redoStack: [] });
    },
  };
});

/**
 * Keeps the history in step with the project: a change of the symbols is a
 * step; a change of the ladders alone, or another project, ends the history.
 */
export function watchProjectForSymbolHistory(): () => void {
  return useProjectStore.subscribe((state, previous) => {
    if (restoring) return;
    const h = useSymbolHistoryStore.getState();
    if (state.projectEpoch !== previous.projectEpoch) {
      h.clear();
      return;
    }
    const before = stateOf(previous.vk2.project);
    const after = stateOf(state.vk2.project);
    if (same(before, after)) return;
    if (before.symbols === after.symbols) {
      h.clear();
      return;
    }
    useSymbolHistoryStore.setState({ stack: capped([...h.stack, { before, after }]), redoStack: [] });
  });
}

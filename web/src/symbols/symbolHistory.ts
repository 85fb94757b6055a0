// Undo and redo of the symbol table's changes. A change of the symbols also
// rewrites ladder cells (a moved address, a renamed or added name that cells
// wait for), so a step keeps the symbol list and the ladder list before and
// after it; both are never changed in place, so keeping the objects is
// enough. A step is taken back only onto the state it made: any other change
// of the ladders (an edit in the grid, its undo) ends the table's history,
// and so does another project.
import { create } from 'zustand';
import { useProjectStore } from '../project/projectStore';
import type { Ladder, Project, Symbol as ProjectSymbol } from '../project/types';

export const SYMBOL_HISTORY_LIMIT = 50;

interface TableState {
  symbols: Project['symbols'];
  ladders: Ladder[];
}

export interface Step {
  before: TableState;
  after: TableState;
}

/** What a step changed, as a text key of the dialogs namespace with its
 * values, and the address of the symbol it changed (none for a change of
 * several). */
export interface StepChange {
  key: string;
  params: Record<string, string>;
  address?: string;
}

/** A symbol as a change names it: its address, and its name in brackets. */
const named = (s: ProjectSymbol) => (s.name.trim() === '' ? s.address : `${s.address} (${s.name.trim()})`);

/** What turned the symbol list `before` into `after`: one symbol added or
 * deleted, one field of one symbol changed, or else the table as a whole
 * (an import). */
export function describeChange(before: readonly ProjectSymbol[] = [], after: readonly ProjectSymbol[] = []): StepChange {
  const same = (a: ProjectSymbol, b: ProjectSymbol) => a.address === b.address && a.name === b.name && (a.comment ?? '') === (b.comment ?? '');
  const whole: StepChange = { key: 'symbol.change.table', params: {} };
  if (after.length === before.length + 1) {
    const i = before.findIndex((s, k) => !same(s, after[k]));
    const at = i < 0 ? before.length : i;
    const rest = [...after.slice(0, at), ...after.slice(at + 1)];
    if (!rest.every((s, k) => same(s, before[k]))) return whole;
    return { key: 'symbol.change.added', params: { symbol: named(after[at]) }, address: after[at].address };
  }
  if (after.length < before.length) {
    const gone = before.filter((s) => !after.some((a) => same(a, s)));
    const address = gone[0]?.address;
    if (gone.length === 0 || gone.some((s) => s.address !== address) || before.length - after.length !== gone.length) return whole;
    return { key: 'symbol.change.deleted', params: { symbol: named(gone[0]) }, address };
  }
  if (after.length !== before.length) return whole;
  const changed = before.map((s, k) => [s, after[k]] as const).filter(([a, b]) => !same(a, b));
  if (changed.length !== 1) return whole;
  const [[was, now]] = changed;
  const fields = [was.address !== now.address, was.name !== now.name, (was.comment ?? '') !== (now.comment ?? '')];
  if (fields.filter(Boolean).length !== 1) return whole;
  if (fields[0]) return { key: 'symbol.change.address', params: { old: was.address, address: now.address }, address: now.address };
  if (fields[1]) return { key: 'symbol.change.name', params: { address: now.address, name: now.name }, address: now.address };
  return (now.comment ?? '') === ''
    ? { key: 'symbol.change.commentCleared', params: { address: now.address }, address: now.address }
    : { key: 'symbol.change.comment', params: { address: now.address }, address: now.address };
}

interface SymbolHistoryState {
  stack: Step[];
  redoStack: Step[];
  /** The step the last undo or redo moved, or null when it moved none. */
  moved: Step | null;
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
    if (!step) {
      set({ moved: null });
      return false;
    }
    const now = stateOf(useProjectStore.getState().vk2.project);
    if (!same(now, side === 'before' ? step.after : step.before)) {
      get().clear();
      set({ moved: null });
      return false;
    }
    const to = from === 'stack' ? 'redoStack' : 'stack';
    set({ [from]: list.slice(0, -1), [to]: capped([...get()[to], step]), moved: step } as Pick<SymbolHistoryState, 'stack' | 'redoStack' | 'moved'>);
    restore(step[side]);
    return true;
  }
  return {
    stack: [],
    redoStack: [],
    moved: null,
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

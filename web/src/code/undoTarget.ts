// Undo and redo of the Edit menu and the command map: on a code tab they
// act on the shown editor (its own undo history), on a ladder tab they
// stay the ladder's.
import { commandById, registerCommands, type CommandDef } from '../shell/commandMap';
import { useLayoutStore } from '../services/layoutStore';

export interface UndoTarget {
  undo(): void;
  redo(): void;
}

let target: UndoTarget | null = null;

/** The shown, writable editor makes itself the target; the answer withdraws
 * it, unless another editor has taken its place since. */
export function setCodeUndoTarget(next: UndoTarget): () => void {
  target = next;
  return () => {
    if (target === next) target = null;
  };
}

/** Wraps the two commands; the answer puts the ladder's own back. */
export function installCodeUndo(): () => void {
  const bases = ['editor.undoLadder', 'editor.redoLadder'].map(commandById).filter((c): c is CommandDef => c !== undefined);
  const defs = bases.map((base): CommandDef => ({
    ...base,
    run: () => {
      if (useLayoutStore.getState().activeTab.kind !== 'code') return base.run();
      if (!target) return undefined;
      if (base.id === 'editor.undoLadder') target.undo();
      else target.redo();
      return undefined;
    },
  }));
  const off = registerCommands(defs);
  return () => {
    off();
    registerCommands(bases);
  };
}

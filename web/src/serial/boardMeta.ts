// The few facts of the project's board that the serial dialogs read: the
// default memory sizes and the serial channels. Loaded once per board; a
// board whose facts cannot be read counts as not loaded.
import { create } from 'zustand';
import { getBoardMeta } from '../native/commands';

export interface BoardFacts {
  memoryDefaults: Record<string, number>;
  serialIds: string[];
}

interface BoardMetaState {
  byBoard: Record<string, BoardFacts>;
  load(boardId: string): void;
}

const pending = new Set<string>();

function facts(answer: unknown): BoardFacts {
  const record = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const defaults = (record.memory_defaults && typeof record.memory_defaults === 'object' ? record.memory_defaults : {}) as Record<string, unknown>;
  const memoryDefaults: Record<string, number> = {};
  for (const [k, v] of Object.entries(defaults)) if (typeof v === 'number') memoryDefaults[k] = v;
  const serials = Array.isArray(record.serials) ? record.serials : Array.isArray(record.serial_channels) ? record.serial_channels : [];
  const serialIds = serials
    .map((s) => (typeof s === 'string' ? s : s && typeof s === 'object' ? (s as { id?: unknown }).id : undefined))
    .filter((id): id is string => typeof id === 'string');
  return { memoryDefaults, serialIds };
}

export const useBoardMetaStore = create<BoardMetaState>((set, get) => ({
  byBoard: {},
  load(boardId) {
    if (!boardId || get().byBoard[boardId] || pending.has(boardId)) return;
    pending.add(boardId);
    getBoardMeta(boardId).then(
      (answer) => set((s) => ({ byBoard: { ...s.byBoard, [boardId]: facts(answer) } })),
      () => { /* not loaded: readers fall back */ },
    ).finally(() => pending.delete(boardId));
  },
}));

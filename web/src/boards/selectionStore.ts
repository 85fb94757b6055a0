// The open board-selection request and the pin-map dialog's state. A new
// request ends the one before it with null.
import { create } from 'zustand';
import type { ModuleCounts, PinOverride, SerialBuffers } from './rules';

export interface SelectionResult {
  boardId: string;
  /** Counts plus, when there are any, the module pin overrides. */
  modules?: ModuleCounts;
  serialBuffers?: SerialBuffers;
  /** Only for a new project whose pins were edited. */
  pinOverrides?: PinOverride[];
}

export interface SelectionRequest {
  token: number;
  mode: 'new' | 'change';
  initialBoardId?: string;
  initialModules?: ModuleCounts;
  boardMemory?: Record<string, ModuleCounts>;
  initialSerialBuffers?: SerialBuffers;
  resolve(result: SelectionResult | null): void;
}

interface SelectionState {
  active: SelectionRequest | null;
  lastToken: number;
  ask(request: Omit<SelectionRequest, 'token' | 'resolve'>): Promise<SelectionResult | null>;
  resolveActive(result: SelectionResult | null): void;
}

export const useBoardSelectionStore = create<SelectionState>((set, get) => ({
  active: null,
  lastToken: 0,
  ask(request) {
    get().active?.resolve(null);
    const token = get().lastToken + 1;
    return new Promise((resolve) => set({ active: { ...request, token, resolve }, lastToken: token }));
  },
  resolveActive(result) {
    const active = get().active;
    if (!active) return;
    set({ active: null });
    active.resolve(result);
  },
}));

interface PinMapState {
  active: boolean;
  boardId: string;
  open(boardId: string): void;
  close(): void;
}

export const usePinMapDialogStore = create<PinMapState>((set) => ({
  active: false,
  boardId: '',
  open: (boardId) => set({ active: true, boardId }),
  close: () => set({ active: false }),
}));

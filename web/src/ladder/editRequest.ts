// Requests to open the cell editor at a cell, from the editing commands
// and the other panels; the ladder view consumes them.
import { create } from 'zustand';
import type { Ladder } from '../project/types';

export interface EditRequest {
  row: number;
  col: number;
  seq: number;
  mode: 'address' | 'symbol';
  /** Set when the edit finishes a placement (a contact or coil placed by its key): the
   * ladder list right after that placement, whose undo step the edit's commit shares. */
  placed?: readonly Ladder[];
}

interface EditRequestState {
  pendingEdit: EditRequest | null;
  requestCellEdit(at: { row: number; col: number }, mode?: 'address' | 'symbol', placed?: readonly Ladder[]): void;
  consumePendingEdit(): void;
}

export const useCellEditRequestStore = create<EditRequestState>((set, get) => ({
  pendingEdit: null,
  requestCellEdit(at, mode = 'address', placed) {
    const seq = (get().pendingEdit?.seq ?? lastSeq) + 1;
    lastSeq = seq;
    set({ pendingEdit: { row: at.row, col: at.col, seq, mode, ...(placed ? { placed } : {}) } });
  },
  consumePendingEdit() {
    set({ pendingEdit: null });
  },
}));

let lastSeq = 0;

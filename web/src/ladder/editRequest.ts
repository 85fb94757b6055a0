// Requests to open the cell editor at a cell, from the editing commands
// and the other panels; the ladder view consumes them.
import { create } from 'zustand';

export interface EditRequest {
  row: number;
  col: number;
  seq: number;
  mode: 'address' | 'symbol';
}

interface EditRequestState {
  pendingEdit: EditRequest | null;
  requestCellEdit(at: { row: number; col: number }, mode?: 'address' | 'symbol'): void;
  consumePendingEdit(): void;
}

export const useCellEditRequestStore = create<EditRequestState>((set, get) => ({
  pendingEdit: null,
  requestCellEdit(at, mode = 'address') {
    const seq = (get().pendingEdit?.seq ?? lastSeq) + 1;
    lastSeq = seq;
    set({ pendingEdit: { row: at.row, col: at.col, seq, mode } });
  },
  consumePendingEdit() {
    set({ pendingEdit: null });
  },
}));

let lastSeq = 0;

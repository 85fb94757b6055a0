// The read-only viewer of a file outside the project (opened by
// go-to-definition into a generated or library header).
import { create } from 'zustand';

export interface OpenHeader {
  uri: string;
  content: string;
  label: string;
}

interface HeaderViewerState {
  open: OpenHeader | null;
  openHeader(uri: string, content: string, label: string): void;
  close(): void;
}

export const useHeaderViewerStore = create<HeaderViewerState>((set, get) => ({
  open: null,
  openHeader(uri, content, label) {
    set({ open: { uri, content, label } });
  },
  close() {
    if (get().open !== null) set({ open: null });
  },
}));

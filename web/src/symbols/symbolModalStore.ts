// Whether the symbol table shows, and the address it was opened on.
import { create } from 'zustand';

export interface SymbolPrefill {
  address: string;
  nonce: number;
}

interface SymbolModalState {
  active: boolean;
  prefill: SymbolPrefill | null;
  open(): void;
  openAt(address: string): void;
  close(): void;
  dismiss(): void;
  toggle(): void;
  toggleFromLadder(): void;
}

/** Gives the keyboard back to the ladder grid of the open ladder tab. */
function focusLadder(): void {
  const grid = globalThis.document?.querySelector<HTMLElement>('.ladder-grid');
  grid?.focus();
}

export const useSymbolModalStore = create<SymbolModalState>((set, get) => ({
  active: false,
  prefill: null,
  open() {
    if (!get().active) set({ active: true, prefill: null });
  },
  openAt(address) {
    set({ active: true, prefill: { address, nonce: (get().prefill?.nonce ?? 0) + 1 } });
  },
  close() {
    if (get().active) set({ active: false, prefill: null });
  },
  dismiss() {
    get().close();
    focusLadder();
  },
  toggle() {
    set({ active: !get().active, prefill: null });
  },
  toggleFromLadder() {
    if (get().active) get().dismiss();
    else set({ active: true, prefill: null });
  },
}));

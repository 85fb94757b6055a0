// The warnings the code editor marks on a tab's lines apart from the
// language server's own diagnostics (the build's library-name warnings on
// the include lines), by tab name: each editor marks those of its tab.
import { create } from 'zustand';
import type { ProblemItem } from '../build/problemsStore';

interface TabMarkersState {
  byTab: ReadonlyMap<string, ProblemItem[]>;
  set(byTab: ReadonlyMap<string, ProblemItem[]>): void;
}

export const useTabMarkersStore = create<TabMarkersState>((set, get) => ({
  byTab: new Map(),
  set(byTab) {
    if (byTab.size === 0 && get().byTab.size === 0) return;
    set({ byTab: new Map(byTab) });
  },
}));

// The one confirmation dialog, as a promise of the user's answer.
import { create } from 'zustand';

export interface ConfirmOptions {
  title?: string;
  body: string;
  confirmLabel?: string;
  cancelLabel?: string;
  kind?: string;
  defaultFocus?: 'cancel' | 'confirm';
}

interface ConfirmState {
  active: { options: ConfirmOptions; resolve(value: boolean): void } | null;
  confirm(options: ConfirmOptions): Promise<boolean>;
  resolveActive(value: boolean): void;
}

export const useConfirmStore = create<ConfirmState>((set, get) => ({
  active: null,
  confirm(options) {
    get().active?.resolve(false);
    return new Promise<boolean>((resolve) => {
      set({ active: { options: { kind: 'warning', ...options }, resolve } });
    });
  },
  resolveActive(value) {
    const active = get().active;
    if (!active) return;
    set({ active: null });
    active.resolve(value);
  },
}));

export const confirm = (options: ConfirmOptions) => useConfirmStore.getState().confirm(options);

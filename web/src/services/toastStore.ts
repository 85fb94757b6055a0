// Toasts: short notices at the bottom right; the newest three show.
import { create } from 'zustand';
import { announce } from './announce';

export type ToastKind = 'error' | 'info' | 'success';
export interface ToastAction {
  label: string;
  run(): void;
}
export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
  sticky: boolean;
  action?: ToastAction;
}

interface ToastState {
  toasts: Toast[];
  /** `say`, when given, is what a screen reader is told in place of the
   * message (the message with the reason a panel shows beside it). */
  notify(options: { kind: ToastKind; message: string; durationMs?: number; action?: ToastAction; say?: string }): number;
  dismiss(id: number): void;
  dismissTopmost(): number | null;
}

let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();

export const useToastStore = create<ToastState>((set, get) => ({
  toasts: [],
  notify({ kind, message, durationMs = 4000, action, say }) {
    const id = nextId++;
    const sticky = durationMs <= 0;
    let toasts = get().toasts;
    if (sticky) {
      for (const old of toasts.filter((x) => x.sticky && x.kind === kind && x.message === message)) {
        const timer = timers.get(old.id);
        if (timer) clearTimeout(timer);
        timers.delete(old.id);
      }
      toasts = toasts.filter((x) => !(x.sticky && x.kind === kind && x.message === message));
    }
    set({ toasts: [...toasts, { id, kind, message, sticky, action }] });
    announce(say ?? message, kind === 'error' ? 'assertive' : 'polite');
    if (!sticky) timers.set(id, setTimeout(() => get().dismiss(id), durationMs));
    return id;
  },
  dismiss(id) {
    const timer = timers.get(id);
    if (timer) clearTimeout(timer);
    timers.delete(id);
    if (get().toasts.some((x) => x.id === id)) set({ toasts: get().toasts.filter((x) => x.id !== id) });
  },
  dismissTopmost() {
    const toasts = get().toasts;
    if (toasts.length === 0) return null;
    const id = toasts[toasts.length - 1].id;
    get().dismiss(id);
    return id;
  },
}));

export function notify(kind: ToastKind, message: string, durationMs?: number): number {
  return useToastStore.getState().notify({ kind, message, durationMs });
}

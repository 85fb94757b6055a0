// The board facts and pins the dialogs need, asked of the native side once
// per board (and per override list for pins) and kept while the interface runs.
import { useEffect } from 'react';
import { create } from 'zustand';
import { getBoardMeta, getBoardPins } from '../native/commands';
import { errorText } from '../native/errors';
import type { BoardFacts } from './memoryRules';

export interface Loaded<T> {
  status: 'idle' | 'loading' | 'loaded' | 'error';
  value?: T;
  error?: string;
}

export interface BoardPin {
  ldindex: string;
  arduino_pin: string;
  direction: string;
  kind: string;
}

interface CacheState {
  facts: Record<string, Loaded<BoardFacts>>;
  pins: Record<string, Loaded<BoardPin[]>>;
  loadFacts(boardId: string): void;
  loadPins(boardId: string, overrides: unknown[]): void;
}

export const pinKey = (boardId: string, overrides: unknown[]) => JSON.stringify([boardId, overrides]);

function factsOf(answer: unknown): BoardFacts {
  const a = (answer ?? {}) as Partial<BoardFacts>;
  return {
    chip: typeof a.chip === 'string' ? a.chip : '',
    ram_size: typeof a.ram_size === 'number' ? a.ram_size : null,
    memory_defaults: a.memory_defaults && typeof a.memory_defaults === 'object' ? a.memory_defaults : {},
    serial_channels: Array.isArray(a.serial_channels) ? a.serial_channels : [],
  };
}

export const useMemoryBoardCache = create<CacheState>((set, get) => ({
  facts: {},
  pins: {},
  loadFacts(boardId) {
    const now = get().facts[boardId]?.status;
    if (now === 'loading' || now === 'loaded') return;
    set({ facts: { ...get().facts, [boardId]: { status: 'loading' } } });
    getBoardMeta(boardId).then(
      (answer) => set({ facts: { ...get().facts, [boardId]: { status: 'loaded', value: factsOf(answer) } } }),
      (e) => set({ facts: { ...get().facts, [boardId]: { status: 'error', error: errorText(e) } } }),
    );
  },
  loadPins(boardId, overrides) {
    const key = pinKey(boardId, overrides);
    const now = get().pins[key]?.status;
    if (now === 'loading' || now === 'loaded') return;
    set({ pins: { ...get().pins, [key]: { status: 'loading' } } });
    getBoardPins(boardId, overrides).then(
      (answer) => set({ pins: { ...get().pins, [key]: { status: 'loaded', value: (answer ?? []) as BoardPin[] } } }),
      (e) => set({ pins: { ...get().pins, [key]: { status: 'error', error: errorText(e) } } }),
    );
  },
}));

/** The facts of a board, loaded when asked for (and again for another board). */
export function useBoardFacts(boardId: string, enabled = true): Loaded<BoardFacts> {
  const entry = useMemoryBoardCache((s) => s.facts[boardId]);
  useEffect(() => {
    if (enabled && boardId) useMemoryBoardCache.getState().loadFacts(boardId);
  }, [boardId, enabled]);
  return entry ?? { status: 'idle' };
}

export function useBoardPins(boardId: string, overrides: unknown[], enabled = true): Loaded<BoardPin[]> {
  const key = pinKey(boardId, overrides);
  const entry = useMemoryBoardCache((s) => s.pins[key]);
  useEffect(() => {
    if (enabled && boardId) useMemoryBoardCache.getState().loadPins(boardId, overrides);
    // The key stands for the board and the overrides.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, enabled]);
  return entry ?? { status: 'idle' };
}

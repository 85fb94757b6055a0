// The newest monitored values by PLC address, from the board's monitoring
// frames (`ladder:monitoring`), and the display preferences of live values.
import { create } from 'zustand';
import { onLadderMonitoring } from '../native/commands';
import { readStorage, writeStorage } from '../shell/storage';
import type { LiveValue, NumberFormat } from './power';

export const STALE_MS = 500;

export interface MonitorSnapshot {
  p: boolean[];
  m: boolean[];
  c: number[];
  t: number[];
  d: number[];
  r: (number | null)[];
  board_millis: number;
  c_done: boolean[];
  t_done: boolean[];
  caps: number;
}

const EMPTY = new Map<string, LiveValue>();

export function valuesOf(s: MonitorSnapshot, unsignedWords: ReadonlySet<string> = new Set()): Map<string, LiveValue> {
  const out = new Map<string, LiveValue>();
  const list = <T,>(xs: T[] | undefined) => (Array.isArray(xs) ? xs : []);
  list(s.p).forEach((on, i) => out.set(`P${i}`, { kind: 'bit', on: on === true }));
  list(s.m).forEach((on, i) => out.set(`M${i}`, { kind: 'bit', on: on === true }));
  for (const [area, xs] of [['C', s.c], ['T', s.t], ['D', s.d]] as const) {
    list(xs).forEach((value, i) => {
      const key = `${area}${i}`;
      out.set(key, { kind: 'num', value: typeof value === 'number' ? value : null, dtype: unsignedWords.has(key) ? 'u16' : 'i16' });
    });
  }
  list(s.r).forEach((value, i) => out.set(`R${i}`, { kind: 'num', value: typeof value === 'number' ? value : null, dtype: 'f32' }));
  list(s.c_done).forEach((on, i) => out.set(`C${i}#done`, { kind: 'bit', on: on === true }));
  list(s.t_done).forEach((on, i) => out.set(`T${i}#done`, { kind: 'bit', on: on === true }));
  return out;
}

interface LiveState {
  enabled: boolean;
  byAddress: ReadonlyMap<string, LiveValue>;
  lastFrameAt: number;
  boardMillis: number;
  unsignedWords: ReadonlySet<string>;
  enable(): Promise<void>;
  disable(): void;
  receive(snapshot: MonitorSnapshot, now?: number): void;
}

let unlisten: (() => void) | null = null;
let staleTimer: ReturnType<typeof setTimeout> | null = null;

export const useLiveMonitorStore = create<LiveState>((set, get) => ({
  enabled: false,
  byAddress: EMPTY,
  lastFrameAt: 0,
  boardMillis: 0,
  unsignedWords: new Set(),
  async enable() {
    if (get().enabled) return;
    set({ enabled: true });
    try {
      const stop = await onLadderMonitoring((payload) => {
        const frame = (payload as { frame?: { snapshot?: MonitorSnapshot } } | null)?.frame;
        if (frame?.snapshot) get().receive(frame.snapshot);
      });
      if (!get().enabled) stop();
      else unlisten = stop;
    } catch (e) {
      console.error('live monitoring: cannot listen for frames:', e);
    }
  },
  disable() {
    unlisten?.();
    unlisten = null;
    if (staleTimer) clearTimeout(staleTimer);
    staleTimer = null;
    set({ enabled: false, byAddress: EMPTY, lastFrameAt: 0, boardMillis: 0 });
  },
  receive(snapshot, now = Date.now()) {
    if (!get().enabled) return;
    set({
      byAddress: valuesOf(snapshot, get().unsignedWords),
      lastFrameAt: now,
      boardMillis: typeof snapshot.board_millis === 'number' ? snapshot.board_millis : 0,
    });
    if (staleTimer) clearTimeout(staleTimer);
    staleTimer = setTimeout(() => {
      if (get().enabled) set({ lastFrameAt: 0, boardMillis: 0 });
    }, STALE_MS);
  },
}));

export type SymbolDisplayMode = 'addr+sym' | 'sym';
const MODE_KEY = 'velka:symbol-display';
const FORMAT_KEY = 'velka:cell-number-format';
const FORMATS: NumberFormat[] = ['signed-decimal', 'unsigned-decimal', 'hex', 'binary', 'float'];

export const useSymbolDisplayModeStore = create<{ mode: SymbolDisplayMode; setMode(m: SymbolDisplayMode): void }>((set, get) => ({
  mode: readStorage(MODE_KEY) === 'sym' ? 'sym' : 'addr+sym',
  setMode(mode) {
    if (mode === get().mode) return;
    writeStorage(MODE_KEY, mode === 'addr+sym' ? null : mode);
    set({ mode });
  },
}));

export const useCellNumberFormatStore = create<{ format: NumberFormat; setFormat(f: NumberFormat): void }>((set, get) => {
  const stored = readStorage(FORMAT_KEY);
  return {
    format: FORMATS.includes(stored as NumberFormat) ? (stored as NumberFormat) : 'signed-decimal',
    setFormat(format) {
      if (format === get().format) return;
      writeStorage(FORMAT_KEY, format === 'signed-decimal' ? null : format);
      set({ format });
    },
  };
});

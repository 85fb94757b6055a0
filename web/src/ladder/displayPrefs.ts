// The display preferences of live values on the grid: how symbols are shown
// beside addresses and the number format of cell values, kept per user in
// web storage.
import { create } from 'zustand';
import { readStorage, writeStorage } from '../services/storage';
import type { NumberFormat } from './power';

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

// The open flags of the four dialogs, and the map's remembered tab, scroll
// position and pending jump.
import { create } from 'zustand';
import type { MapArea, UsedRecord } from './mapRules';

interface OpenFlag {
  isOpen: boolean;
  open(): void;
  close(): void;
}

const openFlag = () => create<OpenFlag>((set) => ({
  isOpen: false,
  open: () => set({ isOpen: true }),
  close: () => set({ isOpen: false }),
}));

export const useCommunicationDialogStore = openFlag();
export const useMemorySettingsDialogStore = openFlag();
export const useRetainDialogStore = openFlag();

interface MemoryMapState {
  active: boolean;
  detail: { address: string; usage: UsedRecord } | null;
  tab: MapArea;
  scrollTop: number;
  jumpHighlight: number | null;
  open(target?: { area: MapArea; index: number }): void;
  close(): void;
  showDetail(address: string, usage: UsedRecord): void;
  closeDetail(): void;
  setTab(area: MapArea): void;
  setScrollTop(position: number): void;
  consumeJump(): void;
}

export const useMemoryMapStore = create<MemoryMapState>((set) => ({
  active: false,
  detail: null,
  tab: 'P',
  scrollTop: 0,
  jumpHighlight: null,
  open: (target) => set(target ? { active: true, tab: target.area, jumpHighlight: target.index } : { active: true }),
  close: () => set({ active: false, detail: null }),
  showDetail: (address, usage) => set({ detail: { address, usage } }),
  closeDetail: () => set({ detail: null }),
  setTab: (tab) => set({ tab }),
  setScrollTop: (scrollTop) => set({ scrollTop }),
  consumeJump: () => set({ jumpHighlight: null }),
}));

// The global ladder design from settings.toml, and the hook that keeps the
// root style in step with it and the open project's design.
import { useEffect } from 'react';
import { create } from 'zustand';
import * as native from '../native/commands';
import { errorText } from '../native/errors';
import { useProjectStore } from '../project/projectStore';
import type { LadderDesignConfig } from '../project/types';
import { applyDesign } from './design';

type Status = 'idle' | 'loading' | 'loaded' | 'error';

interface DesignSettingsState {
  globalConfig: LadderDesignConfig;
  status: Status;
  error?: string;
  loadDesignSettings(): Promise<void>;
  saveDesignSettings(design: LadderDesignConfig): Promise<void>;
}

export const useDesignSettingsStore = create<DesignSettingsState>((set, get) => ({
  globalConfig: {},
  status: 'idle',
  async loadDesignSettings() {
    const status = get().status;
    if (status === 'loading' || status === 'loaded') return;
    set({ status: 'loading' });
    try {
      const answer = await native.getDesignSettings();
      set({ globalConfig: answer ?? {}, status: 'loaded', error: undefined });
    } catch (e) {
      set({ status: 'error', error: errorText(e) });
    }
  },
  async saveDesignSettings(design) {
    await native.saveDesignSettings(design);
    set({ globalConfig: design, status: 'loaded', error: undefined });
  },
}));

export function useApplyLadderDesign(): void {
  const globalConfig = useDesignSettingsStore((s) => s.globalConfig);
  const projectDesign = useProjectStore((s) => s.vk2.project.ladder_design);
  useEffect(() => {
    void useDesignSettingsStore.getState().loadDesignSettings();
  }, []);
  useEffect(() => {
    applyDesign(document.documentElement, globalConfig, projectDesign);
  }, [globalConfig, projectDesign]);
}

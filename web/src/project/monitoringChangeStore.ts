// Whether the program on the board may not carry the project's current
// monitoring set-up (the port changed, or a program reset removed
// monitoring), and why.
import { create } from 'zustand';

export type MonitoringChangeReason = 'port' | 'reset';

interface MonitoringChangeState {
  changedSinceUpload: boolean;
  reason: MonitoringChangeReason;
  markChanged(): void;
  markProgramReset(): void;
  clear(): void;
}

export const useMonitoringChangeStore = create<MonitoringChangeState>((set, get) => ({
  changedSinceUpload: false,
  reason: 'port',
  markChanged() {
    if (!get().changedSinceUpload) set({ changedSinceUpload: true, reason: 'port' });
  },
  markProgramReset() {
    const s = get();
    if (!(s.changedSinceUpload && s.reason === 'reset')) set({ changedSinceUpload: true, reason: 'reset' });
  },
  clear() {
    if (get().changedSinceUpload) set({ changedSinceUpload: false, reason: 'port' });
  },
}));

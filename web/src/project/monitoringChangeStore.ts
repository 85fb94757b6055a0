// Whether the program on the board may not carry the project's current
// monitoring set-up (the port changed, a program reset removed monitoring,
// or a write to the board did not finish), and why.
import { create } from 'zustand';

export type MonitoringChangeReason = 'port' | 'reset' | 'incomplete';

interface MonitoringChangeState {
  changedSinceUpload: boolean;
  reason: MonitoringChangeReason;
  markChanged(): void;
  markProgramReset(): void;
  /** A board action began writing the board and did not finish: the board
   * holds neither the program nor the reset program. */
  markIncomplete(): void;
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
  markIncomplete() {
    const s = get();
    if (!(s.changedSinceUpload && s.reason === 'incomplete')) set({ changedSinceUpload: true, reason: 'incomplete' });
  },
  clear() {
    if (get().changedSinceUpload) set({ changedSinceUpload: false, reason: 'port' });
  },
}));

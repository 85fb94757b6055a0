// Which of the two report dialogs (bug report, improvement request) is open.
import { create } from 'zustand';

interface ReportDialogState {
  bugReportOpen: boolean;
  improvementOpen: boolean;
  openBugReport(): void;
  closeBugReport(): void;
  openImprovement(): void;
  closeImprovement(): void;
}

export const useReportDialogStore = create<ReportDialogState>((set) => ({
  bugReportOpen: false,
  improvementOpen: false,
  openBugReport: () => set({ bugReportOpen: true }),
  closeBugReport: () => set({ bugReportOpen: false }),
  openImprovement: () => set({ improvementOpen: true }),
  closeImprovement: () => set({ improvementOpen: false }),
}));

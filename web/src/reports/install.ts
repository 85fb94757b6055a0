// The Help menu's report and update items.
import { registerMenuAction } from '../shell/menus';
import { useReportDialogStore } from './reportDialogStore';
import { manualUpdateCheck } from './updaterStore';

export function installReports(): () => void {
  const undo = [
    registerMenuAction('help.reportBug', () => useReportDialogStore.getState().openBugReport()),
    registerMenuAction('help.requestImprovement', () => useReportDialogStore.getState().openImprovement()),
    registerMenuAction('help.checkUpdate', () => { void manualUpdateCheck(); }),
  ];
  return () => { for (const u of undo) u(); };
}

// Problem reports and updates in the shell: their dialogs and the Help
// menu's items.
import { registerInstaller, registerOverlay } from '../shell/contributions';
import { installReports } from './install';
import { ReportsLayer } from './ReportsLayer';

export function registerReports(): void {
  registerOverlay('reports', ReportsLayer);
  registerInstaller(installReports);
}

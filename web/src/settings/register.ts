// The settings feature in the shell: its dialog, the activity-bar button,
// File → Preferences, the Ladder Design command, the command that opens the
// Ladder Display tab (where the monitoring port is chosen), and the
// project's ladder design applied to the page.
import { registerCommands } from '../shell/commandMap';
import { registerActivity, registerOverlay, registerShellHook } from '../shell/contributions';
import { registerMenuAction } from '../shell/menus';
import { useApplyLadderDesign } from '../ladder/designSettingsStore';
import { SettingsDialog } from './SettingsDialog';
import { useSettingsModalStore } from './settingsModalStore';

export function registerSettings(): void {
  registerShellHook(useApplyLadderDesign);
  registerOverlay('settings', SettingsDialog);
  registerActivity('settings', {
    usePressed: () => useSettingsModalStore((s) => s.isOpen),
    press: () => useSettingsModalStore.getState().open(),
  });
  registerMenuAction('file.settings', () => useSettingsModalStore.getState().open('general'));
  registerCommands([
    { id: 'file.ladderDesign', run: () => useSettingsModalStore.getState().open('ladderDesign') },
    { id: 'settings.ladderDisplay', run: () => useSettingsModalStore.getState().open('ladderDisplay') },
  ]);
}

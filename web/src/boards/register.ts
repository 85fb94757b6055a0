// The boards feature in the shell: the Boards view of the sidebar, the
// board selection and pin map dialogs, the activity-bar button of the pin
// map, and its commands and menu items.
import { registerActivity, registerInstaller, registerOverlay, registerSidebarView } from '../shell/contributions';
import { BoardSelectDialog } from './BoardSelectDialog';
import { BoardsPanel } from './BoardsPanel';
import { installBoards, openPinMap } from './install';
import { PinMapDialog } from './PinMapDialog';
import { usePinMapDialogStore } from './selectionStore';

export function registerBoards(): void {
  registerSidebarView('boards', BoardsPanel);
  registerOverlay('boardSelect', BoardSelectDialog);
  registerOverlay('pinMap', PinMapDialog);
  registerActivity('memory', { usePressed: () => usePinMapDialogStore((s) => s.active), press: openPinMap });
  registerInstaller(installBoards);
}

// The menu bar's menus. Command items run through the command map; a
// command or action that is not built yet shows disabled.
import { appInfo } from '../native/bridge';
import { notify } from '../services/toastStore';
import { closeMainWindow } from './windowClose';

export type MenuEntry =
  | { kind: 'command'; label: string; command: string }
  | { kind: 'action'; label: string; run?: () => void }
  | { kind: 'separator' };

export interface MenuDef {
  id: string;
  title: string;
  items: MenuEntry[];
}

const registeredActions = new Map<string, () => void>();

/** A feature that is built later supplies the function of an action item
 * by its label key; until then the item shows disabled. */
export function registerMenuAction(label: string, run: () => void): () => void {
  registeredActions.set(label, run);
  return () => {
    if (registeredActions.get(label) === run) registeredActions.delete(label);
  };
}

/** The function an action item runs, or undefined while it is not built. */
export function menuActionOf(item: MenuEntry): (() => void) | undefined {
  return item.kind === 'action' ? item.run ?? registeredActions.get(item.label) : undefined;
}

const cmd = (label: string, command: string): MenuEntry => ({ kind: 'command', label, command });
const act = (label: string, run?: () => void): MenuEntry => ({ kind: 'action', label, run });
const sep: MenuEntry = { kind: 'separator' };

export const MENUS: MenuDef[] = [
  {
    id: 'file', title: 'file.title', items: [
      cmd('file.new', 'file.new'), cmd('file.open', 'file.open'), cmd('file.save', 'file.save'),
      cmd('file.saveAs', 'file.saveAs'), sep, cmd('file.printCode', 'file.printCode'), sep,
      act('file.settings'), sep,
      act('file.quit', () => { void closeMainWindow(); }),
    ],
  },
  {
    id: 'edit', title: 'edit.title', items: [
      cmd('edit.undo', 'editor.undoLadder'), cmd('edit.redo', 'editor.redoLadder'), sep,
      cmd('edit.cut', 'editor.cutCells'), cmd('edit.copy', 'editor.copyCells'), cmd('edit.paste', 'editor.pasteCells'),
      cmd('edit.delete', 'editor.deleteCell'),
    ],
  },
  {
    id: 'view', title: 'view.title', items: [
      cmd('view.toggleSidebar', 'view.toggleSidebar'), cmd('view.togglePanel', 'view.togglePanel'),
      cmd('view.toggleMonitoring', 'view.toggleMonitoring'),
    ],
  },
  {
    id: 'run', title: 'run.title', items: [
      cmd('run.build', 'build.run'), cmd('run.upload', 'build.upload'), act('run.resetProgram'), act('run.resetEeprom'), sep,
      act('run.cancelUpload'), sep, act('run.createUploader'), sep, act('run.communication'), sep,
      cmd('run.writeValueToArduino', 'run.writeValueToArduino'), act('run.memoryWriteTable'),
    ],
  },
  {
    id: 'settings', title: 'settings.title', items: [
      cmd('file.memorySettings', 'file.memorySettings'), cmd('file.ladderDesign', 'file.ladderDesign'),
      cmd('file.pinMap', 'file.pinMap'), cmd('file.changeBoard', 'file.changeBoard'), sep,
      cmd('file.memoryMap', 'file.memoryMap'), sep, cmd('file.eepromRetain', 'file.eepromRetain'),
    ],
  },
  {
    id: 'help', title: 'help.title', items: [
      act('help.reportBug'), act('help.requestImprovement'), sep, act('help.checkUpdate'),
      act('help.about', () => { const app = appInfo(); notify('info', `${app.name} · v${app.version}`); }),
    ],
  },
];

// Wires the memory dialogs into the shell: the settings menu's commands,
// Run → Communication, and what is put away when another project opens.
import { useLadderSelectionStore } from '../ladder/selection';
import { onProjectSwitch, useProjectStore } from '../project/projectStore';
import { registerCommands } from '../shell/commandMap';
import { useLayoutStore } from '../services/layoutStore';
import { registerMenuAction } from '../shell/menus';
import { registerInstaller, registerOverlay } from '../shell/contributions';
import { MemoryDialogs } from './MemoryDialogs';
import { addressInCellText } from './mapRules';
import { useCommunicationDialogStore, useMemoryMapStore, useMemorySettingsDialogStore, useRetainDialogStore } from './stores';

/** The address in the active cell of the ladder shown, if any. */
export function activeCellAddress(): ReturnType<typeof addressInCellText> {
  const tab = useLayoutStore.getState().activeTab;
  if (tab.kind !== 'ladder') return null;
  const at = useLadderSelectionStore.getState().active;
  if (!at) return null;
  const cell = useProjectStore.getState().vk2.project.ladders[tab.index]?.cells.find((c) => c.row === at.row && c.col === at.col);
  return addressInCellText(cell?.code);
}

let installed: (() => void) | null = null;

export function installMemoryFeatures(): () => void {
  if (installed) return installed;
  const offs = [
    registerCommands([
      { id: 'file.memorySettings', run: () => useMemorySettingsDialogStore.getState().open() },
      { id: 'file.memoryMap', run: () => useMemoryMapStore.getState().open(activeCellAddress() ?? undefined) },
      { id: 'file.eepromRetain', run: () => useRetainDialogStore.getState().open() },
    ]),
    registerMenuAction('run.communication', () => useCommunicationDialogStore.getState().open()),
    onProjectSwitch(() => {
      useMemorySettingsDialogStore.getState().close();
      useRetainDialogStore.getState().close();
    }),
  ];
  installed = () => {
    for (const off of offs) off();
    installed = null;
  };
  return installed;
}

/** The memory dialogs in the shell, and the wiring above while the shell is mounted. */
export function registerMemory(): void {
  registerOverlay('memoryDialogs', MemoryDialogs);
  registerInstaller(installMemoryFeatures);
}

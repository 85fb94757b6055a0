// Wires the symbol table into the shell: the command that toggles it (on a
// ladder cell it opens on the cell's address), and a project switch closes it.
import { registerCommands } from '../shell/commandMap';
import { registerActivity, registerInstaller, registerOverlay } from '../shell/contributions';
import { SymbolDialog } from './SymbolDialog';
import { useLayoutStore } from '../services/layoutStore';
import { onProjectSwitch, useProjectStore } from '../project/projectStore';
import { useLadderSelectionStore } from '../ladder/selection';
import { useSymbolModalStore } from './symbolModalStore';
import { cellAddress } from './rules';
import { watchProjectForSymbolHistory } from './symbolHistory';

export function toggleSymbols(): void {
  const modal = useSymbolModalStore.getState();
  const tab = useLayoutStore.getState().activeTab;
  if (tab.kind !== 'ladder') return modal.toggle();
  const project = useProjectStore.getState().vk2.project;
  const at = useLadderSelectionStore.getState().active;
  const cell = at ? project.ladders[tab.index]?.cells.find((c) => c.row === at.row && c.col === at.col) : undefined;
  const address = cell ? cellAddress(cell.code, project.symbols ?? []) : null;
  if (address) modal.openAt(address);
  else modal.toggleFromLadder();
}

export function installSymbolFeatures(): () => void {
  const offCommands = registerCommands([{ id: 'view.toggleSymbols', run: toggleSymbols }]);
  const offSwitch = onProjectSwitch(() => useSymbolModalStore.getState().close());
  const offHistory = watchProjectForSymbolHistory();
  return () => {
    offCommands();
    offSwitch();
    offHistory();
  };
}

/** The symbol table in the shell: its dialog, its activity-bar button and
 * the wiring above while the shell is mounted. */
export function registerSymbols(): void {
  registerOverlay('symbols', SymbolDialog);
  registerActivity('symbols', {
    usePressed: () => useSymbolModalStore((s) => s.active),
    press: () => useSymbolModalStore.getState().toggle(),
  });
  registerInstaller(installSymbolFeatures);
}

// Wires the ladder editor's background work into the shell: the
// Arduino-globals scan follows the project's code tabs, symbols and epoch,
// waiting references resolve once their variable exists, the board data
// store's active context follows the open project (its pins feed
// completion, its unsigned words the live values), the project store and
// the value-write shortcuts read the scan through their hooks, and the
// shell clears the selection through its hook when the active tab changes.
import { contextKey, projectContext, useBoardDataStore } from '../boards/boardData';
import { useProjectStore } from '../project/projectStore';
import type { Project } from '../project/types';
import { setArduinoGlobalsSource, type ArduinoGlobalsReport } from '../project/arduinoVars';
import { setActiveCellRectLookup, setArduinoVariableLookup, useMemoryForcePopupStore } from '../serial/writeMemory';
import { onLadderSelectionReset } from '../shell/tabSelection';
import { cellVariable } from './cellVariable';
import { useLadderSelectionStore } from './selection';
import { isFresh, useArduinoGlobalsStore, type GlobalsReport } from './arduinoVars';

const asProjectReport = (r: GlobalsReport): ArduinoGlobalsReport => ({
  vars: r.vars, functionNames: r.functionNames, symbolConflicts: [],
  skipped: r.skipped.map((s) => ({ name: s.name ?? '', tab: '', line: 0, reason: s.reason })),
});

let installed: (() => void) | null = null;

/** Makes the project's board context the active one, unless it already is. */
function followBoardContext(project: Project): void {
  const context = projectContext(project);
  const data = useBoardDataStore.getState();
  if (data.activePinContext?.key !== contextKey(context)) void data.setActivePinContext(context);
}

export function installLadderFeatures(): () => void {
  if (installed) return installed;
  const globals = useArduinoGlobalsStore;
  setArduinoGlobalsSource({
    report: () => (globals.getState().status === 'idle' && globals.getState().source === null ? null : asProjectReport(globals.getState().globals)),
    isFresh: (project, epoch) => isFresh(globals.getState(), project, epoch),
  });
  setArduinoVariableLookup(cellVariable);
  const start = useProjectStore.getState();
  void globals.getState().refreshNow(start.vk2.project, start.projectEpoch);
  followBoardContext(start.vk2.project);
  const offProject = useProjectStore.subscribe((s, prev) => {
    const p = s.vk2.project;
    const q = prev.vk2.project;
    if (p.code !== q.code || p.symbols !== q.symbols || s.projectEpoch !== prev.projectEpoch) globals.getState().scheduleRefresh(p, s.projectEpoch);
    if (p.board !== q.board || p.modules !== q.modules || p.pin_overrides !== q.pin_overrides || p.memory !== q.memory) followBoardContext(p);
  });
  const offReport = globals.subscribe((s, prev) => {
    if (s.globals === prev.globals) return;
    const { vk2, projectEpoch } = useProjectStore.getState();
    if (isFresh(s, vk2.project, projectEpoch) && s.globals.vars.length > 0) {
      useProjectStore.getState().resolvePendingArduinoVars(asProjectReport(s.globals));
    }
  });
  // The value-write popup stands beside the active cell and closes when another cell becomes active.
  setActiveCellRectLookup(() => {
    const at = useLadderSelectionStore.getState().active;
    const el = at ? document.querySelector(`.ladder-grid [data-row="${at.row}"][data-col="${at.col}"]`) : null;
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right };
  });
  const offActive = useLadderSelectionStore.subscribe((s, prev) => {
    const same = s.active === prev.active || (s.active && prev.active && s.active.row === prev.active.row && s.active.col === prev.active.col);
    if (!same) useMemoryForcePopupStore.getState().close();
  });
  // The shell clears the selection when the active tab changes.
  const offReset = onLadderSelectionReset(() => useLadderSelectionStore.getState().clear());
  installed = () => {
    offReset();
    offProject();
    offReport();
    offActive();
    setActiveCellRectLookup(() => null);
    setArduinoVariableLookup(() => null);
    setArduinoGlobalsSource({ report: () => null, isFresh: () => false });
    installed = null;
  };
  return installed;
}

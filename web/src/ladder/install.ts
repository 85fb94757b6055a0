// Wires the ladder editor's background work into the shell: the
// Arduino-globals scan follows the project's code tabs, symbols and epoch,
// waiting references resolve once their variable exists, and the project
// store and the value-write shortcuts read the scan through their hooks.
import { useProjectStore } from '../project/projectStore';
import { parseVarReference, roleOf, setArduinoGlobalsSource, type ArduinoGlobalsReport } from '../project/arduinoVars';
import { setArduinoVariableLookup } from '../serial/writeMemory';
import type { CellKind } from '../project/types';
import { isFresh, useArduinoGlobalsStore, type GlobalsReport } from './arduinoVars';

const asProjectReport = (r: GlobalsReport): ArduinoGlobalsReport => ({
  vars: r.vars, functionNames: r.functionNames, symbolConflicts: [],
  skipped: r.skipped.map((s) => ({ name: s.name ?? '', tab: '', line: 0, reason: s.reason })),
});

/** The variable a contact or coil uses through its code, or null. */
export function cellVariable(cell: { kind?: string; type?: string; code?: string | null } | null | undefined): string | null {
  if (!cell?.code) return null;
  const type = (cell.type ?? cell.kind) as CellKind | undefined;
  if (!roleOf(type)) return null;
  const ref = parseVarReference(cell.code);
  if (!ref) return null;
  return useArduinoGlobalsStore.getState().globals.vars.some((v) => v.name === ref.base) ? cell.code : null;
}

let installed: (() => void) | null = null;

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
  const offProject = useProjectStore.subscribe((s, prev) => {
    const p = s.vk2.project;
    const q = prev.vk2.project;
    if (p.code !== q.code || p.symbols !== q.symbols || s.projectEpoch !== prev.projectEpoch) globals.getState().scheduleRefresh(p, s.projectEpoch);
  });
  const offReport = globals.subscribe((s, prev) => {
    if (s.globals === prev.globals) return;
    const { vk2, projectEpoch } = useProjectStore.getState();
    if (isFresh(s, vk2.project, projectEpoch) && s.globals.vars.length > 0) {
      useProjectStore.getState().resolvePendingArduinoVars(asProjectReport(s.globals));
    }
  });
  installed = () => {
    offProject();
    offReport();
    setArduinoVariableLookup(() => null);
    setArduinoGlobalsSource({ report: () => null, isFresh: () => false });
    installed = null;
  };
  return installed;
}

// The print command: on a ladder tab every ladder of the project, on a code
// tab every code tab. The printing modules load on first use; a failure is
// only written to the console.
import { registerCommands } from '../shell/commandMap';
import { useLayoutStore } from '../services/layoutStore';
import { useProjectStore } from '../project/projectStore';
import { useLadderEnabledStore } from '../project/ladderEnabledStore';
import { useDesignSettingsStore } from '../ladder/designSettingsStore';
import { effectiveGeometry, effectiveTextSize } from '../ladder/design';
import { useCellNumberFormatStore, useSymbolDisplayModeStore } from '../ladder/displayPrefs';
import { useArduinoGlobalsStore } from '../ladder/arduinoVars';
import { codeFiles, ladderInputs, timerPeriods } from './printInputs';
import type { LadderPrintOptions } from './LadderDrawing';

function ladderOptions(): LadderPrintOptions {
  const project = useProjectStore.getState().vk2.project;
  const global = useDesignSettingsStore.getState().globalConfig;
  const { cellWidth, cellHeight, cols } = effectiveGeometry(global, project.ladder_design);
  return {
    geom: { cellWidth, cellHeight, cols },
    symbolsByAddress: new Map((project.symbols ?? []).map((s) => [s.address.toUpperCase(), s.name])),
    symbolDisplayMode: useSymbolDisplayModeStore.getState().mode,
    cellNumberFormat: useCellNumberFormatStore.getState().format,
    timerPeriodsByAddress: timerPeriods(project),
    timerConfig: project.timer ?? null,
    textSize: effectiveTextSize(global, project.ladder_design) ?? 13,
    arduinoVars: new Set(useArduinoGlobalsStore.getState().globals.vars.map((v) => v.name)),
  };
}

export async function printActiveTab(): Promise<void> {
  const project = useProjectStore.getState().vk2.project;
  if (useLayoutStore.getState().activeTab.kind === 'ladder') {
    if (project.ladders.length === 0) return;
    try {
      const { printLadders } = await import('./ladderPrint');
      await printLadders(ladderInputs(project), ladderOptions());
    } catch (e) {
      console.error('file.printCode (ladder) failed:', e);
    }
    return;
  }
  if (project.code.length === 0) return;
  try {
    const { printCode } = await import('./codePrint');
    printCode(codeFiles(project, useLadderEnabledStore.getState().enabled));
  } catch (e) {
    console.error('file.printCode failed:', e);
  }
}

export function installPrinting(): () => void {
  return registerCommands([{ id: 'file.printCode', run: printActiveTab }]);
}

// Wires the build feature into the shell: its commands and menu items, and
// the Build Output tab coming to the front when an action starts.
import { registerCommands } from '../shell/commandMap';
import { registerMenuAction } from '../shell/menus';
import { useLayoutStore } from '../services/layoutStore';
import { useBuildStore, useUploadStore } from './buildStore';

function logged(id: string, work: Promise<void>): void {
  work.catch((e: unknown) => { console.error(`${id} failed:`, e); });
}

export function installBuildPanel(): () => void {
  const undo = [
    registerCommands([
      { id: 'build.run', run: () => useBuildStore.getState().runBuild() },
      { id: 'build.upload', run: () => useUploadStore.getState().runUpload() },
    ]),
    registerMenuAction('run.resetProgram', () => logged('run.resetProgram', useUploadStore.getState().runResetProgram())),
    registerMenuAction('run.resetEeprom', () => logged('run.resetEeprom', useUploadStore.getState().runResetEeprom())),
    registerMenuAction('run.cancelUpload', () => logged('run.cancelUpload', useUploadStore.getState().cancelUpload())),
    useBuildStore.subscribe((s, prev) => {
      if (s.state === 'running' && prev.state !== 'running') useLayoutStore.getState().setBottomPanelTab('build');
    }),
    useUploadStore.subscribe((s, prev) => {
      if (s.state === 'running' && prev.state !== 'running') useLayoutStore.getState().setBottomPanelTab('build');
    }),
  ];
  return () => { for (const u of undo) u(); };
}

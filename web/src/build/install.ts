// Wires the build feature into the shell: its commands and menu items, the
// Build Output tab coming to the front when an action starts, and a build's
// or board action's course told to a screen reader in the desktop window
// (whose web view does not speak the log's live region).
import { t } from '../i18n/catalogue';
import { announce } from '../services/announce';
import { registerCommands } from '../shell/commandMap';
import { registerMenuAction } from '../shell/menus';
import { useLayoutStore } from '../services/layoutStore';
import { useBuildStore, useUploadStore } from './buildStore';
import type { Politeness } from '../services/announce';

type Said = { text: string; politeness: Politeness } | null;
type BoardActionView = Pick<ReturnType<typeof useUploadStore.getState>, 'state' | 'stage' | 'error'>;

/**
 * What a board action's change tells a screen reader: each new stage while
 * it runs, and its end. A failure is told as the panel shows it, the
 * stage's text with the reason the log ends with, once the action has
 * ended: a stage event of the failure that comes before the result does not
 * know the reason yet and is not told.
 */
export function uploadAnnouncement(
  s: BoardActionView, prev: BoardActionView, tr: (key: string) => string,
): Said {
  if (s.state === 'failed' && prev.state !== 'failed') {
    const label = tr('panels:upload.stage.failed');
    const reason = s.error?.trim();
    return { text: reason ? `${label}: ${reason}` : label, politeness: 'assertive' };
  }
  if (s.stage === prev.stage || s.stage === null || s.stage === 'failed') return null;
  return { text: tr(`panels:upload.stage.${s.stage}`), politeness: 'polite' };
}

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
      if (s.state === prev.state || s.state === 'idle') return;
      if (s.state === 'running') announce(t(s.kind === 'uploader' ? 'panels:build.uploaderStateRunning' : 'panels:build.runningLog'));
      else announce(t(`panels:build.state.${s.state}`), s.state === 'failed' ? 'assertive' : 'polite');
    }),
    useUploadStore.subscribe((s, prev) => {
      if (s.state === 'running' && prev.state !== 'running') useLayoutStore.getState().setBottomPanelTab('build');
      const said = uploadAnnouncement(s, prev, t);
      if (said) announce(said.text, said.politeness);
    }),
  ];
  return () => { for (const u of undo) u(); };
}

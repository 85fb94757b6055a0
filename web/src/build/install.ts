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
import { useProjectStore } from '../project/projectStore';
import { useLadderEnabledStore } from '../project/ladderEnabledStore';
import { flattenProblems, problemCount, problemSpeech, useProblemsStore, type HiddenLines, type ProblemGroups } from './problemsStore';
import { hiddenLinesOf } from './problemsFlow';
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

/**
 * The reason a failed build's log gives when the compiler named no place:
 * of the tool's output (what follows the compile command the log shows),
 * the first line that tells an error other than the tool's closing exit
 * status, else the last line it wrote; for a build that never ran the
 * tool, the log's own error line. Empty when the log holds none.
 */
export function buildFailureReason(log: string | null): string {
  if (!log) return '';
  const lines = log.split(/\r?\n/).map((l) => l.trim());
  const command = lines.map((l) => l.startsWith('$ arduino-cli compile')).lastIndexOf(true);
  // The tool's output ends at the exit line the studio adds after it.
  const exit = lines.findIndex((l, i) => i > command && /^\[arduino-cli exit -?\d+\]$/.test(l));
  const output = lines.slice(command + 1, exit < 0 ? undefined : exit).filter((l) => l !== '');
  const closing = /^error during build: exit status -?\d+$/i;
  const told = output.find((l) => /\berror\b/i.test(l) && !closing.test(l))
    ?? (command >= 0 ? output.filter((l) => !closing.test(l)).pop() : undefined);
  const reason = (told ?? '').replace(/^error:\s*/i, '');
  return reason.length > 300 ? `${reason.slice(0, 300)}…` : reason;
}

/**
 * What a failed build tells a screen reader once its problems are listed:
 * the failure, how many problems there are and the first of them (the list
 * holds them worst first), as its row reads; when it holds no error (none
 * at all, or warnings only), the failure with the reason its log gives
 * (`reason`), or the failure alone when there is none to give.
 */
export function failedBuildAnnouncement(
  published: ProblemGroups | null, tr: (key: string, options?: Record<string, unknown>) => string, hidden: HiddenLines,
  reason = '',
): string {
  const list = flattenProblems(published, tr('panels:buildGroup'));
  // No error listed (none at all, or warnings only): the failure is the log's.
  if (reason && !list.some((p) => p.severity === 'error')) return tr('panels:buildTold.failedWhy', { reason });
  if (list.length === 0) return tr('panels:build.state.failed');
  const { count } = problemCount(published);
  const shown = count > 0 ? count : list.length;
  const first = problemSpeech(list[0], (sev) => tr(`common:severity.${sev}`), hidden(list[0]));
  return tr(shown === 1 ? 'panels:problems.failedSummaryOne' : 'panels:problems.failedSummary', { count: shown, first });
}

function logged(id: string, work: Promise<void>): void {
  work.catch((e: unknown) => { console.error(`${id} failed:`, e); });
}

export function installBuildPanel(): () => void {
  let failurePending = false;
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
      failurePending = false;
      if (s.state === 'running') announce(t(s.kind === 'uploader' ? 'panels:build.uploaderStateRunning' : 'panels:build.runningLog'));
      // A failed build is told with its problems, when they are published.
      else if (s.state === 'failed' && s.kind === 'build') failurePending = true;
      else announce(t(`panels:build.state.${s.state}`), s.state === 'failed' ? 'assertive' : 'polite');
    }),
    useProblemsStore.subscribe((s, prev) => {
      if (!failurePending || s.published === prev.published) return;
      failurePending = false;
      const project = useProjectStore.getState().vk2.project;
      const hidden = hiddenLinesOf(project.code, useLadderEnabledStore.getState().enabled);
      const built = useBuildStore.getState();
      const why = buildFailureReason(built.log) || (built.error ?? '').trim();
      announce(failedBuildAnnouncement(s.published, t, hidden, why), 'assertive');
    }),
    // A renamed code tab takes its problems with it: one tab whose name
    // changed in place, the others as they were.
    useProjectStore.subscribe((s, prev) => {
      const code = s.vk2.project.code;
      const before = prev.vk2.project.code;
      if (code === before || s.projectEpoch !== prev.projectEpoch || code.length !== before.length) return;
      const changed = code.map((c, i) => [before[i].name, c.name] as const).filter(([old, name]) => old !== name);
      if (changed.length === 1) useProblemsStore.getState().renameTab(changed[0][0], changed[0][1]);
    }),
    useUploadStore.subscribe((s, prev) => {
      if (s.state === 'running' && prev.state !== 'running') useLayoutStore.getState().setBottomPanelTab('build');
      const said = uploadAnnouncement(s, prev, t);
      if (said) announce(said.text, said.politeness);
    }),
  ];
  return () => { for (const u of undo) u(); };
}

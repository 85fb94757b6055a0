// The build and the three board actions (upload, program reset, EEPROM
// reset): their stores, the commands they run, the streamed output and
// stages, and the problems published when they end.
import { create } from 'zustand';
import * as native from '../native/commands';
import { errorText } from '../native/errors';
import { currentLanguage, t } from '../i18n/catalogue';
import { useProjectStore } from '../project/projectStore';
import { useLadderEnabledStore } from '../project/ladderEnabledStore';
import { addIncludeBlock, hasIncludeBlock } from '../project/rules';
import type { Project } from '../project/types';
import { notify } from '../services/toastStore';
import { confirm } from '../services/confirmStore';
import { useMonitoringChangeStore } from '../project/monitoringChangeStore';
import { useProblemsStore } from './problemsStore';
import { buildTabProblems, memoryAreaClashText, publishAfter, validateProject } from './problemsFlow';
import { useDoubleCoilCheckStore, useUploadVerifyStore } from './options';
import { boardLink } from './boardLink';
import { monitoringConflict, serialObject, type Conflict } from './conflicts';
import { clampPercent, FIRST_STAGE, isStage, type Activity, type Stage } from './stages';

export type Files = Record<string, string>;

interface BuildState {
  state: 'idle' | 'running' | 'success' | 'failed';
  kind: 'build' | 'uploader';
  /** The output text; null for the initial hint (shown in the current language). */
  log: string | null;
  files: Files;
  error: string | null;
  runBuild(): Promise<void>;
  resetForNewActivity(): void;
}

interface UploadState {
  state: 'idle' | 'running' | 'success' | 'failed' | 'cancelled';
  activity: Activity;
  /** The output text; null for the initial hint (shown in the current language). */
  log: string | null;
  files: Files;
  error: string | null;
  stage: Stage | null;
  percent: number | null;
  stageMaxSecs: number | null;
  cancelRequested: boolean;
  runUpload(): Promise<void>;
  runResetProgram(): Promise<void>;
  runResetEeprom(): Promise<void>;
  cancelUpload(): Promise<void>;
  resetForNewActivity(): void;
}

/** The fields of a build-type answer that the panel reads. */
interface Outcome {
  success: boolean;
  log: string;
  files: Files;
  error: string | null;
  sramOverflow: string | null;
  flashOverflow: string | null;
  /** The compiler's warnings on the code tabs, for the Problems tab. */
  warnings: string[];
  cancelled: boolean;
  flashed: boolean;
}

export function readOutcome(answer: unknown): Outcome {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const files: Files = {};
  if (a.files && typeof a.files === 'object') {
    for (const [name, text] of Object.entries(a.files as Record<string, unknown>)) {
      if (typeof text === 'string') files[name] = text;
    }
  }
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  return {
    success: a.success === true,
    log: text(a.log) ?? '',
    files,
    error: text(a.error),
    sramOverflow: text(a.sram_overflow),
    flashOverflow: text(a.flash_overflow),
    warnings: Array.isArray(a.warnings) ? a.warnings.filter((w): w is string => typeof w === 'string') : [],
    cancelled: a.cancelled === true,
    flashed: a.flashed === true,
  };
}

/** The project as a build sends it: with the ladder enabled the first
 * "ino" tab holds the include block of the generated headers (added in
 * front when it has none; no other line of the tab changes). */
export function preparedProject(ladderEnabled: boolean): Project {
  const store = useProjectStore.getState();
  const code = store.vk2.project.code;
  const ino = code.findIndex((c) => c.language === 'ino');
  if (ladderEnabled && ino >= 0 && !hasIncludeBlock(code[ino].content)) {
    store.setCodeContent(ino, addIncludeBlock(code[ino].content));
  }
  return useProjectStore.getState().vk2.project;
}

function buildFlags() {
  return {
    checkDuplicateCoils: useDoubleCoilCheckStore.getState().enabled,
    ladderEnabled: useLadderEnabledStore.getState().enabled,
  };
}

export const useBuildStore = create<BuildState>((set, get) => ({
  state: 'idle',
  kind: 'build',
  log: null,
  files: {},
  error: null,

  async runBuild() {
    if (get().state === 'running') return;
    // A board action that is writing the board keeps its controls, its
    // output and its guard: the build waits until it has ended.
    if (useUploadStore.getState().state === 'running') {
      notify('error', t('toast:createUploader.busy'));
      return;
    }
    const flags = buildFlags();
    const project = preparedProject(flags.ladderEnabled);
    useUploadStore.getState().resetForNewActivity();
    set({ state: 'running', kind: 'build', log: t('panels:build.runningLog'), files: {}, error: null });
    const validation = validateProject(project, { ...flags, language: currentLanguage() });
    try {
      const outcome = readOutcome(await native.buildSketch(project, project.board.target, flags));
      set({ state: outcome.success ? 'success' : 'failed', log: outcome.log, files: outcome.files, error: outcome.error });
      useProblemsStore.getState().setSramProblem(outcome.sramOverflow);
      useProblemsStore.getState().setFlashProblem(outcome.flashOverflow);
      useProblemsStore.getState().setBuildWarnings(outcome.warnings);
      useProblemsStore.getState().setBuildTabProblems(buildTabProblems(outcome.log, project.code, memoryAreaClashText));
    } catch (e) {
      const text = errorText(e);
      useProblemsStore.getState().setSramProblem(null);
      useProblemsStore.getState().setFlashProblem(null);
      useProblemsStore.getState().setBuildWarnings([]);
      useProblemsStore.getState().setBuildTabProblems(new Map());
      set({ state: 'failed', log: `error: ${text}\n`, files: {}, error: text });
    }
    await publishAfter(validation);
  },

  resetForNewActivity() {
    set({ state: 'idle', kind: 'build', log: null, files: {}, error: null });
  },
}));

const START_LOG: Record<Activity, string> = {
  upload: 'panels:upload.runningLog',
  reset: 'panels:upload.resetRunningLog',
  eeprom: 'panels:upload.eepromRunningLog',
};

/** The selected port, or null after the port toast. */
function portOrToast(): string | null {
  const port = boardLink().selectedPort();
  if (port && port.trim() !== '') return port;
  notify('error', t('toast:upload.selectPortFirst'));
  return null;
}

let confirmOpen = false;

/** One confirmation at a time: a second one while the first is open counts as declined. */
async function confirmOnce(options: Parameters<typeof confirm>[0]): Promise<boolean> {
  if (confirmOpen) return false;
  confirmOpen = true;
  try {
    return await confirm(options);
  } finally {
    confirmOpen = false;
  }
}

const PROTOCOL_NAME: Record<string, string> = {
  modbus_rtu_slave: 'dialogs:communication.modbusRtuSlave',
  cnet_slave: 'dialogs:communication.cnetSlave',
};

function conflictBody(c: Conflict): string {
  const port = serialObject(c.port);
  if (c.kind === 'comm-config') {
    return t('toast:monitor.uploadCommConflictBody', { port, protocol: t(PROTOCOL_NAME[c.protocol] ?? c.protocol) });
  }
  if (c.kind === 'code-comm') return t('toast:monitor.uploadCodeCommConflictBody', { port, func: c.call });
  return t('toast:monitor.uploadCodeUsageConflictBody', { port });
}

async function boardName(id: string): Promise<string> {
  try {
    const boards = await native.listBoards();
    const found = boards.find((b) => b && typeof b === 'object' && (b as { id?: unknown }).id === id) as
      | { display_name?: unknown } | undefined;
    return typeof found?.display_name === 'string' && found.display_name !== '' ? found.display_name : id;
  } catch {
    return id;
  }
}

async function resetConfirmed(activity: 'reset' | 'eeprom', port: string): Promise<boolean> {
  const base = activity === 'reset' ? 'dialogs:resetProgram' : 'dialogs:resetEeprom';
  const board = await boardName(useProjectStore.getState().vk2.project.board.target);
  return confirmOnce({
    title: t(`${base}.title`),
    body: t(`${base}.body`, { board, port }),
    confirmLabel: t(`${base}.confirm`),
    cancelLabel: t('common:actions.cancel'),
    kind: 'warning',
    defaultFocus: 'cancel',
  });
}

async function quietly(what: string, body: () => Promise<void>): Promise<void> {
  try {
    await body();
  } catch (e) {
    console.error(`${what}:`, e);
  }
}

async function subscribe<T>(listen: (handler: (payload: T) => void) => Promise<() => void>, handler: (payload: T) => void) {
  try {
    return await listen(handler);
  } catch (e) {
    console.error('board action: cannot listen:', e);
    return () => {};
  }
}

export const useUploadStore = create<UploadState>((set, get) => {
  const running = () => get().state === 'running';

  async function runActivity(activity: Activity, command: () => Promise<unknown>, validation: (() => Promise<void>) | null) {
    if (running()) return;
    useBuildStore.getState().resetForNewActivity();
    set({
      state: 'running', activity, log: `${t(START_LOG[activity])}\n`, files: {}, error: null,
      stage: FIRST_STAGE[activity], percent: null, stageMaxSecs: null, cancelRequested: false,
    });
    const validating = validation ? validation() : null;
    const link = boardLink();
    const liveWasOn = link.liveMonitoringOn();
    await quietly('board action: closing the serial link failed',
      liveWasOn ? () => link.disableLiveMonitoring() : () => link.disconnectSerialMonitor());
    const stopOutput = await subscribe(native.onUploadOutput, (chunk) => {
      if (running() && typeof chunk === 'string') set({ log: (get().log ?? '') + chunk });
    });
    // Whether the tool began writing the board (its bar drew): a run that
    // then fails leaves the board with an incomplete program.
    let wroteBoard = false;
    const stopStage = await subscribe(native.onUploadStage, (p) => {
      if (!running() || !p || !isStage(p.stage)) return;
      if ((p.stage === 'write' || p.stage === 'verify') && clampPercent(p.percent) !== null) wroteBoard = true;
      set({
        stage: p.stage,
        percent: clampPercent(p.percent),
        stageMaxSecs: typeof p.maxSecs === 'number' && Number.isFinite(p.maxSecs) ? p.maxSecs : null,
      });
    });
    let flashed = false;
    try {
      try {
        const o = readOutcome(await command());
        const state = o.success ? 'success' : o.cancelled ? 'cancelled' : 'failed';
        set({
          state, log: o.log, files: o.files, error: o.error, stage: state === 'success' ? 'done' : state,
          percent: o.success ? 100 : null, stageMaxSecs: null, cancelRequested: false,
        });
        if (activity === 'upload') useProblemsStore.getState().setSramProblem(o.sramOverflow);
        if (activity === 'upload') useProblemsStore.getState().setFlashProblem(o.flashOverflow);
        if (activity === 'upload') useProblemsStore.getState().setBuildWarnings(o.warnings);
        if (activity === 'upload') {
          const code = useProjectStore.getState().vk2.project.code;
          useProblemsStore.getState().setBuildTabProblems(buildTabProblems(o.log, code, memoryAreaClashText));
        }
        if (activity === 'upload' && o.success) useMonitoringChangeStore.getState().clear();
        if (activity !== 'upload' && (o.success || o.flashed)) {
          flashed = true;
          useMonitoringChangeStore.getState().markProgramReset();
        } else if (!o.success && wroteBoard) {
          useMonitoringChangeStore.getState().markIncomplete();
        }
      } catch (e) {
        const text = errorText(e);
        set({
          state: 'failed', log: `error: ${text}\n`, files: {}, error: text, stage: 'failed', percent: null,
          stageMaxSecs: null, cancelRequested: false,
        });
        if (activity === 'upload') useProblemsStore.getState().setSramProblem(null);
        if (activity === 'upload') useProblemsStore.getState().setFlashProblem(null);
        if (activity === 'upload') useProblemsStore.getState().setBuildTabProblems(new Map());
      }
      if (validating) await publishAfter(validating);
    } finally {
      stopOutput();
      stopStage();
      if (liveWasOn && flashed) notify('info', t('toast:upload.monitoringOffAfterReset'));
      else if (liveWasOn) await quietly('board action: monitoring enable failed', () => link.enableLiveMonitoring());
      else await quietly('board action: serial monitor reconnect failed', () => link.reconnectSerialMonitor());
    }
  }

  async function runReset(activity: 'reset' | 'eeprom') {
    if (running()) return;
    const port = portOrToast();
    if (port === null) return;
    if (!(await resetConfirmed(activity, port))) return;
    const project = useProjectStore.getState().vk2.project;
    const verifyAfterUpload = useUploadVerifyStore.getState().enabled;
    const options = activity === 'eeprom' ? { eraseEeprom: true, verifyAfterUpload } : { verifyAfterUpload };
    await runActivity(activity, () => native.resetProgram(project, project.board.target, port, options), null);
  }

  return {
    state: 'idle',
    activity: 'upload',
    log: null,
    files: {},
    error: null,
    stage: null,
    percent: null,
    stageMaxSecs: null,
    cancelRequested: false,

    async runUpload() {
      if (running()) return;
      const port = portOrToast();
      if (port === null) return;
      if (useLadderEnabledStore.getState().enabled) {
        const conflict = monitoringConflict(useProjectStore.getState().vk2.project);
        if (conflict) {
          const go = await confirmOnce({
            title: t('toast:monitor.uploadCommConflictTitle', { port: serialObject(conflict.port) }),
            body: conflictBody(conflict),
            confirmLabel: t('toast:monitor.uploadCommConflictUpload'),
            cancelLabel: t('toast:monitor.uploadCommConflictCancel'),
            kind: 'warning',
            defaultFocus: 'cancel',
          });
          if (!go) return;
        }
      }
      const flags = buildFlags();
      const project = preparedProject(flags.ladderEnabled);
      const verifyAfterUpload = useUploadVerifyStore.getState().enabled;
      await runActivity(
        'upload',
        () => native.uploadSketch(project, project.board.target, port, { ...flags, verifyAfterUpload }),
        () => validateProject(project, { ...flags, language: currentLanguage() }),
      );
    },
    runResetProgram: () => runReset('reset'),
    runResetEeprom: () => runReset('eeprom'),

    async cancelUpload() {
      if (!running() || get().cancelRequested) return;
      set({ cancelRequested: true });
      try {
        await native.cancelUpload();
      } catch (e) {
        // The action goes on: the button comes back so that the user can try again.
        if (running()) set({ cancelRequested: false });
        notify('error', errorText(e));
      }
    },

    resetForNewActivity() {
      set({
        state: 'idle', activity: 'upload', log: null, files: {}, error: null,
        stage: null, percent: null, stageMaxSecs: null, cancelRequested: false,
      });
    },
  };
});

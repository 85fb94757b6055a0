// The progress indicator of the bottom panel: which stage label shows,
// which step of the activity it counts as, and how the percent reads.

export type Activity = 'upload' | 'reset' | 'eeprom';
export type Stage =
  | 'transpile' | 'prepare' | 'compile' | 'connect' | 'write' | 'verify' | 'eeprom' | 'done' | 'failed' | 'cancelled';

export const STAGES: readonly Stage[] = [
  'transpile', 'prepare', 'compile', 'connect', 'write', 'verify', 'eeprom', 'done', 'failed', 'cancelled',
];
const TERMINAL: ReadonlySet<Stage> = new Set<Stage>(['done', 'failed', 'cancelled']);

export const STEPS: Record<Activity, readonly Stage[]> = {
  upload: ['transpile', 'compile', 'write'],
  reset: ['compile', 'write'],
  eeprom: ['compile', 'write', 'eeprom'],
};

export const FIRST_STAGE: Record<Activity, Stage> = { upload: 'transpile', reset: 'prepare', eeprom: 'prepare' };

export function isStage(value: unknown): value is Stage {
  return typeof value === 'string' && (STAGES as readonly string[]).includes(value);
}

/** A percent of a stage event: the nearest whole number in 0..100, or
 * null when there is none or it is not a finite number. */
export function clampPercent(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return Math.min(100, Math.max(0, Math.round(value)));
}

/** The 1-based step of a stage in the activity's list and the list's
 * length; null for a terminal stage or one the list does not count. */
export function stageStep(activity: Activity, stage: Stage): { index: number; total: number } | null {
  if (TERMINAL.has(stage)) return null;
  const list = STEPS[activity];
  const counted = stage === 'prepare' ? list[0] ?? 'compile' : stage === 'verify' ? 'write' : stage;
  const at = list.indexOf(counted);
  return at < 0 ? null : { index: at + 1, total: list.length };
}

export interface Indicator {
  /** Catalogue key of the label. */
  labelKey: string;
  step: { index: number; total: number } | null;
  maxSecs: number | null;
  percent: number | null;
  /** Whether the bar shows; with a null percent it is indeterminate. */
  bar: boolean;
}

export interface UploadView {
  state: 'idle' | 'running' | 'success' | 'failed' | 'cancelled';
  activity: Activity;
  stage: Stage | null;
  percent: number | null;
  stageMaxSecs: number | null;
}

export interface BuildView {
  state: 'idle' | 'running' | 'success' | 'failed';
  kind: 'build' | 'uploader';
}

/** What the indicator shows, or null when it is hidden. */
export function indicator(upload: UploadView, build: BuildView): Indicator | null {
  if (upload.state !== 'idle') {
    if (upload.stage === null) return null;
    const running = upload.state === 'running';
    const shown: Stage = upload.stage === 'write' && upload.percent === null ? 'connect' : upload.stage;
    return {
      labelKey: `panels:upload.stage.${shown}`,
      step: running ? stageStep(upload.activity, upload.stage) : null,
      maxSecs: running ? upload.stageMaxSecs : null,
      percent: running ? upload.percent : null,
      bar: running,
    };
  }
  if (build.state === 'running') {
    return {
      labelKey: build.kind === 'uploader' ? 'panels:build.uploaderStateRunning' : 'panels:build.state.running',
      step: null,
      maxSecs: null,
      percent: null,
      bar: true,
    };
  }
  return null;
}

const SEPARATOR: Record<Activity, string> = {
  upload: 'panels:tabs.uploadSeparator',
  reset: 'panels:tabs.resetSeparator',
  eeprom: 'panels:tabs.eepromSeparator',
};

/** The Build Output text: the build's log, and the board action's log
 * below a separator once there is one. */
export function outputText(
  buildLog: string, upload: { state: UploadView['state']; activity: Activity; log: string }, t: (key: string) => string,
): string {
  if (upload.state === 'idle') return buildLog;
  return `${buildLog}\n\n--- ${t(SEPARATOR[upload.activity])} ---\n${upload.log}`;
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** The indicator's texts: the label with its step counter, the time hint
 * and the percent, each null when it does not show. */
export function indicatorTexts(shown: Indicator, t: Translate): { label: string; hint: string | null; percent: string | null } {
  const label = t(shown.labelKey);
  const step = shown.step ? ` ${t('panels:upload.stageStep', { index: shown.step.index, total: shown.step.total })}` : '';
  return {
    label: label + step,
    hint: shown.maxSecs !== null ? t('panels:upload.stageMaxSecs', { secs: shown.maxSecs }) : null,
    percent: shown.percent !== null ? `${shown.percent}%` : null,
  };
}

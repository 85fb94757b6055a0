// Exporting the open project as a standalone uploader: a folder chosen by
// the user, an overwrite question when the file is there, and the export
// itself shown in the build panel like a build (kind `uploader`).
import * as native from '../native/commands';
import { errorText } from '../native/errors';
import { currentLanguage, t } from '../i18n/catalogue';
import { useProjectStore } from '../project/projectStore';
import { useLadderEnabledStore } from '../project/ladderEnabledStore';
import { fileName } from '../project/rules';
import { preparedProject, useBuildStore, useUploadStore } from '../build/buildStore';
import { useProblemsStore } from '../build/problemsStore';
import { publishAfter, validateProject } from '../build/problemsFlow';
import { useDoubleCoilCheckStore, useUploadVerifyStore } from '../build/options';
import { confirm } from '../services/confirmStore';
import { notify, useToastStore } from '../services/toastStore';

export interface UploaderAnswer {
  success: boolean;
  log: string;
  error: string | null;
  errorKind: string | null;
  outputPath: string | null;
  sramOverflow: string | null;
  flashOverflow: string | null;
}

export function readUploaderAnswer(answer: unknown): UploaderAnswer {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  return {
    success: a.success === true,
    log: text(a.log) ?? '',
    error: text(a.error),
    errorKind: text(a.errorKind),
    outputPath: text(a.outputPath),
    sramOverflow: text(a.sramOverflow),
    flashOverflow: text(a.flashOverflow),
  };
}

/** The folder of the project file: the text before its last separator,
 * unless that separator is the first character. */
export function projectFolder(path: string | undefined): string | undefined {
  if (!path) return undefined;
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return at > 0 ? path.slice(0, at) : undefined;
}

// The build panel's texts (its own catalogue sub-tree).
const buildText = (key: string) => t(`panels:build.${key}`);

let exporting = false;

function busy(): boolean {
  if (useBuildStore.getState().state !== 'running' && useUploadStore.getState().state !== 'running') return false;
  notify('info', t('toast:createUploader.busy'));
  return true;
}

const askOverwrite = (path: string) => confirm({
  title: t('dialogs:createUploader.overwriteTitle'),
  body: t('dialogs:createUploader.overwriteBody', { path }),
  confirmLabel: t('dialogs:createUploader.overwriteConfirm'),
  cancelLabel: t('common:actions.cancel'),
  kind: 'warning',
  defaultFocus: 'cancel',
});

export async function runCreateUploader(): Promise<void> {
  if (exporting) return;
  exporting = true;
  try {
    await exportFlow();
  } finally {
    exporting = false;
  }
}

async function exportFlow(): Promise<void> {
  if (busy()) return;
  const { vk2 } = useProjectStore.getState();
  const folder = await native.pickers.uploaderFolder(projectFolder(vk2.path));
  if (folder === null) return;
  const target = await native.uploaderOutputPath(folder, vk2.project.project.name);
  let overwrite = false;
  if (await native.projectFileExists(target)) {
    if (!(await askOverwrite(target))) return;
    if (busy()) return;
    overwrite = true;
  }

  const ladderEnabled = useLadderEnabledStore.getState().enabled;
  const checkDuplicateCoils = useDoubleCoilCheckStore.getState().enabled;
  const verifyAfterUpload = useUploadVerifyStore.getState().enabled;
  const project = preparedProject(ladderEnabled);
  const header = `${buildText('uploaderSeparator')}\n${buildText(verifyAfterUpload ? 'uploaderVerify.on' : 'uploaderVerify.off')}\n`;
  useUploadStore.getState().resetForNewActivity();
  useBuildStore.setState({ state: 'running', kind: 'uploader', log: `${header}${buildText('uploaderRunning')}\n`, files: {}, error: null });
  const validation = validateProject(project, { checkDuplicateCoils, ladderEnabled, language: currentLanguage() });
  const run = (replace: boolean) => native.createUploader(project, project.board.target, folder, {
    overwrite: replace, checkDuplicateCoils, ladderEnabled, verifyAfterUpload,
  });

  let answer: UploaderAnswer;
  try {
    answer = readUploaderAnswer(await run(overwrite));
    // The file appeared after the check: ask now, and replace it when allowed.
    if (!answer.success && answer.errorKind === 'exists' && !overwrite && (await askOverwrite(answer.outputPath ?? target))) {
      answer = readUploaderAnswer(await run(true));
    }
  } catch (e) {
    const text = errorText(e);
    useProblemsStore.getState().setSramProblem(null);
    useProblemsStore.getState().setFlashProblem(null);
    useBuildStore.setState({ state: 'failed', kind: 'uploader', log: `${header}error: ${text}\n`, files: {}, error: text });
    await publishAfter(validation);
    return;
  }
  useBuildStore.setState({
    state: answer.success ? 'success' : 'failed', kind: 'uploader', log: header + answer.log, files: {}, error: answer.error,
  });
  useProblemsStore.getState().setSramProblem(answer.sramOverflow);
  useProblemsStore.getState().setFlashProblem(answer.flashOverflow);
  await publishAfter(validation);

  const path = answer.outputPath ?? target;
  if (answer.success) {
    useToastStore.getState().notify({
      kind: 'success',
      message: t('toast:createUploader.done', { name: fileName(path) }),
      durationMs: 8000,
      action: { label: t('toast:createUploader.openFolder'), run: () => void openFolder(folder) },
    });
  } else if (answer.errorKind === 'inUse') {
    notify('error', answer.error ?? t('toast:createUploader.inUse', { path }));
  }
}

async function openFolder(folder: string): Promise<void> {
  try {
    const answer = await native.libOpenFolder(folder);
    if (answer && typeof answer === 'object' && (answer as { ok?: unknown }).ok === false) throw new Error('not opened');
  } catch {
    notify('error', t('toast:createUploader.openFolderFailed', { path: folder }));
  }
}

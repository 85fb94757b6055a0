// Sending a bug report or an improvement request: the attachments the
// user ticked, then the report, with a toast for each outcome. A send
// token per dialog decides whether a completion may still close it.
import * as native from '../native/commands';
import { notify } from '../services/toastStore';
import { t } from '../i18n/catalogue';
import { useProjectStore } from '../project/projectStore';

export type ReportKind = 'bug' | 'improvement';

export interface ReportFields {
  description: string;
  includeProject: boolean;
  includeScreenshot: boolean;
  includeContact: boolean;
  contact: string;
}

export const emptyFields = (): ReportFields => ({
  description: '', includeProject: false, includeScreenshot: false, includeContact: false, contact: '',
});

/** Send needs a character other than white space. */
export const canSend = (description: string, sending: boolean) => !sending && /\S/u.test(description);

const tokens: Record<ReportKind, number> = { bug: 0, improvement: 0 };

/** A new token; any send holding an older one no longer owns the dialog. */
export function nextToken(kind: ReportKind): number {
  tokens[kind] += 1;
  return tokens[kind];
}
export const isCurrent = (kind: ReportKind, token: number) => tokens[kind] === token;

const ns = (kind: ReportKind) => (kind === 'bug' ? 'dialogs:bugReport' : 'dialogs:improvementReport');

/** Collects the attachments and submits; never rejects. */
export async function sendReport(kind: ReportKind, fields: ReportFields): Promise<void> {
  let screenshotPath: string | undefined;
  if (fields.includeScreenshot) {
    try {
      screenshotPath = await native.captureScreenshot();
    } catch {
      notify('info', t(`${ns(kind)}.screenshotFailed`));
    }
  }
  let projectPath: string | undefined;
  if (kind === 'bug' && fields.includeProject) {
    try {
      projectPath = await native.stageProjectSnapshot(useProjectStore.getState().vk2.project);
    } catch {
      notify('info', t('dialogs:bugReport.projectFailed'));
    }
  }
  const payload: Record<string, unknown> = { description: fields.description };
  if (kind === 'bug') payload.include_project = projectPath !== undefined;
  payload.include_screenshot = screenshotPath !== undefined;
  payload.include_contact = fields.includeContact;
  if (fields.includeContact) payload.contact = fields.contact;
  if (kind === 'bug') payload.project_path = projectPath;
  payload.screenshot_path = screenshotPath;
  try {
    await (kind === 'bug' ? native.submitBugReport(payload) : native.submitImprovementRequest(payload));
    notify('success', t(`${ns(kind)}.sent`));
  } catch {
    notify('info', t(`${ns(kind)}.queued`));
  }
}

// Turning a rejected command into the one text the interface shows.
import { t } from '../i18n/catalogue';

/** An error object's message, a record's text `message`, else the value as text. */
export function errorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (value && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string') {
    return (value as { message: string }).message;
  }
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    /* fall through to the plain text form */
  }
  return String(value);
}

/** The rejection of save_project as one message: the native text, and the
 * hint about blocked folders on a new line for a permission error. */
export function saveErrorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (value && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string') {
    const record = value as { message: string; kind?: unknown };
    if (record.kind === 'permission_denied') return `${record.message}\n${t('toast:project.savePermissionDenied')}`;
    return record.message;
  }
  return String(value);
}

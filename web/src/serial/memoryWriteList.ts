// The project's memory write list: row checks and the dialog's actions
// that do not need the view (import, export, write all).
import { t } from '../i18n/catalogue';
import { exportMemoryWrites, importMemoryWrites } from '../native/commands';
import { errorText } from '../native/errors';
import { useProjectStore } from '../project/projectStore';
import type { MemoryWrite } from '../project/types';
import { allocatedAreaCount, type LeastCounts } from '../boards/rules';
import { notify } from '../services/toastStore';
import { isPlainAddress, notifyWriteError, writeMemoryValue, writeOutcomeMessage } from './writeMemory';

export interface RowMessage {
  index: number;
  message: string;
}

/** Syntax, then duplicate messages, in row order (holes skipped). */
export function validateMemoryWriteRows(rows: (MemoryWrite | undefined)[]): RowMessage[] {
  const out: RowMessage[] = [];
  const seen = new Set<string>();
  rows.forEach((row, index) => {
    if (!row) return;
    const address = row.address ?? '';
    if (!isPlainAddress(address)) {
      out.push({ index, message: t('dialogs:memoryWriteValidate.addressSyntax', { address }) });
    } else if (seen.has(address)) {
      out.push({ index, message: t('dialogs:memoryWriteValidate.duplicateAddress', { address }) });
    } else {
      seen.add(address);
    }
  });
  return out;
}

/** Range messages for valid rows beyond their area's size as the build
 * allocates it (the count, raised to what the pins in use need); none while
 * the sizes are unknown. */
export function rangeMessages(
  rows: MemoryWrite[],
  memory: Record<string, number | undefined>,
  defaults: Record<string, number> | null,
  least: LeastCounts = {},
): RowMessage[] {
  if (!defaults) return [];
  const out: RowMessage[] = [];
  rows.forEach((row, index) => {
    if (!row || !isPlainAddress(row.address)) return;
    const area = row.address[0];
    const size = allocatedAreaCount(area, memory, defaults, least);
    if (size === null) return;
    const n = Number(row.address.slice(1));
    if (n >= size) out.push({ index, message: t('dialogs:memoryWrite.outOfRange', { address: row.address, area, max: size - 1 }) });
  });
  return out;
}

/** Import replaces the list; a cancelled picker changes nothing. */
export async function importWriteList(path?: string): Promise<void> {
  try {
    const list = await importMemoryWrites(path);
    if (list === null) return;
    useProjectStore.getState().replaceMemoryWrites(Array.isArray(list) ? list : []);
  } catch (e) {
    notify('error', t('dialogs:memoryWrite.importFailed', { error: errorText(e) }));
  }
}

export async function exportWriteList(path?: string): Promise<void> {
  try {
    await exportMemoryWrites(useProjectStore.getState().vk2.project.memory_writes ?? [], path);
  } catch (e) {
    notify('error', t('dialogs:memoryWrite.exportFailed', { error: errorText(e) }));
  }
}

/** Writes every row with a value, one after another; stops at the first failure. */
export async function writeAllRows(rows: MemoryWrite[], errorRows: ReadonlySet<number>): Promise<void> {
  let count = 0;
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    const value = (row.value ?? '').trim();
    if (value === '' || errorRows.has(i)) continue;
    try {
      const outcome = await writeMemoryValue(row.address, row.value ?? '');
      count++;
      const { tone, message } = writeOutcomeMessage(row.address, row.value ?? '', outcome);
      if (tone === 'warning') notify('info', message);
    } catch (e) {
      notifyWriteError(row.address, e);
      return;
    }
  }
  if (count > 0) notify('success', t('dialogs:memoryWrite.writeAllDone', { count }));
  else notify('info', t('dialogs:memoryWrite.writeAllEmpty'));
}

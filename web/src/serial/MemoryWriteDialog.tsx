// The memory write list: a floating table of the project's saved writes.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { TFunction } from 'i18next';
import { useProjectStore } from '../project/projectStore';
import type { MemoryWrite } from '../project/types';
import { confirm } from '../services/confirmStore';
import { FloatingDialog, escapeCloses } from '../shell/FloatingDialog';
import { loadedFacts, useBoardDataStore } from '../boards/boardData';
import { useLeastCounts } from '../boards/leastCounts';
import { useLiveMonitorStore } from './liveMonitorStore';
import { exportWriteList, importWriteList, rangeMessages, validateMemoryWriteRows, writeAllRows } from './memoryWriteList';
import { MonitoringSwitch } from './MonitoringSwitch';
import {
  formatLiveValue, notifyWriteError, notifyWriteOutcome, useLadderFocusRequestStore, useMemoryWriteModalStore, writeMemoryValue,
} from './writeMemory';

const EMPTY_ROWS: MemoryWrite[] = [];

export function MemoryWriteDialog() {
  const active = useMemoryWriteModalStore((s) => s.active);
  if (!active) return null;
  return <DialogBody />;
}

type Editing = { index: number; field: 'address' | 'value'; text: string } | null;
type LabelledMessage = { label: string; message: string } | null;
/** Runs a write, import or export while the dialog's buttons wait for it. */
type Run = (body: () => Promise<void>) => Promise<void>;

const close = () => {
  useMemoryWriteModalStore.getState().close();
  useLadderFocusRequestStore.getState().request();
};

/** Whether something runs, and the runner that says so while it does. */
function useBusy(): { busy: boolean; run: Run } {
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);
  useEffect(() => () => { mounted.current = false; }, []);
  const run: Run = async (body) => {
    setBusy(true);
    try {
      await body();
    } finally {
      if (mounted.current) setBusy(false);
    }
  };
  return { busy, run };
}

/** The rows' problems: addresses written wrongly or twice (the first per row) and values out of the board's ranges. */
function useRowChecks(rows: MemoryWrite[]) {
  const memory = useProjectStore((s) => s.vk2.project.memory);
  const board = useProjectStore((s) => s.vk2.project.board.target);
  const facts = useBoardDataStore((s) => loadedFacts(s, board));
  useEffect(() => { if (board) void useBoardDataStore.getState().loadBoardMeta(board); }, [board]);
  const least = useLeastCounts();
  const validation = useMemo(() => validateMemoryWriteRows(rows), [rows]);
  const ranges = useMemo(() => rangeMessages(rows, memory, facts ? facts.memory_defaults : null, least), [rows, memory, facts, least]);
  const errorRows = useMemo(() => new Set([...validation, ...ranges].map((m) => m.index)), [validation, ranges]);
  const firstValidation = useMemo(() => {
    const seen = new Set<number>();
    return validation.filter((m) => (seen.has(m.index) ? false : (seen.add(m.index), true)));
  }, [validation]);
  return { ranges, errorRows, firstValidation };
}

function DialogBody() {
  const { t } = useTranslation('dialogs');
  const rows = useProjectStore((s) => s.vk2.project.memory_writes ?? EMPTY_ROWS);
  const { ranges, errorRows, firstValidation } = useRowChecks(rows);
  const { busy, run } = useBusy();
  const [message, setMessage] = useState<LabelledMessage>(null);
  const [position, setPosition] = useState({ x: 280, y: 80 });
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = escapeCloses(root, close);
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  return (
    <FloatingDialog
      rootRef={root} label={t('memoryWrite.title')} closeLabel={t('memoryWrite.closeAria')} position={position} onMove={setPosition} onClose={close}
      classes={{ root: 'memory-write-modal', header: 'memory-write-modal__header memory-force-popup__header', title: 'memory-force-popup__title', close: 'memory-force-popup__close' }}
      tools={<MonitoringSwitch />}
    >
      <AddRow t={t} busy={busy} run={run} setMessage={setMessage} />
      <Toolbar t={t} busy={busy} run={run} rows={rows} errorRows={errorRows} />
      <WriteTable t={t} busy={busy} run={run} rows={rows} errorRows={errorRows} setMessage={setMessage} />
      <ul className="memory-write-modal__messages" aria-label={t('memoryWrite.errorsAria')}>
        {firstValidation.map((m) => <li key={`v${m.index}`}>{t('memoryWrite.rowMessage', { row: m.index + 1, message: m.message })}</li>)}
        {ranges.map((m) => <li key={`r${m.index}`}>{t('memoryWrite.rowMessage', { row: m.index + 1, message: m.message })}</li>)}
        {message && <li>{t('memoryWrite.labelMessage', message)}</li>}
      </ul>
    </FloatingDialog>
  );
}

interface PartProps {
  t: TFunction<'dialogs'>;
  busy: boolean;
  run: Run;
}

/** The entry row: an address and a value, written at once and kept in the list. */
function AddRow({ t, busy, run, setMessage }: PartProps & { setMessage(m: LabelledMessage): void }) {
  const [newAddress, setNewAddress] = useState('');
  const [newValue, setNewValue] = useState('');
  const addressField = useRef<HTMLInputElement>(null);

  const addRow = () => {
    const address = newAddress.trim().toUpperCase();
    if (busy || address === '' || newValue.trim() === '') return;
    const problem = validateMemoryWriteRows([{ address }])[0];
    if (problem) {
      setMessage({ label: t('memoryWrite.newRowLabel'), message: problem.message });
      return;
    }
    const value = newValue;
    void run(async () => {
      try {
        const outcome = await writeMemoryValue(address, value);
        const store = useProjectStore.getState();
        const list = store.vk2.project.memory_writes ?? [];
        const index = list.findIndex((r) => r.address === address);
        if (index >= 0) store.setMemoryWriteValue(index, value);
        else store.addMemoryWrite(address, value);
        notifyWriteOutcome(address, value, outcome);
        setNewAddress('');
        setNewValue('');
        addressField.current?.focus();
      } catch (e) {
        notifyWriteError(address, e);
      }
    });
  };

  return (
    <div className="memory-write-modal__add" role="group" aria-label={t('memoryWrite.addAria')}>
      <input
        ref={addressField}
        placeholder={t('memoryWrite.addressPlaceholder')}
        aria-label={t('memoryWrite.newAddressAria')}
        value={newAddress}
        onChange={(e) => { setNewAddress(e.target.value); setMessage(null); }}
        onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); addRow(); } }}
      />
      <input
        placeholder={t('memoryWrite.valuePlaceholder')}
        aria-label={t('memoryWrite.newValueAria')}
        value={newValue}
        onChange={(e) => { setNewValue(e.target.value); setMessage(null); }}
        onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); addRow(); } }}
      />
      <button
        aria-label={t('memoryWrite.writeAria')}
        disabled={busy || newAddress.trim() === '' || newValue.trim() === ''}
        onClick={addRow}
      >
        {t('memoryWrite.write')}
      </button>
    </div>
  );
}

/** Import, export, clearing the list and writing every row. */
function Toolbar({ t, busy, run, rows, errorRows }: PartProps & { rows: MemoryWrite[]; errorRows: ReadonlySet<number> }) {
  return (
    <div className="memory-write-modal__toolbar">
      <button aria-label={t('memoryWrite.importAria')} disabled={busy} onClick={() => { void run(() => importWriteList()); }}>
        {t('memoryWrite.import')}
      </button>
      <button aria-label={t('memoryWrite.exportAria')} disabled={busy} onClick={() => { void run(() => exportWriteList()); }}>
        {t('memoryWrite.export')}
      </button>
      <button
        aria-label={t('memoryWrite.clearAria')}
        disabled={busy || rows.length === 0}
        onClick={() => {
          void confirm({
            title: t('memoryWrite.clearConfirmTitle'),
            body: t('memoryWrite.clearConfirmBody', { count: rows.length }),
            confirmLabel: t('memoryWrite.clearConfirmLabel'),
            cancelLabel: t('common:actions.cancel'),
            kind: 'warning',
            defaultFocus: 'cancel',
          }).then((ok) => { if (ok) useProjectStore.getState().replaceMemoryWrites([]); });
        }}
      >
        {t('memoryWrite.clear')}
      </button>
      <button
        className="is-primary"
        aria-label={t('memoryWrite.writeAllAria')}
        disabled={busy || errorRows.size > 0}
        onClick={() => { void run(() => writeAllRows(useProjectStore.getState().vk2.project.memory_writes ?? [], errorRows)); }}
      >
        {t('memoryWrite.writeAll')}
      </button>
    </div>
  );
}

/** An address edit that would make a row wrong, or a new problem, is refused with its message. */
function commitRowEdit(editing: NonNullable<Editing>, t: TFunction<'dialogs'>, setMessage: (m: LabelledMessage) => void) {
  const { index, field, text } = editing;
  const store = useProjectStore.getState();
  const list = store.vk2.project.memory_writes ?? [];
  if (field === 'value') {
    store.setMemoryWriteValue(index, text);
    return;
  }
  const address = text.trim().toUpperCase();
  if (address === list[index]?.address) return;
  const before = validateMemoryWriteRows(list).map((m) => m.message);
  const next = list.map((r, i) => (i === index ? { ...r, address } : r));
  const after = validateMemoryWriteRows(next);
  const mine = after.find((m) => m.index === index);
  const fresh = after.find((m) => !before.includes(m.message));
  if (mine || after.length > before.length) {
    const shown = fresh ?? mine ?? after[0];
    setMessage({ label: t('memoryWrite.rowLabel', { row: index + 1 }), message: shown.message });
    return;
  }
  store.setMemoryWriteAddress(index, address);
}

interface TableProps extends PartProps {
  rows: MemoryWrite[];
  errorRows: ReadonlySet<number>;
  setMessage(m: LabelledMessage): void;
}

/** The saved writes: each address and value edited in place, the current value, a write and a delete per row. */
function WriteTable(p: TableProps) {
  const { t, rows, setMessage } = p;
  const [editing, setEditing] = useState<Editing>(null);
  const live = useLiveMonitorStore((s) => s.byAddress);

  const commitEdit = () => {
    if (!editing) return;
    setEditing(null);
    commitRowEdit(editing, t, setMessage);
  };
  const startEdit = (index: number, field: 'address' | 'value', text: string) => {
    setEditing({ index, field, text });
    setMessage(null);
  };
  const editField = (index: number, field: 'address' | 'value', text: string) => (
    <input
      autoFocus
      className="memory-write-modal__edit"
      aria-label={t(field === 'address' ? 'memoryWrite.addressEditAria' : 'memoryWrite.valueEditAria')}
      value={text}
      onChange={(e) => startEdit(index, field, e.target.value)}
      onBlur={commitEdit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') { e.preventDefault(); commitEdit(); }
        if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); setEditing(null); }
      }}
    />
  );
  const fieldOf = (index: number, field: 'address' | 'value', text: string) => (editing?.index === index && editing.field === field
    ? editField(index, field, editing.text)
    : (
      <button
        title={t(field === 'address' ? 'memoryWrite.addressEditTitle' : 'memoryWrite.valueEditTitle')}
        aria-label={`${t(field === 'address' ? 'memoryWrite.addressEditAria' : 'memoryWrite.valueEditAria')}${text ? `: ${text}` : ''}`}
        onClick={() => startEdit(index, field, text)}
      >
        {text || '—'}
      </button>
    ));

  return (
    <div className="memory-write-modal__table">
      {rows.length === 0 ? (
        <div className="memory-write-modal__hint">{t('memoryWrite.emptyHint')}</div>
      ) : (
        <table aria-label={t('memoryWrite.tableAria')}>
          <thead>
            <tr>
              <th>{t('memoryWrite.colAddress')}</th>
              <th style={{ width: '30%' }}>{t('memoryWrite.colCurrent')}</th>
              <th>{t('memoryWrite.colValue')}</th>
              <th style={{ width: 72 }} aria-label={t('memoryWrite.colWriteAria')} />
              <th style={{ width: 28 }} aria-label={t('memoryWrite.colDeleteAria')} />
            </tr>
          </thead>
          <tbody>
            {rows.map((row, index) => {
              const bad = p.errorRows.has(index);
              const value = row.value ?? '';
              return (
                <tr key={index} className={bad ? 'is-error' : undefined}>
                  <td className={bad ? 'is-error' : undefined}>{fieldOf(index, 'address', row.address)}</td>
                  <td aria-label={t('memoryWrite.currentValueAria', { address: row.address })}>
                    {formatLiveValue(live.get(row.address))}
                  </td>
                  <td>{fieldOf(index, 'value', value)}</td>
                  <td><RowWrite t={t} busy={p.busy} run={p.run} address={row.address} value={value} bad={bad} /></td>
                  <td>
                    <button
                      aria-label={t('memoryWrite.rowDeleteAria', { address: row.address })}
                      title={t('memoryWrite.rowDeleteTitle')}
                      onClick={() => useProjectStore.getState().removeMemoryWrite(index)}
                    >
                      ✕
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </div>
  );
}

/** A row's write button: writes its value to its address. */
function RowWrite({ t, busy, run, address, value, bad }: PartProps & { address: string; value: string; bad: boolean }) {
  return (
    <button
      aria-label={t('memoryWrite.rowWriteAria', { address })}
      title={t('memoryWrite.rowWriteTitle')}
      disabled={busy || value.trim() === '' || bad}
      onClick={() => {
        void run(async () => {
          try {
            notifyWriteOutcome(address, value, await writeMemoryValue(address, value));
          } catch (e) {
            notifyWriteError(address, e);
          }
        });
      }}
    >
      {t('memoryWrite.write')}
    </button>
  );
}

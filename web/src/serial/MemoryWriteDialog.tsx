// The memory write list: a floating table of the project's saved writes.
import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { useProjectStore } from '../project/projectStore';
import type { MemoryWrite } from '../project/types';
import { confirm } from '../services/confirmStore';
import { loadedFacts, useBoardDataStore } from '../boards/boardData';
import { useLiveMonitorStore } from './liveMonitorStore';
import { exportWriteList, importWriteList, rangeMessages, validateMemoryWriteRows, writeAllRows } from './memoryWriteList';
import { MonitoringSwitch, startDrag } from './MonitoringSwitch';
import {
  formatLiveValue, notifyWriteError, notifyWriteOutcome, useLadderFocusRequestStore, useMemoryWriteModalStore, writeMemoryValue,
} from './writeMemory';

const EMPTY_ROWS: MemoryWrite[] = [];

export function MemoryWriteDialog() {
  const active = useMemoryWriteModalStore((s) => s.active);
  if (!active) return null;
  return createPortal(<DialogBody />, document.body);
}

type Editing = { index: number; field: 'address' | 'value'; text: string } | null;

function DialogBody() {
  const { t } = useTranslation('dialogs');
  const rows = useProjectStore((s) => s.vk2.project.memory_writes ?? EMPTY_ROWS);
  const memory = useProjectStore((s) => s.vk2.project.memory);
  const board = useProjectStore((s) => s.vk2.project.board.target);
  const facts = useBoardDataStore((s) => loadedFacts(s, board));
  const live = useLiveMonitorStore((s) => s.byAddress);
  const [newAddress, setNewAddress] = useState('');
  const [newValue, setNewValue] = useState('');
  const [editing, setEditing] = useState<Editing>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ label: string; message: string } | null>(null);
  const [position, setPosition] = useState({ x: 280, y: 80 });
  const root = useRef<HTMLDivElement>(null);
  const addressField = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);
  useEffect(() => () => { mounted.current = false; }, []);
  useEffect(() => { if (board) void useBoardDataStore.getState().loadBoardMeta(board); }, [board]);

  const validation = useMemo(() => validateMemoryWriteRows(rows), [rows]);
  const ranges = useMemo(() => rangeMessages(rows, memory, facts ? facts.memory_defaults : null), [rows, memory, facts]);
  const errorRows = useMemo(() => new Set([...validation, ...ranges].map((m) => m.index)), [validation, ranges]);
  const firstValidation = useMemo(() => {
    const seen = new Set<number>();
    return validation.filter((m) => (seen.has(m.index) ? false : (seen.add(m.index), true)));
  }, [validation]);

  const close = () => {
    useMemoryWriteModalStore.getState().close();
    useLadderFocusRequestStore.getState().request();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      const focus = document.activeElement;
      if (root.current?.contains(focus) || focus === document.body || !focus) {
        e.stopPropagation();
        close();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const run = async (body: () => Promise<void>) => {
    setBusy(true);
    try {
      await body();
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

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

  const commitEdit = () => {
    if (!editing) return;
    const { index, field, text } = editing;
    setEditing(null);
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
  };

  const editField = (index: number, field: 'address' | 'value', text: string) => (
    <input
      autoFocus
      className="memory-write-modal__edit"
      aria-label={t(field === 'address' ? 'memoryWrite.addressEditAria' : 'memoryWrite.valueEditAria')}
      value={text}
      onChange={(e) => { setEditing({ index, field, text: e.target.value }); setMessage(null); }}
      onBlur={commitEdit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') { e.preventDefault(); commitEdit(); }
        if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); setEditing(null); }
      }}
    />
  );

  return (
    <div
      ref={root}
      className="memory-write-modal"
      role="dialog"
      aria-label={t('memoryWrite.title')}
      style={{ left: position.x, top: position.y }}
    >
      <div className="memory-write-modal__header memory-force-popup__header" onPointerDown={(e) => startDrag(e, position, setPosition)}>
        <span className="memory-force-popup__title">{t('memoryWrite.title')}</span>
        <MonitoringSwitch />
        <button className="memory-force-popup__close" aria-label={t('memoryWrite.closeAria')} onClick={close}>✕</button>
      </div>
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
          Write
        </button>
      </div>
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
                const bad = errorRows.has(index);
                const value = row.value ?? '';
                return (
                  <tr key={index} className={bad ? 'is-error' : undefined}>
                    <td className={bad ? 'is-error' : undefined}>
                      {editing?.index === index && editing.field === 'address' ? editField(index, 'address', editing.text) : (
                        <button
                          title={t('memoryWrite.addressEditTitle')}
                          aria-label={t('memoryWrite.addressEditAria')}
                          onClick={() => { setEditing({ index, field: 'address', text: row.address }); setMessage(null); }}
                        >
                          {row.address || '—'}
                        </button>
                      )}
                    </td>
                    <td aria-label={t('memoryWrite.currentValueAria', { address: row.address })}>
                      {formatLiveValue(live.get(row.address))}
                    </td>
                    <td>
                      {editing?.index === index && editing.field === 'value' ? editField(index, 'value', editing.text) : (
                        <button
                          title={t('memoryWrite.valueEditTitle')}
                          aria-label={t('memoryWrite.valueEditAria')}
                          onClick={() => { setEditing({ index, field: 'value', text: value }); setMessage(null); }}
                        >
                          {value || '—'}
                        </button>
                      )}
                    </td>
                    <td>
                      <button
                        aria-label={t('memoryWrite.rowWriteAria', { address: row.address })}
                        title={t('memoryWrite.rowWriteTitle')}
                        disabled={busy || value.trim() === '' || bad}
                        onClick={() => {
                          void run(async () => {
                            try {
                              notifyWriteOutcome(row.address, value, await writeMemoryValue(row.address, value));
                            } catch (e) {
                              notifyWriteError(row.address, e);
                            }
                          });
                        }}
                      >
                        Write
                      </button>
                    </td>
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
      <ul className="memory-write-modal__messages" aria-label={t('memoryWrite.errorsAria')}>
        {firstValidation.map((m) => <li key={`v${m.index}`}>{t('memoryWrite.rowMessage', { row: m.index + 1, message: m.message })}</li>)}
        {ranges.map((m) => <li key={`r${m.index}`}>{t('memoryWrite.rowMessage', { row: m.index + 1, message: m.message })}</li>)}
        {message && <li>{t('memoryWrite.labelMessage', message)}</li>}
      </ul>
    </div>
  );
}

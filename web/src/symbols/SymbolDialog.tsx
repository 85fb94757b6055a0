// The symbol table: a small floating window with one tab per memory area,
// inline editing with validation, an entry row, collisions with Arduino
// variables, sorting, and import and export through the native side.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import * as native from '../native/commands';
import { errorText } from '../native/errors';
import { useProjectStore } from '../project/projectStore';
import type { Symbol as ProjectSymbol } from '../project/types';
import { confirm } from '../services/confirmStore';
import { notify } from '../services/toastStore';
import { topmostModal } from '../shell/keyboard';
import { useSymbolModalStore } from './symbolModalStore';
import { useSymbolConflicts } from './conflicts';
import {
  AREAS, SINGLE_ADDRESS_TYPES, areaOf, collisions, refusal, rowsOf, symbolIssues,
  type AreaTab, type SortMode, type SymbolIssue,
} from './rules';
import './symbols.css';

type Field = 'address' | 'name' | 'comment';
const EMPTY: ProjectSymbol[] = [];

function symbolOf(address: string, name: string, comment: string): ProjectSymbol {
  return comment.trim() === '' ? { address, name } : { address, name, comment };
}

export function SymbolDialog() {
  const { t } = useTranslation('dialogs');
  const active = useSymbolModalStore((s) => s.active);
  const prefill = useSymbolModalStore((s) => s.prefill);
  const project = useProjectStore((s) => s.vk2.project);
  const symbols = project.symbols ?? EMPTY;
  const conflicts = useSymbolConflicts(active, project);

  const [position, setPosition] = useState({ left: 320, top: 80 });
  const [tab, setTab] = useState<AreaTab>('P');
  const [sort, setSort] = useState<SortMode>('address');
  const [editing, setEditing] = useState<{ index: number; field: Field; text: string } | null>(null);
  const [entry, setEntry] = useState({ address: '', name: '', comment: '' });
  const [match, setMatch] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [topError, setTopError] = useState<{ label: string; message: string } | null>(null);
  const committing = useRef(false);
  const dialog = useRef<HTMLDivElement>(null);
  const addressInput = useRef<HTMLInputElement>(null);
  const nameInput = useRef<HTMLInputElement>(null);

  const issues = useMemo(() => symbolIssues(symbols), [symbols]);
  const hits = useMemo(() => collisions(symbols, conflicts), [symbols, conflicts]);
  const issueOf = (index: number) => issues.find((i) => i.index === index);
  const message = (i: { key: string; params: Record<string, string> }) => t(i.key, i.params);

  // Opening: focus the address input, or fill the entry row from the prefill.
  useEffect(() => {
    if (!active) {
      setEditing(null);
      return;
    }
    if (!prefill) {
      addressInput.current?.focus();
      addressInput.current?.select();
      return;
    }
    const list = useProjectStore.getState().vk2.project.symbols ?? [];
    const found = list.find((s) => s.address === prefill.address);
    setEntry({ address: prefill.address, name: found?.name ?? '', comment: found?.comment ?? '' });
    setMatch(found ? found.address : null);
    setTopError(null);
    const area = areaOf(prefill.address);
    if (area) setTab(area);
    requestAnimationFrame(() => {
      nameInput.current?.focus();
      nameInput.current?.select();
    });
  }, [active, prefill]);

  // Escape closes the dialog when the focus is inside it or nowhere; an
  // inline edit and a dialog above take their own Escape.
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || topmostModal()) return;
      const focus = document.activeElement;
      const nowhere = !focus || focus === document.body;
      if (!nowhere && !dialog.current?.contains(focus)) return;
      if ((focus as HTMLElement | null)?.dataset?.inlineEdit !== undefined) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      useSymbolModalStore.getState().dismiss();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active]);

  if (!active) return null;

  const store = () => useProjectStore.getState();
  const current = () => store().vk2.project.symbols ?? [];
  const rowLabel = (index: number) => t('symbol.rowLabel', { row: index + 1 });
  const refuse = (label: string, issue: SymbolIssue) => setTopError({ label, message: message(issue) });

  const commitEdit = async () => {
    if (!editing || committing.current) return;
    committing.current = true;
    const { index, field, text } = editing;
    try {
      const list = current();
      const old = list[index];
      if (!old) return;
      if (field === 'comment') {
        store().setSymbolComment(old.address, text);
        return;
      }
      const value = field === 'address' ? text.trim().toUpperCase() : text;
      if (value === old[field]) return;
      const changed = list.slice();
      changed[index] = { ...old, [field]: value };
      const problem = refusal(list, changed, index);
      if (problem) return refuse(rowLabel(index), problem);
      setTopError(null);
      if (field === 'name') {
        store().renameSymbol(old.address, value);
        return;
      }
      const count = store().vk2.project.ladders.reduce(
        (n, l) => n + l.cells.filter((c) => SINGLE_ADDRESS_TYPES.has(c.type) && c.code === old.address).length, 0);
      if (count > 0) {
        setEditing(null);
        const ok = await confirm({
          kind: 'warning',
          title: t('symbol.addressChangeTitle'),
          body: t('symbol.addressChangeBody', { oldAddr: old.address, newAddr: value, count }),
          confirmLabel: t('symbol.addressChangeLabel'),
          cancelLabel: t('common:actions.cancel'),
        });
        if (!ok) return;
      }
      store().setSymbolAddress(old.address, value);
    } finally {
      setEditing(null);
      committing.current = false;
    }
  };

  const add = () => {
    const { name, comment } = entry;
    if (entry.address.trim() === '' && name.trim() === '' && comment.trim() === '') return;
    const address = entry.address.trim().toUpperCase();
    const list = current();
    const matchIndex = match !== null && address === match ? list.findIndex((s) => s.address === match) : -1;
    if (matchIndex >= 0) {
      const changed = list.slice();
      changed[matchIndex] = symbolOf(address, name, comment);
      const problem = refusal(list, changed, matchIndex);
      if (problem) return refuse(rowLabel(matchIndex), problem);
      setTopError(null);
      store().renameSymbol(address, name);
      store().setSymbolComment(address, comment);
      setMatch(null);
    } else {
      const problem = refusal(list, [...list, symbolOf(address, name, comment)], list.length);
      if (problem) return refuse(t('symbol.newRowLabel'), problem);
      setTopError(null);
      store().addSymbol(address, name, comment);
      const area = areaOf(address);
      if (area) setTab(area);
    }
    setEntry({ address: '', name: '', comment: '' });
    if (prefill) useSymbolModalStore.getState().dismiss();
    else addressInput.current?.focus();
  };

  const runImport = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const list = await native.importSymbols();
      if (list) store().replaceSymbols(list);
    } catch (e) {
      notify('error', t('symbol.importFailed', { error: errorText(e) }));
    } finally {
      setBusy(false);
    }
  };

  const runExport = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await native.exportSymbols(current());
    } catch (e) {
      notify('error', t('symbol.exportFailed', { error: errorText(e) }));
    } finally {
      setBusy(false);
    }
  };

  const startDrag = (e: ReactMouseEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest('.symbol-modal__close')) return;
    e.preventDefault();
    const origin = { x: e.clientX, y: e.clientY, ...position };
    const move = (m: MouseEvent) => setPosition({ left: origin.left + m.clientX - origin.x, top: origin.top + m.clientY - origin.y });
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const entryKey = (e: ReactKeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      add();
    }
  };
  const typeEntry = (field: Field, value: string) => {
    setEntry((x) => ({ ...x, [field]: value }));
    setTopError(null);
  };

  const rows = rowsOf(symbols, tab, sort);
  const cell = (index: number, symbol: ProjectSymbol, field: Field) => {
    const issue = issueOf(index);
    const fieldIssue = issue && issue.field === field ? issue : undefined;
    if (editing && editing.index === index && editing.field === field) {
      return (
        <input
          className="symbol-modal__edit mono"
          data-inline-edit=""
          aria-label={t(`symbol.${field}EditAria`)}
          value={editing.text}
          autoFocus
          spellCheck={false}
          onChange={(e) => { setEditing({ ...editing, text: e.target.value }); setTopError(null); }}
          onBlur={() => void commitEdit()}
          onKeyDown={(e) => {
            if (e.key === 'Enter') { e.preventDefault(); void commitEdit(); }
            if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); setEditing(null); }
          }}
        />
      );
    }
    const value = symbol[field] ?? '';
    return (
      <button
        className={`symbol-modal__cell${fieldIssue ? ' is-error' : ''}`}
        data-field={field}
        title={fieldIssue ? message(fieldIssue) : t(`symbol.${field}EditTitle`)}
        aria-label={t(`symbol.${field}EditAria`)}
        onClick={() => setEditing({ index, field, text: value })}
      >
        {value === '' ? '—' : value}
      </button>
    );
  };

  const lines: { kind: 'error' | 'warning'; text: string }[] = [];
  for (const issue of issues) lines.push({ kind: 'error', text: t('symbol.rowMessage', { row: issue.index + 1, message: message(issue) }) });
  for (const [index, hit] of [...hits].sort((a, b) => a[0] - b[0])) {
    lines.push({ kind: hit.severity, text: t('symbol.rowMessage', { row: index + 1, message: message(hit) }) });
  }
  if (topError) lines.push({ kind: 'error', text: t('symbol.labelMessage', topError) });

  return createPortal(
    <div
      ref={dialog}
      className="symbol-modal"
      role="dialog"
      aria-label={t('symbol.title')}
      style={{ left: position.left, top: position.top }}
    >
      <header className="symbol-modal__header" onMouseDown={startDrag}>
        <span>{t('symbol.title')}</span>
        <button className="symbol-modal__close" aria-label={t('symbol.closeAria')} onClick={() => useSymbolModalStore.getState().dismiss()}>✕</button>
      </header>
      <div className="symbol-modal__entry" role="group" aria-label={t('symbol.addAria')}>
        <input
          ref={addressInput} className="field__input mono" value={entry.address} spellCheck={false}
          placeholder={t('symbol.addressPlaceholder')} aria-label={t('symbol.newAddressAria')}
          onChange={(e) => typeEntry('address', e.target.value)} onKeyDown={entryKey}
        />
        <input
          ref={nameInput} className="field__input" value={entry.name} spellCheck={false}
          placeholder={t('symbol.namePlaceholder')} aria-label={t('symbol.newNameAria')}
          onChange={(e) => typeEntry('name', e.target.value)} onKeyDown={entryKey}
        />
        <input
          className="field__input" value={entry.comment} spellCheck={false}
          placeholder={t('symbol.commentPlaceholder')} aria-label={t('symbol.newCommentAria')}
          onChange={(e) => typeEntry('comment', e.target.value)} onKeyDown={entryKey}
        />
        <button className="button button--primary" data-action="add" onClick={add}>{t('symbol.add')}</button>
      </div>
      <div className="symbol-modal__toolbar">
        <div role="tablist" aria-label={t('symbol.tabsAria')} className="symbol-modal__tabs">
          {AREAS.map((area) => (
            <button
              key={area} role="tab" data-area={area} aria-selected={tab === area}
              className={`symbol-modal__tab${tab === area ? ' is-active' : ''}`} onClick={() => setTab(area)}
            >
              {area} <span className="symbol-modal__count">{symbols.filter((s) => s.address[0] === area).length}</span>
            </button>
          ))}
        </div>
        <button
          className="button" data-action="sort"
          aria-label={t(sort === 'address' ? 'symbol.sortByAddressAria' : 'symbol.sortByNameAria')}
          onClick={() => setSort(sort === 'address' ? 'name' : 'address')}
        >
          {t(sort === 'address' ? 'symbol.sortByAddress' : 'symbol.sortByName')}
        </button>
        <button className="button" data-action="import" aria-label={t('symbol.importAria')} disabled={busy} onClick={() => void runImport()}>{t('symbol.import')}</button>
        <button className="button" data-action="export" aria-label={t('symbol.exportAria')} disabled={busy} onClick={() => void runExport()}>{t('symbol.export')}</button>
      </div>
      {symbols.length === 0 ? (
        <div className="symbol-modal__empty">{t('symbol.emptyHint')}</div>
      ) : rows.length === 0 ? (
        <div className="symbol-modal__empty">{t('symbol.emptyTabHint', { tab })}</div>
      ) : (
        <div className="symbol-modal__scroll">
          <table className="symbol-modal__table" aria-label={t('symbol.tableAria')}>
            <thead>
              <tr>
                <th>{t('symbol.colAddress')}</th>
                <th>{t('symbol.colName')}</th>
                <th>{t('symbol.colComment')}</th>
                <th aria-label={t('symbol.colDeleteAria')} />
              </tr>
            </thead>
            <tbody>
              {rows.map(({ symbol, index }) => {
                const hit = hits.get(index);
                const state = issueOf(index) || hit?.severity === 'error' ? 'error' : hit ? 'warning' : undefined;
                return (
                  <tr key={index} data-index={index} data-address={symbol.address} data-state={state}>
                    <td>{cell(index, symbol, 'address')}</td>
                    <td>{cell(index, symbol, 'name')}</td>
                    <td>{cell(index, symbol, 'comment')}</td>
                    <td>
                      <button
                        className="symbol-modal__delete" title={t('symbol.rowDeleteTitle')}
                        aria-label={t('symbol.rowDeleteAria', { address: symbol.address })}
                        onClick={() => store().removeSymbol(symbol.address)}
                      >
                        ✕
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      {lines.length > 0 && (
        <ul className="symbol-modal__messages" aria-label={t('symbol.errorsAria')}>
          {lines.map((l, i) => <li key={i} className={`is-${l.kind}`}>{l.text}</li>)}
        </ul>
      )}
    </div>,
    document.body,
  );
}

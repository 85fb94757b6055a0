// The symbol table: a small floating window with one tab per memory area,
// inline editing with validation, an entry row, collisions with Arduino
// variables, sorting, and import and export through the native side.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import type { TFunction } from 'i18next';
import * as native from '../native/commands';
import { errorText } from '../native/errors';
import { useProjectStore } from '../project/projectStore';
import type { Symbol as ProjectSymbol } from '../project/types';
import { confirm } from '../services/confirmStore';
import { notify } from '../services/toastStore';
import { afterDrawnAndTold, announce, announcesNatively, type Politeness } from '../services/announce';
import { FloatingDialog, focusInsideOrNowhere } from '../shell/FloatingDialog';
import { topmostModal } from '../shell/keyboard';
import { tabStop, tabStripKey } from '../shell/tabStrip';
import { useSymbolModalStore } from './symbolModalStore';
import { useSymbolConflicts } from './conflicts';
import { describeChange, useSymbolHistoryStore } from './symbolHistory';
import { cellAction, keptCell, movedCell, type TablePos } from './tableKeys';
import {
  AREAS, SINGLE_ADDRESS_TYPES, areaOf, collisions, refusal, rowsOf, symbolIssues,
  type AreaTab, type SortMode, type SymbolIssue,
} from './rules';
import './symbols.css';

type Field = 'address' | 'name' | 'comment';
/** An inline edit: the row's project index, the field, the text so far, and
 * whether it opened with its text selected (by a click: the cell's text
 * goes with the first key, as Delete on the cell itself takes it). */
type Editing = { index: number; field: Field; text: string; selected?: boolean } | null;
type Entry = { address: string; name: string; comment: string };
type TopError = { label: string; message: string } | null;
type Translate = TFunction<'dialogs'>;
/** Refuses a change with the issue's message under a row's label. */
type Refuse = (label: string, issue: SymbolIssue) => void;
type Hits = ReturnType<typeof collisions>;
/** Tells a screen reader a text of the dialog's. */
/** Tells a text now; `tell.afterDrawn` tells it once the focus moved now has
 * been drawn and said, unless something newer was told in between (a key
 * pressed at once, whose outcome the older text would cover). */
type Tell = ((text: string, politeness?: Politeness) => void) & {
  afterDrawn: (text: string, politeness?: Politeness) => void;
};
type StepAction = 'undo' | 'redo';

const EMPTY: ProjectSymbol[] = [];

function symbolOf(address: string, name: string, comment: string): ProjectSymbol {
  return comment.trim() === '' ? { address, name } : { address, name, comment };
}

const store = () => useProjectStore.getState();
const current = () => store().vk2.project.symbols ?? [];
const dismiss = () => useSymbolModalStore.getState().dismiss();
const messageOf = (t: Translate, i: { key: string; params: Record<string, string> }) => t(i.key, i.params);
const rowLabel = (t: Translate, index: number) => t('symbol.rowLabel', { row: index + 1 });

export function SymbolDialog() {
  const { t } = useTranslation('dialogs');
  const active = useSymbolModalStore((s) => s.active);
  const prefill = useSymbolModalStore((s) => s.prefill);
  const project = useProjectStore((s) => s.vk2.project);
  const symbols = project.symbols ?? EMPTY;
  const conflicts = useSymbolConflicts(active, project);

  const [position, setPosition] = useState({ x: 320, y: 80 });
  const [tab, setTab] = useState<AreaTab>('P');
  const [sort, setSort] = useState<SortMode>('address');
  const [topError, setTopError] = useState<TopError>(null);
  const refuse: Refuse = (label, issue) => setTopError({ label, message: messageOf(t, issue) });
  const { told, tell } = useTold();
  const edits = useInlineEdit(t, refuse, setTopError);
  const entry = useEntryRow(t, prefill !== null, refuse, setTopError, setTab, tell);
  const transfer = useTransfer(t, tell);
  const dialog = useRef<HTMLDivElement>(null);
  const step = (action: StepAction) => {
    if (dialog.current) tableStep(action, dialog.current, t, tell, setTab);
  };
  const stepNow = useRef(step);
  stepNow.current = step;
  /** Delete on a cell: a comment is cleared; a name or an address stays, and the table says why. */
  const clearCell = async (index: number, field: Field) => {
    const symbol = current()[index];
    if (!symbol || (symbol[field] ?? '') === '') return;
    if (field === 'comment') {
      await edits.commitEdit({ index, field, text: '' });
      tell(t('symbol.commentCleared', { address: symbol.address }));
      return;
    }
    const why = t(field === 'name' ? 'symbol.nameNeeded' : 'symbol.addressNeeded', { address: symbol.address });
    setTopError({ label: rowLabel(t, index), message: why });
    tell(why);
  };

  const issues = useMemo(() => symbolIssues(symbols), [symbols]);
  const hits = useMemo(() => collisions(symbols, conflicts), [symbols, conflicts]);
  useOpening(active, prefill, entry, edits.setEditing, setTopError, setTab);
  useEscapeDismisses(active, dialog);
  const { address, name, comment } = entry.entry;
  const entryBlank = useRef(true);
  entryBlank.current = address.trim() === '' && name.trim() === '' && comment.trim() === '';
  useUndoKeys(active, dialog, entryBlank, stepNow);

  if (!active) return null;
  const rows = rowsOf(symbols, tab, sort);
  return (
    <FloatingDialog
      rootRef={dialog} label={t('symbol.title')} closeLabel={t('symbol.closeAria')} position={position} onMove={setPosition} onClose={dismiss}
      classes={{ root: 'symbol-modal', header: 'symbol-modal__header', close: 'symbol-modal__close' }} keepFocus
    >
      <EntryRow t={t} entry={entry} />
      <div className="symbol-modal__toolbar">
        <AreaTabs t={t} symbols={symbols} tab={tab} setTab={setTab} />
        <button
          className="button" data-action="sort"
          aria-label={t(sort === 'address' ? 'symbol.sortByAddressAria' : 'symbol.sortByNameAria')}
          onClick={() => setSort(sort === 'address' ? 'name' : 'address')}
        >
          {t(sort === 'address' ? 'symbol.sortByAddress' : 'symbol.sortByName')}
        </button>
        <button className="button" data-action="import" aria-label={t('symbol.importAria')} disabled={transfer.busy} onClick={(e) => void transfer.runImport(e.currentTarget)}>{t('symbol.import')}</button>
        <button className="button" data-action="export" aria-label={t('symbol.exportAria')} disabled={transfer.busy} onClick={(e) => void transfer.runExport(e.currentTarget)}>{t('symbol.export')}</button>
      </div>
      {symbols.length === 0 ? (
        <div className="symbol-modal__empty">{t('symbol.emptyHint')}</div>
      ) : rows.length === 0 ? (
        <div className="symbol-modal__empty">{t('symbol.emptyTabHint', { tab })}</div>
      ) : (
        <SymbolTable t={t} rows={rows} issues={issues} hits={hits} edits={edits} clearError={() => setTopError(null)}
          clearCell={clearCell} step={step} tell={tell} />
      )}
      <Messages t={t} issues={issues} hits={hits} topError={topError} />
      {/* In a browser the page's live region says what the dialog tells; the desktop window announces it itself. */}
      {!announcesNatively() && <div className="symbol-modal__told" role="status"><span key={told.n} data-n={told.n}>{told.text}</span></div>}
    </FloatingDialog>
  );
}

/** What the dialog tells a screen reader: announced in the desktop window, and
 * in a browser the text of the dialog's live region (each text anew, so that
 * the same text told twice is said twice). */
function useTold(): { told: { text: string; n: number }; tell: Tell } {
  const [told, setTold] = useState({ text: '', n: 0 });
  const tell = useMemo<Tell>(() => {
    let generation = 0;
    const now = (text: string, politeness: Politeness = 'polite') => {
      generation += 1;
      setTold((x) => ({ text, n: x.n + 1 }));
      announce(text, politeness);
    };
    const afterDrawn = (text: string, politeness: Politeness = 'polite') => {
      const at = generation;
      afterDrawnAndTold(() => {
        if (generation === at) now(text, politeness);
      });
    };
    return Object.assign(now, { afterDrawn });
  }, []);
  return { told, tell };
}

/** Opening: focus the address input, or fill the entry row from the prefill. Closing ends an inline edit. */
function useOpening(
  active: boolean, prefill: { address: string } | null, entry: EntryRowState, setEditing: (e: Editing) => void,
  setTopError: (e: TopError) => void, setTab: (tab: AreaTab) => void,
) {
  const { addressInput, nameInput, setEntry, setMatch } = entry;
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
  }, [active, prefill, addressInput, nameInput, setEntry, setMatch, setEditing, setTopError, setTab]);
}

/** Escape closes the dialog when the focus is inside it or nowhere; an inline edit and a dialog above take their own Escape. */
function useEscapeDismisses(active: boolean, dialog: RefObject<HTMLDivElement>) {
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || topmostModal()) return;
      if (!focusInsideOrNowhere(dialog.current)) return;
      if ((document.activeElement as HTMLElement | null)?.dataset?.inlineEdit !== undefined) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      dismiss();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active, dialog]);
}

/**
 * Ctrl+Z and Ctrl+Y in the dialog take the table's last change back and
 * forth, except in a field that has typing of its own to undo: an inline
 * edit once anything is typed in it, or the entry row while anything is
 * typed in it. When the cell that
 * had the focus goes with the change, the table's Tab stop (or the address
 * input) takes it.
 */
function useUndoKeys(
  active: boolean, dialog: RefObject<HTMLDivElement>, entryBlank: RefObject<boolean>, step: RefObject<(action: StepAction) => void>,
) {
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (e: KeyboardEvent) => {
      const action = cellAction(e);
      if ((action !== 'undo' && action !== 'redo') || e.defaultPrevented || topmostModal()) return;
      const focus = document.activeElement as HTMLElement | null;
      const root = dialog.current;
      if (!focus || !root?.contains(focus)) return;
      // An edit's typing is its own to take back (with none, the edit hands the key on, below).
      // The page's own undo is the whole document's: in a blank entry row, with nothing typed
      // there to take back, it would go to another field's typing and the focus with it.
      if (focus.dataset.inlineEdit !== undefined || (focus.matches('input') && !entryBlank.current)) return;
      e.preventDefault();
      step.current?.(action);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active, dialog, entryBlank, step]);
}

/**
 * Takes the table's last change back (or forth) and tells which it was
 * ("Undone: symbol M9 added"), or that there was none. The area tab of the
 * symbol it changed comes to the front; when the focused cell went with
 * the change, the table's Tab stop takes the focus, or the area's tab when
 * the area has no symbols left (not an entry field, whose own undo the
 * next Ctrl+Z would then be).
 */
function tableStep(action: StepAction, root: HTMLElement, t: Translate, tell: Tell, showArea: (area: AreaTab) => void): void {
  const history = useSymbolHistoryStore.getState();
  const done = action === 'undo' ? history.undo() : history.redo();
  const step = useSymbolHistoryStore.getState().moved;
  if (!done || !step) {
    tell(t(action === 'undo' ? 'symbol.nothingToUndo' : 'symbol.nothingToRedo'));
    return;
  }
  const change = describeChange(step.before.symbols, step.after.symbols);
  const area = change.address === undefined ? null : areaOf(change.address);
  if (area) showArea(area);
  const text = t(action === 'undo' ? 'symbol.undone' : 'symbol.redone', { change: t(change.key, change.params) });
  requestAnimationFrame(() => {
    const now = document.activeElement;
    if (!now || now === document.body || !now.isConnected) {
      (root.querySelector<HTMLElement>('[data-pos][tabindex="0"]') ?? root.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]'))?.focus();
    }
    tell(text);
  });
}

interface InlineEdit {
  editing: Editing;
  setEditing(e: Editing): void;
  /** Commits the open edit, or the one given (Delete commits an empty text). */
  commitEdit(given?: Editing): Promise<void>;
}

/**
 * The inline edit of one field of a row. A changed address that ladder cells
 * use asks first; a change the rules refuse keeps the old value and says why.
 */
function useInlineEdit(t: Translate, refuse: Refuse, setTopError: (e: TopError) => void): InlineEdit {
  const [editing, setEditing] = useState<Editing>(null);
  const committing = useRef(false);
  const commitEdit = async (given?: Editing) => {
    const edit = given ?? editing;
    if (!edit || committing.current) return;
    committing.current = true;
    const { index, field, text } = edit;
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
      if (problem) return refuse(rowLabel(t, index), problem);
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
          defaultFocus: 'cancel',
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
  return { editing, setEditing, commitEdit };
}

interface EntryRowState {
  entry: Entry;
  setEntry(e: Entry): void;
  /** The address of the symbol the prefill found, which the entry then changes instead of adding. */
  setMatch(address: string | null): void;
  addressInput: RefObject<HTMLInputElement>;
  nameInput: RefObject<HTMLInputElement>;
  add(): void;
  type(field: Field, value: string): void;
}

/** The entry row: a new symbol, or the prefilled one changed; a prefilled entry closes the dialog once taken. */
function useEntryRow(
  t: Translate, prefilled: boolean, refuse: Refuse, setTopError: (e: TopError) => void, setTab: (tab: AreaTab) => void, tell: Tell,
): EntryRowState {
  const [entry, setEntry] = useState<Entry>({ address: '', name: '', comment: '' });
  const [match, setMatch] = useState<string | null>(null);
  const addressInput = useRef<HTMLInputElement>(null);
  const nameInput = useRef<HTMLInputElement>(null);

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
      if (problem) return refuse(rowLabel(t, matchIndex), problem);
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
      // Told once the focus has moved to the address input and that was
      // said: told before, the focus that follows would cut it off or keep
      // it for later. Assertive: a reader passes over a polite text while
      // it is busy with a focus.
      const added = t('symbol.added', { name: name.trim() || address, address });
      tell.afterDrawn(added, 'assertive');
    }
    setEntry({ address: '', name: '', comment: '' });
    if (prefilled) dismiss();
    else addressInput.current?.focus();
  };
  const type = (field: Field, value: string) => {
    setEntry((x) => ({ ...x, [field]: value }));
    setTopError(null);
  };
  return { entry, setEntry, setMatch, addressInput, nameInput, add, type };
}

// How long after the window has the keyboard back from a file chooser its outcome is told.
const CHOOSER_TOLD_MS = 600;

/** Runs `tell` once the window has had the keyboard back from a file
 * chooser for a while: a screen reader still taking in the window's return
 * passes over what is said before. */
function afterChooser(tell: () => void): void {
  const later = () => setTimeout(tell, CHOOSER_TOLD_MS);
  if (document.hasFocus()) later();
  else window.addEventListener('focus', later, { once: true });
}

/**
 * Import and export of the list through the native side, one at a time.
 * Their buttons are disabled meanwhile, which takes the focus from the one
 * pressed: it gets it back when the transfer ends, unless the focus has
 * gone somewhere since. The number of symbols imported is told; a failure
 * shows (and tells) its reason.
 */
function useTransfer(t: Translate, tell: Tell) {
  const [busy, setBusy] = useState(false);
  // The button pressed: it takes the focus back once the render that enables it again is in the page.
  const pressed = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const from = pressed.current;
    if (busy || !from) return;
    pressed.current = null;
    const give = () => {
      const now = document.activeElement;
      if ((!now || now === document.body) && from.isConnected) from.focus();
    };
    // Back from a file chooser the window can get the keyboard back only
    // after the answer: a focus given before is told from a window that is
    // not the active one, which a screen reader passes over.
    if (document.hasFocus()) give();
    else window.addEventListener('focus', give, { once: true });
  }, [busy]);
  const transfer = async (from: HTMLElement, body: () => Promise<void>, failed: string) => {
    if (busy) return;
    pressed.current = from;
    setBusy(true);
    try {
      await body();
    } catch (e) {
      const text = t(failed, { error: errorText(e) });
      afterChooser(() => notify('error', text));
    } finally {
      setBusy(false);
    }
  };
  const runImport = (from: HTMLElement) => transfer(from, async () => {
    const list = await native.importSymbols();
    if (!list) return;
    store().replaceSymbols(list);
    afterChooser(() => tell(t('symbol.imported', { count: list.length })));
  }, 'symbol.importFailed');
  const runExport = (from: HTMLElement) => transfer(from, async () => {
    await native.exportSymbols(current());
  }, 'symbol.exportFailed');
  return { busy, runImport, runExport };
}

function EntryRow({ t, entry }: { t: Translate; entry: EntryRowState }) {
  const { add, type } = entry;
  const entryKey = (e: ReactKeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      add();
    }
  };
  return (
    <div className="symbol-modal__entry" role="group" aria-label={t('symbol.addAria')}>
      <input
        ref={entry.addressInput} className="field__input mono" value={entry.entry.address} spellCheck={false}
        placeholder={t('symbol.addressPlaceholder')} aria-label={t('symbol.newAddressAria')}
        onChange={(e) => type('address', e.target.value)} onKeyDown={entryKey}
      />
      <input
        ref={entry.nameInput} className="field__input" value={entry.entry.name} spellCheck={false}
        placeholder={t('symbol.namePlaceholder')} aria-label={t('symbol.newNameAria')}
        onChange={(e) => type('name', e.target.value)} onKeyDown={entryKey}
      />
      <input
        className="field__input" value={entry.entry.comment} spellCheck={false}
        placeholder={t('symbol.commentPlaceholder')} aria-label={t('symbol.newCommentAria')}
        onChange={(e) => type('comment', e.target.value)} onKeyDown={entryKey}
      />
      <button className="button button--primary" data-action="add" onClick={add}>{t('symbol.add')}</button>
    </div>
  );
}

/** One tab per memory area, with the number of symbols in it. */
function AreaTabs({ t, symbols, tab, setTab }: { t: Translate; symbols: ProjectSymbol[]; tab: AreaTab; setTab(tab: AreaTab): void }) {
  return (
    <div role="tablist" aria-label={t('symbol.tabsAria')} className="symbol-modal__tabs"
      onKeyDown={(e) => tabStripKey(e, AREAS.indexOf(tab), AREAS.length, (i) => setTab(AREAS[i]))}>
      {AREAS.map((area) => (
        <button
          key={area} role="tab" data-area={area} aria-selected={tab === area} tabIndex={tabStop(tab === area)}
          className={`symbol-modal__tab${tab === area ? ' is-active' : ''}`} onClick={() => setTab(area)}
        >
          {area} <span className="symbol-modal__count">{symbols.filter((s) => s.address[0] === area).length}</span>
        </button>
      ))}
    </div>
  );
}

interface TableProps {
  t: Translate;
  rows: ReturnType<typeof rowsOf>;
  issues: SymbolIssue[];
  hits: Hits;
  edits: InlineEdit;
  clearError(): void;
  /** Delete on a field's cell. */
  clearCell(index: number, field: Field): Promise<void>;
  /** Ctrl+Z or Ctrl+Y in an edit with nothing typed. */
  step(action: StepAction): void;
  tell: Tell;
}

/** The fields of a row's cells, in column order; the last column holds the row's delete button. */
const FIELDS: readonly Field[] = ['address', 'name', 'comment'];
const COLUMNS = FIELDS.length + 1;

/** Where a cell of the table stands, for the focus to find it. */
const posOf = (p: TablePos) => `${p.row}:${p.col}`;

/**
 * The symbols of the shown area, each marked by its worst issue or
 * collision: a grid with one Tab stop, the cell last used (see tableKeys).
 */
function SymbolTable({ t, rows, issues, hits, edits, clearError, clearCell, step, tell }: TableProps) {
  const table = useRef<HTMLTableElement>(null);
  const [at, setAt] = useState<TablePos>({ row: 0, col: 0 });
  const pos = keptCell(at, rows.length, COLUMNS);
  const kept = useRef(pos);
  kept.current = pos;
  const focusCell = (p: TablePos) => table.current?.querySelector<HTMLElement>(`[data-pos="${posOf(p)}"]`)?.focus();
  /** After an edit ends or a row goes, the Tab stop's cell takes back a focus that went nowhere. */
  const refocus = () => requestAnimationFrame(() => {
    const now = document.activeElement;
    if (!now || now === document.body || !now.isConnected) focusCell(kept.current);
  });
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if ((e.target as HTMLElement).dataset.inlineEdit !== undefined) return;
    const scroll = table.current?.parentElement;
    const rowHeight = table.current?.tBodies[0]?.rows[0]?.offsetHeight ?? 0;
    const page = scroll && rowHeight > 0 ? Math.floor(scroll.clientHeight / rowHeight) - 1 : 1;
    const next = movedCell(e, pos, rows.length, COLUMNS, page);
    if (next) {
      e.preventDefault();
      e.stopPropagation();
      setAt(next);
      focusCell(next);
      return;
    }
    const action = cellAction(e);
    const field = FIELDS[pos.col];
    if ((action !== 'edit' && action !== 'clear') || !field) return;
    e.preventDefault();
    const { symbol, index } = rows[pos.row];
    if (action === 'edit') edits.setEditing({ index, field, text: symbol[field] ?? '' });
    else void clearCell(index, field).then(refocus);
  };
  const issueOf = (index: number) => issues.find((i) => i.index === index);
  const cell = (row: number, index: number, symbol: ProjectSymbol, col: number) => {
    const field = FIELDS[col];
    const issue = issueOf(index);
    return <SymbolCell t={t} index={index} symbol={symbol} field={field} issue={issue && issue.field === field ? issue : undefined}
      edits={edits} clearError={clearError} cell={{ pos: { row, col }, stop: pos.row === row && pos.col === col, focused: setAt, refocus, step }} />;
  };
  return (
    <div className="symbol-modal__scroll">
      <table ref={table} className="symbol-modal__table" role="grid" aria-label={t('symbol.tableAria')} data-own-keys="" onKeyDown={onKeyDown}>
        <thead>
          <tr>
            <th>{t('symbol.colAddress')}</th>
            <th>{t('symbol.colName')}</th>
            <th>{t('symbol.colComment')}</th>
            <th aria-label={t('symbol.colDeleteAria')} />
          </tr>
        </thead>
        <tbody>
          {rows.map(({ symbol, index }, row) => {
            const hit = hits.get(index);
            const state = issueOf(index) || hit?.severity === 'error' ? 'error' : hit ? 'warning' : undefined;
            const del = { row, col: FIELDS.length };
            return (
              <tr key={index} data-index={index} data-address={symbol.address} data-state={state}>
                <td>{cell(row, index, symbol, 0)}</td>
                <td>{cell(row, index, symbol, 1)}</td>
                <td>{cell(row, index, symbol, 2)}</td>
                <td>
                  <button
                    className="symbol-modal__delete" title={t('symbol.rowDeleteTitle')}
                    aria-label={t('symbol.rowDeleteAria', { address: symbol.address })}
                    data-pos={posOf(del)} tabIndex={pos.row === row && pos.col === del.col ? 0 : -1} onFocus={() => setAt(del)}
                    onClick={() => {
                      store().removeSymbol(symbol.address);
                      // Told after the focus has moved to the next row's button, which is said first.
                      const name = symbol.name.trim();
                      tell(t('symbol.deleted', { symbol: name === '' ? symbol.address : `${symbol.address} (${name})` }));
                      refocus();
                    }}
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
  );
}

/** A cell's place in the table's keyboard walk: where it stands, whether it holds the Tab stop,
 * what it tells when it takes the focus, and how the focus comes back after its edit. */
interface CellPlace {
  pos: TablePos;
  stop: boolean;
  focused(pos: TablePos): void;
  refocus(): void;
  step(action: StepAction): void;
}

interface CellProps {
  t: Translate;
  index: number;
  symbol: ProjectSymbol;
  field: Field;
  /** The row's issue when it is about this field. */
  issue: SymbolIssue | undefined;
  edits: InlineEdit;
  clearError(): void;
  cell: CellPlace;
}

/** A field of a row: a button that starts its inline edit, or the edit itself. */
function SymbolCell({ t, index, symbol, field, issue, edits, clearError, cell }: CellProps) {
  const { editing, setEditing, commitEdit } = edits;
  if (editing && editing.index === index && editing.field === field) {
    return (
      <input
        className="symbol-modal__edit mono"
        data-inline-edit=""
        aria-label={t(`symbol.${field}EditAria`)}
        value={editing.text}
        autoFocus
        spellCheck={false}
        // A click (or Enter) takes the text to be typed over; F2 edits it, the caret at its end.
        onFocus={(e) => {
          const input = e.currentTarget;
          if (editing.selected) input.select();
          else input.setSelectionRange(input.value.length, input.value.length);
        }}
        onChange={(e) => { setEditing({ ...editing, text: e.target.value }); clearError(); }}
        onBlur={() => void commitEdit()}
        onKeyDown={(e) => {
          if (e.key === 'Enter') { e.preventDefault(); void commitEdit().then(cell.refocus); }
          if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); setEditing(null); cell.refocus(); }
          // With nothing typed in the edit, Ctrl+Z and Ctrl+Y are the table's: the edit ends, the change goes.
          const action = cellAction(e);
          if ((action === 'undo' || action === 'redo') && editing.text === (symbol[field] ?? '')) {
            e.preventDefault();
            setEditing(null);
            cell.refocus();
            cell.step(action);
          }
        }}
      />
    );
  }
  const value = symbol[field] ?? '';
  return (
    <button
      className={`symbol-modal__cell${issue ? ' is-error' : ''}`}
      data-field={field}
      data-pos={posOf(cell.pos)}
      tabIndex={cell.stop ? 0 : -1}
      onFocus={() => cell.focused(cell.pos)}
      title={issue ? messageOf(t, issue) : t(`symbol.${field}EditTitle`)}
      aria-label={value === '' ? t(`symbol.${field}EditAria`) : `${t(`symbol.${field}EditAria`)}: ${value}`}
      onClick={() => setEditing({ index, field, text: value, selected: true })}
    >
      {value === '' ? '—' : value}
    </button>
  );
}

/** The rows' issues and collisions in row order, then the last refusal. */
function Messages({ t, issues, hits, topError }: { t: Translate; issues: SymbolIssue[]; hits: Hits; topError: TopError }) {
  const lines: { kind: 'error' | 'warning'; text: string }[] = [];
  for (const issue of issues) lines.push({ kind: 'error', text: t('symbol.rowMessage', { row: issue.index + 1, message: messageOf(t, issue) }) });
  for (const [index, hit] of [...hits].sort((a, b) => a[0] - b[0])) {
    lines.push({ kind: hit.severity, text: t('symbol.rowMessage', { row: index + 1, message: messageOf(t, hit) }) });
  }
  if (topError) lines.push({ kind: 'error', text: t('symbol.labelMessage', topError) });
  if (lines.length === 0) return null;
  return (
    <ul className="symbol-modal__messages" aria-label={t('symbol.errorsAria')}>
      {lines.map((l, i) => <li key={i} className={`is-${l.kind}`}>{l.text}</li>)}
    </ul>
  );
}

// The cell editors: the inline field for wires and empty cells, the contact
// dialog with address completion, the symbol picker, and the box-function
// dialog with its palette and description panel. All end in one commit
// rule, and a commit that changes the cell is one undo step.
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { Ladder, LadderCell, Symbol as ProjectSymbol } from '../project/types';
import { useProjectStore } from '../project/projectStore';
import { ladderActions } from '../ladder/ladderActions';
import { Modal } from '../shell/Modal';
import { isPlainAddress, isSpecialContact, constantValue, symbolByName } from '../project/address';
import { CATALOGUE, parseBoxText, slotRanges } from './boxfn';
import { symbolCandidates, symbolModel, type SymbolModel } from './symbolModel';
import { Palette } from './CommandPalette';
import { commitRule } from './commit';
import { isContactOrCoil } from './grid';
import { kindLabel } from './GridRows';
import { useLadderHistoryStore } from './history';
import { presetPreview, timerTicks } from './presets';
import { checkCvar, problemText, roleOf, skipText, useArduinoGlobalsStore } from './arduinoVars';
import {
  boxOptions, callSlots, callText, contactOptions, wordBefore, completionPins, pinDescription, symbolOption, usedDoneBits,
  rungCallableFunctions, type BoardPin, type Option, type Sources,
} from './completion';
import { notify } from '../services/toastStore';
import { activePins, useBoardDataStore } from '../boards/boardData';
import { t as translate } from '../i18n/catalogue';

export interface EditTarget {
  ladderIndex: number;
  row: number;
  col: number;
  cell: LadderCell | null;
  mode: 'address' | 'symbol';
  slot: number | null;
  /** The ladder list right after the placement this edit finishes. */
  placed?: readonly Ladder[];
}

/** The undo step of a commit: its own, or, when it finishes a placement and nothing changed the
 * ladders since, the placement's, so that one undo takes back the placed cell with its operand. */
function recordUndo(target: EditTarget): void {
  if (target.placed && target.placed === useProjectStore.getState().vk2.project.ladders) return;
  useLadderHistoryStore.getState().pushHistory();
}

/** Applies the commit rule to a typed text and writes the cell; answers whether the editor may close. */
export function commitText(target: EditTarget, text: string): boolean {
  const project = useProjectStore.getState().vk2.project;
  const cell = project.ladders[target.ladderIndex]?.cells.find((c) => c.row === target.row && c.col === target.col) ?? null;
  const result = commitRule(text, cell?.type ?? null, project.symbols ?? [], useArduinoGlobalsStore.getState().globals);
  const at = { row: target.row, col: target.col };
  if (result.kind === 'invalid') {
    const p = problemText(result.check);
    notify('error', translate(p.key, { ...p.values, label: translate(p.labelKey) }));
    return false;
  }
  if (result.kind === 'resolved') {
    if (cell && cell.code === result.code && cell.pending === result.pending) return true;
    if (!cell && result.code === '' && result.pending === undefined) return true;
    recordUndo(target);
    ladderActions.setLadderCellResolved(target.ladderIndex, at, { code: result.code, pending: result.pending });
  } else if (result.kind === 'merge') {
    if ((cell?.code ?? '') === result.code) return true;
    recordUndo(target);
    ladderActions.setLadderCell(target.ladderIndex, at, { code: result.code });
  }
  return true;
}

function initialText(cell: LadderCell | null): string {
  if (cell?.code) return cell.code;
  return cell?.pending ?? '';
}

// ------------------------------------------------------------ completion

export type { Option };

interface CompletionProps {
  value: string;
  onChange(value: string, caret: number): void;
  options: Option[];
  onApply(option: Option): void;
  onCommit(text: string): void;
  onCancel(): void;
  onTab?(): boolean;
  onHighlight?(option: Option | null): void;
  ariaLabel: string;
  placeholder?: string;
  inputRef: React.RefObject<HTMLInputElement>;
  openAtStart?: boolean;
  /** Enter commits the highlighted option once the highlight was moved by keyboard (the symbol editor). */
  enterTakesHighlight?: boolean;
}

export function CompletionInput(p: CompletionProps) {
  const [open, setOpen] = useState(p.openAtStart ?? false);
  const [highlight, setHighlight] = useState(0);
  const [moved, setMoved] = useState(false);
  const listRef = useRef<HTMLUListElement>(null);
  const listId = useId();
  const shown = open && p.options.length > 0;
  const index = highlight < p.options.length ? highlight : 0;
  // Told when the highlighted option changes, not when the parent hands a new callback.
  const onHighlight = useRef(p.onHighlight);
  onHighlight.current = p.onHighlight;
  useEffect(() => {
    onHighlight.current?.(shown ? p.options[index] ?? null : null);
  }, [shown, index, p.options]);
  useEffect(() => {
    listRef.current?.children[index]?.scrollIntoView?.({ block: 'nearest' });
  }, [index, shown]);
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      e.nativeEvent.stopImmediatePropagation();
      if (shown) setOpen(false);
      else p.onCancel();
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      if (!shown) setOpen(true);
      else {
        setHighlight(Math.min(p.options.length - 1, index + 1));
        setMoved(true);
      }
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight(Math.max(0, index - 1));
      setMoved(true);
    } else if (e.key === 'Tab') {
      if (shown) {
        e.preventDefault();
        p.onApply(p.options[index]);
        setOpen(false);
      } else if (p.onTab?.()) e.preventDefault();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (p.enterTakesHighlight && shown && moved) p.onCommit(p.options[index].commit);
      else p.onCommit(p.value.trim());
    }
  };
  return (
    <div className="cell-edit__field pin-autocomplete">
      <input
        ref={p.inputRef} className="cell-edit__input" role="combobox" aria-expanded={shown} aria-autocomplete="list" aria-label={p.ariaLabel}
        aria-controls={shown ? listId : undefined}
        placeholder={p.placeholder} value={p.value} spellCheck={false} autoComplete="off"
        onChange={(e) => {
          p.onChange(e.target.value, e.target.selectionStart ?? e.target.value.length);
          // The highlight keeps its place while the list changes (the first option when it falls outside).
          setOpen(true);
          setMoved(false);
        }}
        onSelect={(e) => p.onChange(e.currentTarget.value, e.currentTarget.selectionStart ?? 0)}
        onKeyDown={onKeyDown}
      />
      {shown && (
        <ul className="pin-autocomplete__list" role="listbox" ref={listRef} id={listId} aria-label={p.ariaLabel}>
          {p.options.map((o, i) => (
            <li key={o.key} role="option" aria-selected={i === index} className={`pin-autocomplete__option${i === index ? ' is-highlighted' : ''}`}
              title={o.title} onMouseMove={() => { if (i !== index) setHighlight(i); }} onMouseDown={(e) => {
                e.preventDefault();
                p.onApply(o);
                setOpen(false);
              }}>
              <span className="pin-autocomplete__index">{o.index}</span>
              <span className="pin-autocomplete__name">{o.name}</span>
              <span className="pin-autocomplete__kind">{o.kind}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// ---------------------------------------------------------------- inline

function InlineEditor({ target, x, y, W, onClose }: { target: EditTarget; x: number; y: number; W: number; onClose(): void }) {
  const { t } = useTranslation();
  const [value, setValue] = useState(initialText(target.cell));
  const ref = useRef<HTMLInputElement>(null);
  const ended = useRef(false);
  useEffect(() => {
    const id = requestAnimationFrame(() => {
      ref.current?.focus();
      ref.current?.select();
    });
    return () => cancelAnimationFrame(id);
  }, []);
  const end = (commit: boolean) => {
    if (ended.current) return;
    ended.current = true;
    if (commit) commitText(target, value.trim());
    onClose();
  };
  return (
    <input
      ref={ref} className="ladder-cell-editor" style={{ left: x + 6, top: y + 4, width: W - 12, height: 22 }}
      aria-label={t('ladder:cell.editorAriaLabel', { row: target.row, col: target.col })} value={value} spellCheck={false}
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') {
          e.preventDefault();
          end(true);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.nativeEvent.stopImmediatePropagation();
          end(false);
        }
      }}
      onBlur={() => setTimeout(() => {
        if (!ended.current && document.activeElement !== ref.current) end(false);
      }, 0)}
    />
  );
}

// ----------------------------------------------------------- contact, symbol

/** What completion draws on, derived again when the project, the report, the pins or the language change. */
function useSources(): Sources {
  const { i18n } = useTranslation();
  const project = useProjectStore((s) => s.vk2.project);
  const report = useArduinoGlobalsStore((s) => s.globals);
  const pins = useBoardDataStore(activePins);
  const symbols = project.symbols ?? EMPTY_SYMBOLS;
  const shownPins = useMemo(() => completionPins(pins ?? []), [pins]);
  const doneBits = useMemo(() => usedDoneBits(project.ladders), [project.ladders]);
  const functions = useMemo(() => rungCallableFunctions(project.code.filter((c) => c.language === 'ino').map((c) => c.content ?? '')), [project.code]);
  return useMemo(() => ({ pins: shownPins, symbols, report, doneBits, functions, language: i18n.language }), [shownPins, symbols, report, doneBits, functions, i18n.language]);
}

const EMPTY_SYMBOLS: ProjectSymbol[] = [];
const EMPTY_PINS: BoardPin[] = [];

function ContactDialog({ target, onClose }: { target: EditTarget; onClose(): void }) {
  const { t } = useTranslation();
  const src = useSources();
  const { symbols, report } = src;
  useEffect(() => {
    const { vk2, projectEpoch } = useProjectStore.getState();
    void useArduinoGlobalsStore.getState().refreshNow(vk2.project, projectEpoch);
  }, []);
  const [value, setValue] = useState(initialText(target.cell));
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const f = value.trim();
  const role = roleOf(target.cell?.type);
  const options = useMemo(() => contactOptions(f, src, role, t), [f, src, role, t]);
  const type = target.cell?.type ?? 'ContactA';
  const allPins = useBoardDataStore(activePins) ?? EMPTY_PINS;
  const meta = metadata(f, type, symbols, allPins, src.language, t);
  const check = symbolByName(symbols, f) ? null : checkCvar(type, f, report);
  const problem = check?.kind === 'invalid' ? problemText(check) : null;
  if (check?.kind === 'ok') {
    meta.resolved = true;
    meta.description = t('boxfn:cvar.description', { ctype: check.variable.ctype, name: check.variable.name, tab: check.variable.tab, line: check.variable.line });
  }
  const skipped = !problem && f !== '' && !meta.resolved ? skipText(report, f) : null;
  const commit = (text: string) => {
    if (commitText(target, text)) onClose();
  };
  return (
    <Modal labelledBy="cell-edit-title" className="cell-edit cell-edit--pin" onClose={onClose}>
      <h2 id="cell-edit-title" className="cell-edit__title" aria-label={t('boxfn:pin.ariaLabel')}>{`${t('boxfn:pin.title')} — ${kindLabel(t, type)}`}</h2>
      <dl className="cell-edit__meta">
        <dt>{t('boxfn:pin.metaSymbol')}</dt><dd data-meta="symbol">{meta.symbol}</dd>
        <dt>{t('boxfn:pin.metaAddress')}</dt><dd data-meta="address">{meta.address}</dd>
        <dt>{t('boxfn:pin.metaDescription')}</dt><dd data-meta="description">{meta.description}</dd>
      </dl>
      <CompletionInput
        inputRef={ref} value={value} onChange={(v) => setValue(v)} options={options}
        onApply={(o) => (o.needsBit ? setValue(o.commit) : commit(o.commit))} onCommit={commit} onCancel={onClose}
        ariaLabel={t('boxfn:pin.addressAriaLabel')} placeholder={t('boxfn:pin.addressPlaceholder')}
      />
      {problem ? (
        <p className="cell-edit__warning cell-edit__warning--error" role="alert">{t(problem.key, { ...problem.values, label: t(problem.labelKey) })}</p>
      ) : (
        <p className="cell-edit__warning" style={{ visibility: f !== '' && !meta.resolved ? 'visible' : 'hidden' }}>
          {skipped ? t(skipped.key, skipped.values) : t('boxfn:pin.unresolvedWarning')}
        </p>
      )}
      <div className="cell-edit__actions">
        <button type="button" className="button button--primary" onClick={() => commit(value.trim())}>{t('common:actions.confirm')}</button>
        <button type="button" className="button" onClick={onClose}>{t('common:actions.cancel')}</button>
      </div>
    </Modal>
  );
}

export function metadata(
  v: string, type: string, symbols: readonly ProjectSymbol[], pins: readonly BoardPin[], language: string,
  t: (k: string, o?: Record<string, unknown>) => string,
) {
  if (v === '') return { symbol: '—', address: '', description: t('boxfn:cellMetadata.noDesc'), resolved: false };
  if (isSpecialContact(v.toUpperCase())) {
    const cyclic = /^@F/i.test(v);
    return {
      symbol: '—', address: v.toUpperCase(), resolved: true,
      description: t('boxfn:cellMetadata.specialContact', { ms: v.replace(/^@F?/i, ''), kind: t(cyclic ? 'boxfn:cellMetadata.kindCyclic' : 'boxfn:cellMetadata.kindOneShot') }),
    };
  }
  if ((type === 'ContactA' || type === 'ContactB') && constantValue(v) !== null) {
    return { symbol: '—', address: v, resolved: true, description: t(constantValue(v) ? 'boxfn:cellMetadata.constantOn' : 'boxfn:cellMetadata.constantOff') };
  }
  const byName = symbolByName(symbols, v);
  const address = byName?.address ?? (isPlainAddress(v.toUpperCase()) ? v.toUpperCase() : v);
  const sym = byName ?? symbols.find((s) => s.address.toUpperCase() === address.toUpperCase());
  const pin = pins.find((p) => p.ldindex !== '' && p.ldindex.toUpperCase() === address.toUpperCase());
  const pinText = pin ? pinDescription(pin, language) : '';
  return {
    symbol: sym?.name ?? '—', address, resolved: sym !== undefined || pin !== undefined,
    description: sym?.comment?.trim() ? sym.comment : pinText || t('boxfn:cellMetadata.noDesc'),
  };
}

function SymbolDialog({ target, model, onClose }: { target: EditTarget; model: SymbolModel; onClose(): void }) {
  const { t } = useTranslation();
  const [value, setValue] = useState(model.initialName);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const f = value.trim();
  const options = useMemo(() => symbolCandidates(model, value).map(symbolOption), [model, value]);
  const named = symbolByName(model.candidates, f);
  const commit = (name: string) => {
    const text = model.commitValue(name);
    if (text === '' || commitText(target, text)) onClose();
  };
  return (
    <Modal labelledBy="cell-edit-title" className="cell-edit cell-edit--symbol" onClose={onClose}>
      <h2 id="cell-edit-title" className="cell-edit__title" aria-label={t('boxfn:symbol.ariaLabel')}>{`${t('boxfn:symbol.title')} — ${kindLabel(t, target.cell?.type ?? 'None')}`}</h2>
      <dl className="cell-edit__meta">
        <dt>{t('boxfn:pin.metaAddress')}</dt><dd>{named?.address ?? '—'}</dd>
        <dt>{t('boxfn:pin.metaDescription')}</dt><dd>{named?.comment ?? ''}</dd>
      </dl>
      <CompletionInput inputRef={ref} value={value} onChange={(v) => setValue(v)} options={options} openAtStart enterTakesHighlight
        onApply={(o) => commit(o.commit)} onCommit={commit} onCancel={onClose}
        ariaLabel={t('boxfn:symbol.inputAriaLabel')} placeholder={t('boxfn:symbol.placeholder')} />
      <p className="cell-edit__warning" style={{ visibility: f !== '' && !named ? 'visible' : 'hidden' }}>{t('boxfn:symbol.unresolvedWarning')}</p>
      <div className="cell-edit__actions">
        <button type="button" className="button button--primary" onClick={() => commit(value)}>{t('common:actions.confirm')}</button>
        <button type="button" className="button" onClick={onClose}>{t('common:actions.cancel')}</button>
      </div>
    </Modal>
  );
}

// ---------------------------------------------------------- box function

function Description({ text, highlighted, ticks }: { text: string; highlighted: string | null; ticks: { t: number; ta: number } }) {
  const { t, i18n } = useTranslation();
  const keyword = (highlighted ?? text.trim().split(/\s+/)[0] ?? '').toUpperCase();
  const ms = keyword.startsWith('TA') ? ticks.ta : ticks.t;
  const values = { tickMs: ms, exampleMs: ms * 100, exampleSec: (ms * 100) / 1000 };
  const has = keyword !== '' && i18n.exists(`boxfnDesc:${keyword}.fullName`);
  const preview = presetPreview(text, ticks);
  return (
    <div className="plc-desc-panel">
      {has ? (
        <>
          <h3>{t(`boxfnDesc:${keyword}.fullName`, values)}</h3>
          {t(`boxfnDesc:${keyword}.summary`, values).split('\n').map((p, i) => <p key={i}>{p}</p>)}
          <ul>{(t(`boxfnDesc:${keyword}.args`, { ...values, returnObjects: true }) as unknown as string[]).map((a, i) => <li key={i}>{`• ${a}`}</li>)}</ul>
          <p>{t('boxfn:desc.example', { example: t(`boxfnDesc:${keyword}.example`, values) })}</p>
        </>
      ) : <p className="plc-desc-panel__placeholder">{t('boxfn:desc.placeholder')}</p>}
      {preview && <p className={`plc-desc-panel__preview plc-desc-panel__preview--${preview.kind}`}>{t(preview.key, { ...preview.values, ...(preview.limitKey ? { limit: t(preview.limitKey) } : {}) })}</p>}
    </div>
  );
}

function BoxDialog({ target, onClose }: { target: EditTarget; onClose(): void }) {
  const { t } = useTranslation();
  const project = useProjectStore((s) => s.vk2.project);
  const ticks = timerTicks(project);
  const [value, setValue] = useState(initialText(target.cell));
  const [caret, setCaret] = useState(value.length);
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const stepping = useRef<{ mode: 'template' | 'call'; start: number; slot: number } | null>(null);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    const parse = parseBoxText(value);
    const range = target.slot !== null ? slotRanges(value, parse)?.[target.slot] : undefined;
    if (range) el.setSelectionRange(range.start, range.end);
    else el.select();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- on opening only: the first text at the slot the dialog opened for
  // A selection asked for while handling a key or click is set right after that render, before the next key.
  const pendingSelection = useRef<[number, number] | null>(null);
  const [selectionTick, setSelectionTick] = useState(0);
  const select = (start: number, end: number) => {
    pendingSelection.current = [start, end];
    setSelectionTick((n) => n + 1);
  };
  useLayoutEffect(() => {
    const wanted = pendingSelection.current;
    if (!wanted || !ref.current) return;
    pendingSelection.current = null;
    ref.current.setSelectionRange(wanted[0], wanted[1]);
    setCaret(wanted[1]);
  }, [selectionTick, value]);
  const src = useSources();
  const options = useMemo(() => boxOptions(value, caret, src, t), [value, caret, src, t]);
  const insertTemplate = (template: string, at: number, end: number) => {
    const next = value.slice(0, at) + template + value.slice(end);
    setValue(next);
    const tokens = template.split(' ');
    if (tokens.length > 1) {
      const s = at + tokens[0].length + 1;
      stepping.current = { mode: 'template', start: at, slot: 0 };
      select(s, s + tokens[1].length);
    } else {
      stepping.current = null;
      select(at + template.length, at + template.length);
    }
  };
  const apply = (o: Option) => {
    const ident = /(?<![\p{L}\p{N}_])[A-Za-z_][A-Za-z0-9_]*$/u.exec(value)?.[0] ?? '';
    const identStart = value.length - ident.length;
    if (o.type === 'plc') insertTemplate(o.commit, identStart, value.length);
    else if (o.type === 'function') {
      const call = callText(o.commit, o.detail ?? '');
      setValue(value.slice(0, identStart) + call.text);
      stepping.current = call.stepping ? { mode: 'call', start: identStart + o.commit.length, slot: 0 } : null;
      select(identStart + call.select[0], identStart + call.select[1]);
    } else if (o.type === 'symbol' || o.type === 'cvar') {
      const word = wordBefore(value.slice(0, caret));
      const wordStart = caret - word.length;
      setValue(value.slice(0, wordStart) + o.commit + value.slice(caret));
      select(wordStart + o.commit.length, wordStart + o.commit.length);
    } else {
      setValue(o.commit);
      stepping.current = null;
      select(o.commit.length, o.commit.length);
    }
  };
  const onTab = (): boolean => {
    const st = stepping.current;
    if (!st) return false;
    let operands: { start: number; end: number }[];
    let end: number;
    if (st.mode === 'call') {
      const call = callSlots(value, st.start);
      if (!call) {
        stepping.current = null;
        return false;
      }
      operands = call.slots;
      end = Math.min(value.length, call.close + 1);
    } else {
      const positions: { start: number; end: number }[] = [];
      let pos = st.start;
      for (const part of value.slice(st.start).split(' ')) {
        positions.push({ start: pos, end: pos + part.length });
        pos += part.length + 1;
      }
      operands = positions.slice(1);
      end = positions[positions.length - 1]?.end ?? value.length;
    }
    const next = st.slot + 1;
    if (next < operands.length) {
      stepping.current = { ...st, slot: next };
      select(operands[next].start, operands[next].end);
    } else {
      stepping.current = null;
      select(end, end);
    }
    return true;
  };
  const commit = (text: string) => {
    stepping.current = null;
    if (commitText(target, text)) onClose();
  };
  return (
    <Modal labelledBy="cell-edit-title" className="cell-edit cell-edit--func" onClose={onClose}>
      <h2 id="cell-edit-title" className="cell-edit__title" aria-label={t('boxfn:func.ariaLabel')}>{t('boxfn:func.title')}</h2>
      <Palette highlighted={highlighted} ticks={ticks} onInsert={(text) => {
        if (CATALOGUE.some((e) => e.template === text)) insertTemplate(text, 0, value.length);
        else {
          setValue(text);
          stepping.current = null;
          select(text.length, text.length);
        }
        ref.current?.focus();
      }} />
      <Description text={value} highlighted={highlighted} ticks={ticks} />
      <CompletionInput inputRef={ref} value={value} options={options} onApply={apply} onCommit={commit} onCancel={onClose} onTab={onTab}
        onChange={(v, c) => {
          if (v !== value) stepping.current = stepping.current && v.length > 0 ? stepping.current : null;
          setValue(v);
          setCaret(c);
        }}
        onHighlight={(o) => setHighlighted(o?.keyword ?? null)}
        ariaLabel={t('boxfn:func.codeAriaLabel')} placeholder={t('boxfn:func.codePlaceholder')} />
      <div className="cell-edit__actions">
        <button type="button" className="button button--primary" onClick={() => commit(value.trim())}>{t('common:actions.confirm')}</button>
        <button type="button" className="button" onClick={onClose}>{t('common:actions.cancel')}</button>
      </div>
    </Modal>
  );
}

export function CellEditorHost({ target, x, y, W, onClose }: { target: EditTarget; x: number; y: number; W: number; onClose(): void }) {
  const type = target.cell?.type ?? null;
  const symbols = useProjectStore((s) => s.vk2.project.symbols) ?? EMPTY_SYMBOLS;
  const model = useMemo(() => (target.mode === 'symbol' ? symbolModel(target.cell, target.slot, symbols) : null), [target, symbols]);
  if (model) return <SymbolDialog target={target} model={model} onClose={onClose} />;
  if (type === 'Func') return <BoxDialog target={target} onClose={onClose} />;
  if (type && isContactOrCoil(type)) return <ContactDialog target={target} onClose={onClose} />;
  return <InlineEditor target={target} x={x} y={y} W={W} onClose={onClose} />;
}

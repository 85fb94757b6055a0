// The pin editor: address, name, use flag and description of every board
// pin and option-module pin, checked row by row, saved as patches through
// the callbacks of the dialog that opened it.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { currentLanguage } from '../i18n/catalogue';
import { getBoardPinsDefault } from '../native/commands';
import { errorText } from '../native/errors';
import { confirm } from '../services/confirmStore';
import { Modal } from '../shell/Modal';
import { readPins, type BoardPin } from './boardData';
import {
  highlighted, patchesOf, resetRows, rowChanged, rowsOf, standingViolations, validateRows,
  type ModuleViolationReport, type PinRow,
} from './pinEditor';
import { pinDescription, type PinPatch } from './rules';
import './boards.css';
import { ErrorText } from '../shell/ErrorText';

export interface PinEditorProps {
  boardId: string;
  displayName: string;
  boardPins: BoardPin[];
  modulePins: BoardPin[];
  defaultModulePins: BoardPin[];
  violations: ModuleViolationReport[];
  /** Board patches with the board pins reset to their factory values. */
  onSaveBoard(patches: PinPatch[], restored: ReadonlySet<string>, factory: BoardPin[]): void | Promise<void>;
  onSaveModules(patches: PinPatch[], restored: ReadonlySet<string>): void | Promise<void>;
  onClose(): void;
  onSaved(changes: { boardChanged: boolean; moduleChanged: boolean }): void;
}

export function PinEditor(props: PinEditorProps) {
  const { t } = useTranslation('dialogs');
  const [rows, setRows] = useState<PinRow[]>(() => rowsOf(props.boardPins, props.modulePins));
  const [restored, setRestored] = useState<Set<string>>(new Set());
  const [factory, setFactory] = useState<BoardPin[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const allBox = useRef<HTMLInputElement>(null);
  const language = currentLanguage();

  const failure = useMemo(() => validateRows(rows, (k, v) => t(k, v)), [rows, t]);
  const standing = useMemo(() => standingViolations(props.violations, rows), [props.violations, rows]);
  const named = standing.some((v) => v.ldindex !== null || v.pin !== null);
  const used = rows.filter((r) => r.usepin).length;
  useEffect(() => {
    if (allBox.current) allBox.current.indeterminate = used > 0 && used < rows.length;
  }, [used, rows.length]);

  const pinOf = (row: PinRow) => (row.module ? props.modulePins : props.boardPins).find((p) => p.arduino_pin === row.arduino_pin);
  const edit = (index: number, patch: Partial<PinRow>) => {
    setRows((list) => list.map((r, i) => (i === index ? { ...r, ...patch } : r)));
    const key = rows[index].stable_key;
    if (restored.has(key)) setRestored((s) => { const n = new Set(s); n.delete(key); return n; });
  };
  const setAll = (value: boolean) => {
    setRows((list) => list.map((r) => ({ ...r, usepin: value })));
    setRestored((s) => new Set([...s].filter((key) => rows.find((r) => r.stable_key === key)?.usepin === value)));
  };

  const reset = async () => {
    const ok = await confirm({
      title: t('pins.resetConfirmTitle'), body: t('pins.resetConfirmBody'), confirmLabel: t('pins.resetConfirmLabel'),
      cancelLabel: t('common:actions.cancel'), kind: 'warning', defaultFocus: 'cancel',
    });
    if (!ok) return;
    try {
      const defaults = readPins(await getBoardPinsDefault(props.boardId));
      const next = resetRows(rows, defaults, props.defaultModulePins);
      setRows(next.rows);
      setRestored(next.restored);
      setFactory(defaults);
      setError(null);
    } catch (e) {
      setError(t('pins.resetFailed', { message: errorText(e) }));
    }
  };

  const save = async () => {
    if (failure || saving) return;
    const patches = patchesOf(rows, props.boardPins, props.modulePins, restored);
    setSaving(true);
    try {
      if (patches.board.length > 0) await props.onSaveBoard(patches.board, restored, factory);
      if (patches.module.length > 0) await props.onSaveModules(patches.module, restored);
      props.onSaved({ boardChanged: patches.board.length > 0, moduleChanged: patches.module.length > 0 });
    } catch (e) {
      setError(errorText(e));
      setSaving(false);
    }
  };

  const close = () => { if (!saving) props.onClose(); };
  const failingLd = failure ? rows[failure.row].ldindex.trim() : null;

  return (
    <Modal labelledBy="pin-editor-title" className="pineditor" onClose={close}>
      <div className="modal__header" id="pin-editor-title">{t('pins.title', { displayName: props.displayName })}</div>
      <div className="modal__body pineditor__body">
        {standing.length > 0 && (
          <div className="pineditor__conflict" role="alert">
            <strong>⚠ {t(named ? 'pins.conflictTitle' : 'pins.moduleConfigInvalidTitle')}</strong>
            <ul>{standing.map((v, i) => <li key={i}>{v.message}</li>)}</ul>
            <p>{t(named ? 'pins.conflictHint' : 'pins.moduleConfigInvalidHint')}</p>
          </div>
        )}
        <div className="pineditor__scroll">
          <table className="pineditor__table">
            <thead>
              <tr>
                <th>{t('pins.colNo')}</th><th>{t('pins.colLd')}</th><th>{t('pins.colName')}</th><th>{t('pins.colPin')}</th>
                <th>{t('pins.colMeta')}</th>
                <th>
                  <label className="pineditor__usehead">
                    <input
                      ref={allBox} type="checkbox" aria-label={t('pins.usepinAllAria')}
                      checked={rows.length > 0 && used === rows.length} onChange={(e) => setAll(e.target.checked)}
                    />
                    {t('pins.colUsepin')}
                  </label>
                </th>
                <th>{t('pins.colDescription')}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r, i) => {
                const n = i + 1;
                const classes = ['pineditor__row'];
                if (r.module) classes.push('is-module');
                if (rowChanged(r, pinOf(r))) classes.push('is-changed');
                if (failingLd !== null && (failure?.row === i || (failingLd !== '' && r.ldindex.trim() === failingLd))) classes.push('is-invalid');
                if (highlighted(r, standing)) classes.push('is-conflict');
                const description = r.descriptionSource ? pinDescription(r.descriptionSource, language) : r.description;
                return (
                  <tr key={`${r.module ? 'm' : 'b'}-${r.stable_key}-${i}`} className={classes.join(' ')} data-pin={r.arduino_pin}>
                    <td>{n}</td>
                    <td>
                      <input
                        className="field__input pineditor__ld" aria-label={t('pins.rowLdAria', { row: n })} value={r.ldindex}
                        placeholder={r.usepin ? '' : t('pins.ldUnusedPlaceholder')}
                        onChange={(e) => edit(i, { ldindex: e.target.value.toUpperCase() })}
                      />
                    </td>
                    <td>
                      <input className="field__input" aria-label={t('pins.rowNameAria', { row: n })} value={r.name}
                        onChange={(e) => edit(i, { name: e.target.value })} />
                    </td>
                    <td aria-label={t('pins.rowPinAria', { row: n })}>{r.arduino_pin}</td>
                    <td>{r.direction}/{r.kind}</td>
                    <td>
                      <input type="checkbox" aria-label={t('pins.rowUsepinAria', { row: n })} checked={r.usepin}
                        onChange={(e) => edit(i, { usepin: e.target.checked })} />
                    </td>
                    <td>
                      <input className="field__input" aria-label={t('pins.rowDescriptionAria', { row: n })} value={description}
                        onChange={(e) => edit(i, { description: e.target.value, descriptionSource: null })} />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
        {failure && <p className="field__error pineditor__error" role="alert">⚠ {failure.message}</p>}
        {error && <p className="field__error pineditor__error" role="alert"><ErrorText text={error} /></p>}
      </div>
      <div className="modal__footer">
        <button className="button pineditor__reset" title={t('pins.resetTitle')} disabled={saving} onClick={() => void reset()}>
          {t('pins.reset')}
        </button>
        <span className="pineditor__spacer" />
        <button className="button button--primary pineditor__ok" disabled={!!failure || saving} onClick={() => void save()}>
          {failure ? t('pins.saveInvalid') : t('pins.save')}
        </button>
        <button className="button" disabled={saving} onClick={close}>{t('common:actions.cancel')}</button>
      </div>
    </Modal>
  );
}

// EEPROM Retain Settings: which ranges of M, D, C and T the firmware keeps
// in the EEPROM, where, and when they are saved. Nothing reaches the
// project before Save.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useProjectStore } from '../project/projectStore';
import { Modal } from '../shell/Modal';
import { t as tt } from '../i18n/catalogue';
import { useLeastCounts } from '../boards/leastCounts';
import { useBoardFacts, useBoardPins } from './boardFacts';
import {
  autoAssign, EEPROM_LIMIT, formOf, judge, markedAreas, RETAIN_AREAS, retainAreaSizes, rowSpan, sectionOf, type RetainArea,
  type RetainForm,
} from './retainRules';
import { useRetainDialogStore } from './stores';

export function RetainDialog() {
  const isOpen = useRetainDialogStore((s) => s.isOpen);
  return isOpen ? <RetainBody /> : null;
}

const NO_OVERRIDES: unknown[] = [];

function RetainBody() {
  const { t } = useTranslation('dialogs');
  const project = useProjectStore((s) => s.vk2.project);
  const boardId = project.board.target;
  const facts = useBoardFacts(boardId);
  const pins = useBoardPins(boardId, project.pin_overrides ?? NO_OVERRIDES);
  const [openedDetect] = useState(() => {
    const r = project.retain as { detect_ms?: unknown } | undefined;
    return typeof r?.detect_ms === 'number' ? r.detect_ms : 0;
  });
  const [form, setForm] = useState<RetainForm>(() => formOf(project.retain));
  const least = useLeastCounts();
  const close = () => useRetainDialogStore.getState().close();

  const sizes = retainAreaSizes(project.memory, facts.value?.memory_defaults, least);
  const verdict = judge(form, sizes);
  const marked = markedAreas(verdict.entries);
  const candidates = (pins.value ?? []).filter((p) => p.direction === 'IN' && p.kind === 'DIGITAL');
  const setRow = (area: RetainArea, patch: Partial<RetainForm['rows'][RetainArea]>) =>
    setForm({ ...form, rows: { ...form.rows, [area]: { ...form.rows[area], ...patch } } });

  const save = () => {
    if (!verdict.canSave) return;
    useProjectStore.getState().setRetainConfig(sectionOf(form, openedDetect));
    close();
  };

  const layoutText = (() => {
    const l = verdict.layout;
    if (!l) return null;
    if (l.kind === 'overlap') return t('eepromRetain.errOverlap');
    if (l.kind === 'exceeds') return t('eepromRetain.errExceeds');
    if (l.kind === 'range_exceeds_memory') return t('eepromRetain.errRangeExceedsMemory', { size: l.size });
    return t('eepromRetain.errRange');
  })();
  const memoryArea = verdict.layout?.kind === 'range_exceeds_memory' ? verdict.layout.area : null;
  const errors = [
    Object.keys(verdict.fields).length > 0 ? t('eepromRetain.errRange') : null,
    layoutText,
    verdict.pinInvalid ? t('eepromRetain.errPowerPin') : null,
    verdict.noEntries ? t('eepromRetain.errNoEntries') : null,
    verdict.detectInvalid ? t('memory.invalidInt') : null,
  ].filter((e): e is string => e !== null);

  return (
    <Modal labelledBy="retain-dialog-title" className="retain-dialog" onClose={close}>
      <div className="modal__header" id="retain-dialog-title">{t('eepromRetain.title')}</div>
      <div className="modal__body">
        <label className="retain-dialog__option">
          <input type="checkbox" name="option1" checked={form.option1} onChange={(e) => setForm({ ...form, option1: e.target.checked })} />
          {t('eepromRetain.option1')}
        </label>
        <label className="retain-dialog__option">
          <input type="checkbox" name="option2" checked={form.option2} onChange={(e) => setForm({ ...form, option2: e.target.checked })} />
          {t('eepromRetain.option2')}
        </label>
        {form.option2 && (
          <div className="retain-dialog__power">
            <label>
              {t('eepromRetain.powerPin')}{' '}
              <select name="powerPin" value={form.powerPin} aria-invalid={verdict.pinInvalid || undefined}
                onChange={(e) => setForm({ ...form, powerPin: e.target.value })}>
                <option value="">{t('eepromRetain.pinSelectPlaceholder')}</option>
                {form.powerPin !== '' && !candidates.some((p) => p.arduino_pin === form.powerPin) && (
                  <option value={form.powerPin}>{form.powerPin}</option>
                )}
                {candidates.map((p) => <option key={p.arduino_pin} value={p.arduino_pin}>{p.ldindex} ({p.arduino_pin})</option>)}
              </select>
            </label>
            <label>
              {t('eepromRetain.detectMs')}{' '}
              <input name="detectMs" inputMode="numeric" value={form.detectMs} aria-invalid={verdict.detectInvalid || undefined}
                onChange={(e) => setForm({ ...form, detectMs: e.target.value })} />{' '}
              {t('eepromRetain.msUnit')}
            </label>
          </div>
        )}
        <table className="retain-dialog__table">
          <thead>
            <tr>
              <th>{t('eepromRetain.colArea')}</th><th>{t('eepromRetain.colRange')}</th><th>{t('eepromRetain.colStartAddr')}</th>
              <th>{t('eepromRetain.colEndAddr')}</th><th>{t('eepromRetain.colBytes')}</th>
            </tr>
          </thead>
          <tbody>
            {RETAIN_AREAS.map((area) => {
              const row = form.rows[area];
              const rowDisabled = area === 'T' && !form.option2;
              const off = rowDisabled || !row.enabled;
              const fieldErrors = verdict.fields[area] ?? [];
              const rangeMarked = fieldErrors.some((e) => e !== 'addr_invalid') || memoryArea === area;
              const addrMarked = fieldErrors.includes('addr_invalid') || marked.has(area);
              const span = rowSpan(form, area);
              return (
                <tr key={area} data-area={area}>
                  <td>
                    <label>
                      <input type="checkbox" data-col="use" checked={row.enabled} disabled={rowDisabled}
                        aria-label={t('eepromRetain.areaCheckAria', { area })}
                        onChange={(e) => setRow(area, { enabled: e.target.checked })} />
                      {area}
                    </label>
                    {area === 'T' && <span className="retain-dialog__note">{t('eepromRetain.tOption2Only')}</span>}
                  </td>
                  <td>
                    <input data-col="start" inputMode="numeric" placeholder="0" disabled={off} value={row.start}
                      aria-label={t('eepromRetain.rangeStartAria', { area })} aria-invalid={(!off && rangeMarked) || undefined}
                      onChange={(e) => setRow(area, { start: e.target.value })} />
                    {' ~ '}
                    <input data-col="end" inputMode="numeric" placeholder="100" disabled={off} value={row.end}
                      aria-label={t('eepromRetain.rangeEndAria', { area })} aria-invalid={(!off && rangeMarked) || undefined}
                      onChange={(e) => setRow(area, { end: e.target.value })} />
                  </td>
                  <td>
                    <input data-col="addr" inputMode="numeric" disabled={off} value={row.addr}
                      aria-label={t('eepromRetain.startAddrAria', { area })} aria-invalid={(!off && addrMarked) || undefined}
                      onChange={(e) => setRow(area, { addr: e.target.value })} />
                  </td>
                  <td data-col="last">{span ? span.last : '—'}</td>
                  <td data-col="bytes">{span ? t('eepromRetain.bytes', { n: span.bytes }) : '—'}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
        <div className="retain-dialog__under">
          <button type="button" className="button" data-action="autoAssign" onClick={() => setForm(autoAssign(form))}>
            {t('eepromRetain.autoAssign')}
          </button>
          <span data-field="usage" data-marked={String(verdict.layout !== null)}>
            {t('eepromRetain.usage', { used: verdict.used, total: EEPROM_LIMIT })}
          </span>
        </div>
        <p className="retain-dialog__notice">{t('eepromRetain.wearNotice')}</p>
        {errors.length > 0 && (
          <ul className="memory-dialog__error" data-field="errors">{errors.map((e) => <li key={e}>{e}</li>)}</ul>
        )}
      </div>
      <div className="modal__footer">
        <button type="button" className="button button--primary" data-action="save" disabled={!verdict.canSave} onClick={save}>
          {tt('common:actions.save')}
        </button>
        <button type="button" className="button" data-action="cancel" onClick={close}>{tt('common:actions.cancel')}</button>
      </div>
    </Modal>
  );
}

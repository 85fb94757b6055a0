// Memory Area Settings: the six area counts against the board's SRAM and
// the two timer units; a change of units is planned by the native side and,
// when cells are affected, confirmed in the "Change timer units" dialog.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { planTimerTickChange } from '../native/commands';
import { errorText } from '../native/errors';
import { useProjectStore, type TimerConversion } from '../project/projectStore';
import { announce } from '../services/announce';
import { confirm } from '../services/confirmStore';
import { Modal } from '../shell/Modal';
import { t as tt } from '../i18n/catalogue';
import { useLeastCounts } from '../boards/leastCounts';
import { useBoardFacts } from './boardFacts';
import {
  canSaveMemory, DEFAULT_TICKS, entryTextsOf, hasInvalidEntry, kib, MEMORY_AREAS, memoryChanged, memorySection,
  parseEntry, pinRanges, planIsEmpty, planOf, sameTicks, saveRefusal, sramEstimate, T_UNITS, TA_UNITS, ticksValid, typedCount,
  type EntryTexts, type Ticks, type TimerPlan,
} from './memoryRules';
import { useMemorySettingsDialogStore } from './stores';

export function MemorySettingsDialog() {
  const isOpen = useMemorySettingsDialogStore((s) => s.isOpen);
  return isOpen ? <MemoryBody /> : null;
}

function MemoryBody() {
  const { t } = useTranslation('dialogs');
  const boardId = useProjectStore((s) => s.vk2.project.board.target);
  const [opened] = useState(() => {
    const p = useProjectStore.getState().vk2.project;
    return { memory: p.memory, ticks: (p.timer ?? DEFAULT_TICKS) as Ticks };
  });
  const facts = useBoardFacts(boardId);
  const [entries, setEntries] = useState<EntryTexts>(() => entryTextsOf(opened.memory));
  const [ticks, setTicks] = useState<Ticks>(opened.ticks);
  const [busy, setBusy] = useState(false);
  const [planError, setPlanError] = useState<string | null>(null);
  const [plan, setPlan] = useState<TimerPlan | null>(null);
  const [failed, setFailed] = useState<TimerConversion[]>([]);
  // The least counts the pins in use need, for the project as opened (it
  // does not change while the dialog is open).
  const least = useLeastCounts();
  const alive = useRef(true);
  const dialog = useRef<HTMLDivElement>(null);
  const firstField = useRef<HTMLInputElement>(null);
  const saveButton = useRef<HTMLButtonElement>(null);
  useEffect(() => () => { alive.current = false; }, []);
  useEffect(() => { dialog.current?.focus(); }, []);
  const loaded = facts.status === 'loaded' ? facts.value ?? null : null;
  useEffect(() => { if (loaded) firstField.current?.focus(); }, [loaded]);

  const memChanged = memoryChanged(opened.memory, entries);
  const timerChanged = !sameTicks(opened.ticks, ticks);
  const canSave = canSaveMemory({ opened: opened.memory, entries, facts: loaded, openedTicks: opened.ticks, ticks, busy, least });
  const close = () => useMemorySettingsDialogStore.getState().close();

  const apply = (conversions: TimerConversion[]) => {
    const store = useProjectStore.getState();
    if (timerChanged) {
      const missed = store.applyTimerTickChange(ticks, conversions);
      if (missed.length > 0) {
        setFailed(missed);
        return;
      }
    }
    if (memChanged) store.setMemoryConfig(memorySection(entries));
    close();
    announce(t('memory.saved'));
  };

  // Enter in a field whose Save does nothing tells why (the text the
  // dialog shows for it), as Save itself cannot be pressed.
  const refusalKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'Enter' || e.nativeEvent.isComposing || !(e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement)) return;
    const refusal = saveRefusal({ opened: opened.memory, entries, facts: loaded, openedTicks: opened.ticks, ticks, busy, least });
    if (refusal?.key) announce(t(refusal.key, refusal.values).replace(/^⚠\s*/, ''), 'assertive');
  };

  const save = async () => {
    if (!canSave) return;
    if (!timerChanged) {
      apply([]);
      return;
    }
    setBusy(true);
    setPlanError(null);
    let opensPlan = false;
    try {
      const answer = planOf(await planTimerTickChange(useProjectStore.getState().vk2.project, ticks));
      if (!alive.current) return;
      if (planIsEmpty(answer)) apply([]);
      else {
        opensPlan = true;
        setPlan(answer);
      }
    } catch (e) {
      if (alive.current) setPlanError(t('memory.timerPlanError', { error: errorText(e) }));
    } finally {
      if (alive.current) {
        setBusy(false);
        if (!opensPlan) requestAnimationFrame(() => saveButton.current?.focus());
      }
    }
  };

  const requestClose = async () => {
    if (busy) return;
    if (memChanged || timerChanged) {
      const ok = await confirm({
        title: tt('toast:project.discardTitle'), body: tt('toast:project.discardBody'),
        confirmLabel: tt('toast:project.discardConfirm'), cancelLabel: tt('toast:project.discardCancel'),
        kind: 'warning', defaultFocus: 'cancel',
      });
      if (!ok) return;
    }
    close();
  };

  const cancelPlan = () => {
    setPlan(null);
    setFailed([]);
    requestAnimationFrame(() => saveButton.current?.focus());
  };

  const estimate = loaded ? sramEstimate(entries, loaded.memory_defaults, least) : 0;
  const over = loaded !== null && loaded.ram_size !== null && estimate > loaded.ram_size;
  const unitText = (u: string) => t(u === 'bit' ? 'memory.unitBit' : u === 'word' ? 'memory.unitWord' : 'memory.unitFloat');

  return (
    <Modal labelledBy="memory-settings-title" className="memory-dialog" onClose={() => { void requestClose(); }}>
      <div ref={dialog} tabIndex={-1} className="memory-dialog__inner" onKeyDown={refusalKey}>
        <div className="modal__header" id="memory-settings-title">{t('memory.title')}</div>
        <div className="modal__body">
          {facts.status === 'error' ? (
            <p className="memory-dialog__error" role="alert">{t('memory.loadError', { error: facts.error || t('memory.unknownError') })}</p>
          ) : !loaded ? (
            <p>{t('memory.loading')}</p>
          ) : (
            <>
              <p className="memory-dialog__notice">{t('memory.notice')}</p>
              <div className="memory-dialog__grid">
                {MEMORY_AREAS.map((a, i) => {
                  const invalid = parseEntry(entries[a.key]).kind === 'invalid';
                  const need = least[a.area];
                  const below = !invalid && need !== undefined && typedCount(entries, loaded.memory_defaults, a) < need.least;
                  const hintId = `memory-least-${a.area}`;
                  return (
                    <label key={a.key} className="memory-dialog__field">
                      <span>{a.area} ({unitText(a.unit)})</span>
                      <input
                        ref={i === 0 ? firstField : undefined}
                        inputMode="numeric" data-area={a.area} disabled={busy}
                        aria-label={t('memory.fieldAria', { label: a.area, unit: unitText(a.unit) })}
                        aria-invalid={invalid || undefined}
                        aria-describedby={need ? hintId : undefined}
                        placeholder={String(loaded.memory_defaults[a.key] ?? '')}
                        value={entries[a.key]}
                        onChange={(e) => setEntries({ ...entries, [a.key]: e.target.value })}
                      />
                      {need && (
                        <span id={hintId} className="memory-dialog__least" data-field="least" data-area={a.area} data-below={String(below)}>
                          {t('memory.leastCount', { least: need.least, pins: pinRanges(a.area, need.pins) })}
                          {below && <> {t('memory.belowLeast', { least: need.least })}</>}
                        </span>
                      )}
                    </label>
                  );
                })}
              </div>
              <p className="memory-dialog__sram" data-field="sram" data-over={String(over)}>
                {loaded.ram_size !== null
                  ? <>{t('memory.sramWithLimit', { used: kib(estimate), total: kib(loaded.ram_size), chip: loaded.chip })}
                    {over && <span role="alert">{t('memory.sramOverflow')}</span>}</>
                  : t('memory.sramNoLimit', { used: kib(estimate), chip: loaded.chip })}
              </p>
              {over && loaded.ram_size !== null && (
                // In bytes: one decimal of KiB can show an excess of a few bytes as equal figures.
                <p className="memory-dialog__error" data-field="sramOver">
                  {t('memory.sramOverBytes', { needed: estimate, sram: loaded.ram_size, over: estimate - loaded.ram_size })}
                </p>
              )}
              {loaded.ram_size !== null && <p className="memory-dialog__note">{t('memory.sramBuildCheckNote')}</p>}
              <p className="memory-dialog__note" data-field="sramAllocated">{t('memory.sramAllocatedNote')}</p>
              {hasInvalidEntry(entries) && <p className="memory-dialog__error" data-field="invalidInt">{t('memory.invalidInt')}</p>}
            </>
          )}
          <fieldset className="memory-dialog__timer">
            <legend>{t('memory.timerSection')}</legend>
            <label>
              {t('memory.timerT')}{' '}
              <select name="tTick" disabled={busy} value={ticks.t_tick_ms}
                onChange={(e) => setTicks({ ...ticks, t_tick_ms: Number(e.target.value) })}>
                {!(T_UNITS as readonly number[]).includes(ticks.t_tick_ms) && <option value={ticks.t_tick_ms}>{ticks.t_tick_ms}</option>}
                {T_UNITS.map((ms) => <option key={ms} value={ms}>{t('memory.timerOption', { ms })}</option>)}
              </select>
            </label>
            <label>
              {t('memory.timerTa')}{' '}
              <select name="taTick" disabled={busy} value={ticks.ta_tick_ms}
                onChange={(e) => setTicks({ ...ticks, ta_tick_ms: Number(e.target.value) })}>
                {!(TA_UNITS as readonly number[]).includes(ticks.ta_tick_ms) && <option value={ticks.ta_tick_ms}>{ticks.ta_tick_ms}</option>}
                {TA_UNITS.map((ms) => (
                  <option key={ms} value={ms} disabled={ms <= ticks.t_tick_ms}>{t('memory.timerOption', { ms })}</option>
                ))}
              </select>
            </label>
            {!ticksValid(ticks) && <p className="memory-dialog__error" data-field="timerConflict">{t('memory.timerConflict')}</p>}
            <ul className="memory-dialog__notes">
              <li>{t('memory.timerHelpRange')}</li>
              <li>{t('memory.timerHelpAccuracy')}</li>
              <li>{t('memory.timerHelpCounts')}</li>
              <li>{t('memory.timerHelpUndo')}</li>
            </ul>
            {planError && <p className="memory-dialog__error" role="alert" data-field="planError">{planError}</p>}
          </fieldset>
        </div>
        <div className="modal__footer">
          <button ref={saveButton} type="button" className="button button--primary" data-action="save" disabled={!canSave}
            onClick={() => { void save(); }}>{tt('common:actions.save')}</button>
          <button type="button" className="button" data-action="cancel" disabled={busy}
            onClick={() => { void requestClose(); }}>{tt('common:actions.cancel')}</button>
        </div>
      </div>
      {plan && (
        <TimerPlanDialog plan={plan} failed={failed} from={opened.ticks} to={ticks}
          onConvert={() => apply(plan.convertible.map((c) => ({ ladder: c.ladder, row: c.row, col: c.col, old_code: c.old_code, new_code: c.new_code })))}
          onKeep={() => apply([])} onCancel={cancelPlan} />
      )}
    </Modal>
  );
}

interface PlanProps {
  plan: TimerPlan;
  failed: TimerConversion[];
  from: Ticks;
  to: Ticks;
  onConvert(): void;
  onKeep(): void;
  onCancel(): void;
}

function TimerPlanDialog({ plan, failed, from, to, onConvert, onKeep, onCancel }: PlanProps) {
  const { t } = useTranslation('dialogs');
  const convertRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const canConvert = plan.convertible.length > 0;
  useEffect(() => { (canConvert ? convertRef : cancelRef).current?.focus(); }, [canConvert]);
  const where = (p: { ladder: string; row: number; col: number }) => t('timerTickChange.location', p);
  return (
    <Modal labelledBy="timer-plan-title" role="alertdialog" className="timer-plan" onClose={onCancel}>
      <div className="modal__header" id="timer-plan-title">{t('timerTickChange.title')}</div>
      <div className="modal__body">
        <p data-field="change">{t('timerTickChange.change', { oldT: from.t_tick_ms, newT: to.t_tick_ms, oldTa: from.ta_tick_ms, newTa: to.ta_tick_ms })}</p>
        <ul className="timer-plan__counts" data-field="counts">
          <li>{t('timerTickChange.convertibleCount', { n: plan.convertible.length })}</li>
          <li>{t('timerTickChange.blockedCount', { n: plan.not_convertible.length })}</li>
          <li>{t('timerTickChange.notationCount', { n: plan.time_notation_issues.length })}</li>
          {plan.memory_presets.length > 0 && <li>{t('timerTickChange.memoryCount', { n: plan.memory_presets.length })}</li>}
        </ul>
        {plan.time_notation_issues.length > 0 && (
          <details open className="timer-plan__section timer-plan__section--error" data-section="notation">
            <summary>{t('timerTickChange.notationTitle', { n: plan.time_notation_issues.length })}</summary>
            <ul>{plan.time_notation_issues.map((e) => (
              <li key={`${e.ladder}:${e.row}:${e.col}`}>{where(e)}: {e.code} — {t(`timerTickChange.notationReason.${e.reason}`)}</li>
            ))}</ul>
          </details>
        )}
        {plan.not_convertible.length > 0 && (
          <details open className="timer-plan__section timer-plan__section--warning" data-section="blocked">
            <summary>{t('timerTickChange.blockedTitle', { n: plan.not_convertible.length })}</summary>
            <ul>{plan.not_convertible.map((e) => (
              <li key={`${e.ladder}:${e.row}:${e.col}`}>{where(e)}: {e.code} — {t(`timerTickChange.blockedReason.${e.reason}`)}</li>
            ))}</ul>
          </details>
        )}
        {plan.memory_presets.length > 0 && (
          <details open className="timer-plan__section timer-plan__section--warning" data-section="memory">
            <summary>{t('timerTickChange.memoryTitle', { n: plan.memory_presets.length })}</summary>
            <ul>{plan.memory_presets.map((e) => <li key={`${e.ladder}:${e.row}:${e.col}`}>{where(e)}: {e.code}</li>)}</ul>
          </details>
        )}
        {plan.convertible.length > 0 && (
          <details className="timer-plan__section" data-section="convertible">
            <summary>{t('timerTickChange.convertibleTitle', { n: plan.convertible.length })}</summary>
            <ul>{plan.convertible.map((e) => (
              <li key={`${e.ladder}:${e.row}:${e.col}`}>{where(e)}: {e.old_code} → {e.new_code}</li>
            ))}</ul>
          </details>
        )}
        <ul className="memory-dialog__notes">
          <li>{t('timerTickChange.keepNote')}</li>
          <li>{t('memory.timerHelpCounts')}</li>
          <li>{t('memory.timerHelpUndo')}</li>
        </ul>
        {failed.length > 0 && (
          <p className="memory-dialog__error" role="alert" data-field="missing">
            {t('timerTickChange.missing', { cells: failed.map(where).join(', ') })}
          </p>
        )}
      </div>
      <div className="modal__footer">
        <button ref={convertRef} type="button" className="button button--primary" data-action="convert" disabled={!canConvert}
          onClick={onConvert}>{t('timerTickChange.convert')}</button>
        <button type="button" className="button" data-action="keep" onClick={onKeep}>{t('timerTickChange.keep')}</button>
        <button ref={cancelRef} type="button" className="button" data-action="cancelPlan" onClick={onCancel}>{tt('common:actions.cancel')}</button>
      </div>
    </Modal>
  );
}

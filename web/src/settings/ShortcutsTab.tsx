// The key-binding editor: the customisable commands with their chords,
// the conflict list, and the chord capture for a new chord.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import {
  chordOfKey, commandLabel, CUSTOMISABLE_COMMANDS, effectiveBindings, findChordConflicts, formatChord, sameChord,
  type Chord,
} from '../shell/keybindings';
import { useKeybindingStore } from '../shell/keybindingStore';
import { useModalBackdrop } from '../shell/keyboard';

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

function ChordCapture({ command, onClose }: { command: string; onClose(): void }) {
  const { t } = useTranslation('settings');
  const [chord, setChord] = useState<Chord | null>(null);
  const overrides = useKeybindingStore((s) => s.userOverrides);
  const dialog = useRef<HTMLDivElement>(null);
  useModalBackdrop();
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    useKeybindingStore.getState().setCaptureActive(true);
    dialog.current?.focus();
    return () => {
      useKeybindingStore.getState().setCaptureActive(false);
      if (before && document.contains(before)) before.focus();
    };
  }, []);

  const conflict = chord
    ? effectiveBindings(overrides).find((b) => b.command !== command && sameChord(b.chord, chord))
    : undefined;
  const confirmChord = () => {
    if (!chord) return;
    useKeybindingStore.getState().setOverride(command, chord);
    onClose();
  };
  const onKeyDown = (e: ReactKeyboardEvent) => {
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Escape') return onClose();
    const plain = !e.ctrlKey && !e.metaKey && !e.shiftKey && !e.altKey;
    if (e.key === 'Enter' && plain) return confirmChord();
    if (MODIFIER_KEYS.has(e.key)) return;
    setChord(chordOfKey(e));
  };

  return createPortal(
    <div
      className="modal-backdrop modal-backdrop--capture"
      onMouseDown={(e) => { if (e.target === e.currentTarget) onClose(); }}
    >
      <div
        ref={dialog}
        className="modal chord-capture"
        role="dialog"
        aria-modal="true"
        aria-labelledby="chord-capture-title"
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <div className="modal__header"><span id="chord-capture-title">{t('capture.title')}</span></div>
        <div className="modal__body">
          <p>{t('capture.prompt')}</p>
          <div className="chord-capture__chord" data-field="captured">{chord ? formatChord(chord) : t('capture.pressKey')}</div>
          <p className="settings__hint">{t('capture.hint')}</p>
          {conflict && (
            <div className="field__error" role="alert">{t('capture.conflict', { label: commandLabel(conflict.command) })}</div>
          )}
        </div>
        <div className="modal__footer">
          <button className="button button--primary" data-action="confirm" disabled={!chord} onClick={confirmChord}>
            {t('capture.confirm')}
          </button>
          <button className="button" data-action="cancel" onClick={onClose}>{t('common:actions.cancel')}</button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

export function ShortcutsTab() {
  const { t } = useTranslation('settings');
  const overrides = useKeybindingStore((s) => s.userOverrides);
  const [capturing, setCapturing] = useState<string | null>(null);
  const bindings = effectiveBindings(overrides);
  const conflicts = [...findChordConflicts(bindings)];
  const chordOfCommand = (command: string) => bindings.find((b) => b.command === command)!.chord;
  return (
    <div className="keybindings" role="region" aria-label={t('keybindings.rootAria')}>
      <div className="keybindings__header">
        <span>{t('keybindings.subtitle')}</span>
        <button
          className="button"
          data-action="resetAll"
          title={t('keybindings.resetAllTitle')}
          disabled={Object.keys(overrides).length === 0}
          onClick={() => useKeybindingStore.getState().resetAll()}
        >
          {t('keybindings.resetAll')}
        </button>
      </div>
      {conflicts.length > 0 && (
        <div className="keybindings__conflicts" role="alert" aria-label={t('keybindings.conflictsAria')}>
          <strong>{t('keybindings.conflictsTitle')}</strong>
          {conflicts.map(([id, commands]) => {
            const display = formatChord(bindings.find((b) => b.command === commands[0])!.chord);
            return (
              <div key={id} className="keybindings__conflict" data-chord={id}>
                {t('keybindings.conflictLine', { display, labels: commands.map(commandLabel).join(' / ') })}
              </div>
            );
          })}
        </div>
      )}
      <ul className="keybindings__list">
        {CUSTOMISABLE_COMMANDS.map((command) => (
          <li key={command} className="keybindings__row" data-command={command}>
            <span className="keybindings__label">{commandLabel(command)}</span>
            <kbd className="keybindings__chord">{formatChord(chordOfCommand(command))}</kbd>
            <button
              className="button"
              data-action="change"
              title={t('keybindings.changeTitle')}
              onClick={() => setCapturing(command)}
            >
              {t('keybindings.change')}
            </button>
            <button
              className="button"
              data-action="reset"
              title={t('keybindings.resetTitle')}
              disabled={!overrides[command]}
              onClick={() => useKeybindingStore.getState().resetOverride(command)}
            >
              {t('keybindings.reset')}
            </button>
          </li>
        ))}
      </ul>
      {capturing && <ChordCapture command={capturing} onClose={() => setCapturing(null)} />}
    </div>
  );
}

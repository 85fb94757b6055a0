// The value-write popup: one address at a time, beside the ladder cell.
import { useEffect, useLayoutEffect, useRef, useState, type MutableRefObject, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import type { TFunction } from 'i18next';
import { useProjectStore } from '../project/projectStore';
import { typedFieldDone } from '../services/editHistory';
import { notify } from '../services/toastStore';
import { FloatingDialog, escapeCloses } from '../shell/FloatingDialog';
import { useLiveMonitorStore } from './liveMonitorStore';
import { MonitoringSwitch } from './MonitoringSwitch';
import {
  activeCellRectForPopup, CHANNEL_LABELS, formatLiveValue, isPlainAddress, monitoringChannel, placePopupBesideCell,
  useLadderFocusRequestStore, useMemoryForcePopupStore,
  WriteAbortedError, writeErrorText, writeMemoryValue, writeOutcomeMessage,
} from './writeMemory';

let openings = 0;

export function ValueWritePopup() {
  const active = useMemoryForcePopupStore((s) => s.active);
  const addresses = useMemoryForcePopupStore((s) => s.addresses);
  if (!active) return null;
  return <PopupBody addresses={addresses} />;
}

const close = () => {
  useMemoryForcePopupStore.getState().close();
  useLadderFocusRequestStore.getState().request();
};

/** Escape with the focus inside the popup or nowhere closes it, and so does a press outside it. */
function useDismissal(root: RefObject<HTMLDivElement>) {
  useEffect(() => {
    const onKey = escapeCloses(root, close);
    // Taken up after the press that opened the popup has passed.
    let onDown: ((e: MouseEvent) => void) | null = null;
    const timer = setTimeout(() => {
      onDown = (e) => { if (root.current && !root.current.contains(e.target as Node)) close(); };
      document.addEventListener('mousedown', onDown, true);
    }, 0);
    window.addEventListener('keydown', onKey, true);
    return () => {
      clearTimeout(timer);
      if (onDown) document.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [root]);
}

function PopupBody({ addresses }: { addresses: string[] }) {
  const { t } = useTranslation('dialogs');
  const [address, setAddress] = useState(addresses[0] ?? '');
  const [value, setValue] = useState('');
  // The value field is made anew after each write and the web view's undo
  // history let go after a number of fields typed into: it keeps the typing
  // of a field, each step holding the field's text node of the time; a day
  // of writes would keep a day of them.
  const [fieldEpoch, setFieldEpoch] = useState(0);
  const [position, setPosition] = useState({ x: 280, y: 120 });
  const root = useRef<HTMLDivElement>(null);
  const addressField = useRef<HTMLInputElement>(null);
  const valueField = useRef<HTMLInputElement>(null);
  const { opening, mounted } = usePlacement(addresses, root, addressField, valueField, setPosition);
  useDismissal(root);
  // Whether the value field was typed into by hand (its steps are kept).
  const typed = useRef(false);
  const clearField = () => {
    setValue('');
    setFieldEpoch((n) => n + 1);
  };
  useEffect(() => {
    if (fieldEpoch === 0) return;
    if (typed.current) typedFieldDone();
    typed.current = false;
    valueField.current?.focus();
  }, [fieldEpoch]);
  const { error, setError, warning, writing, write } = useWrite({ t, address, value, clearField, valueField, opening, mounted });

  return (
    <FloatingDialog
      rootRef={root} label={t('memoryForce.title')} closeLabel={t('memoryForce.closeAria')} position={position} onMove={setPosition} onClose={close}
      classes={{ root: 'memory-force-popup', header: 'memory-force-popup__header', title: 'memory-force-popup__title', close: 'memory-force-popup__close' }}
      tools={<MonitoringSwitch />}
    >
      <AddressRow
        t={t} addresses={addresses} address={address} addressField={addressField}
        onAddress={(a) => { setAddress(a); setError(''); }}
        onEnter={() => { if (value.trim() !== '') void write(); else valueField.current?.focus(); }}
      />
      <div className="memory-force-popup__row">
        <label>{t('memoryForce.valueLabel')}</label>
        <input
          key={fieldEpoch}
          ref={valueField}
          aria-label={t('memoryForce.valueAria')}
          placeholder={t('memoryForce.valuePlaceholder')}
          value={value}
          onChange={(e) => { setValue(e.target.value); setError(''); }}
          onInput={(e) => { if (e.nativeEvent.isTrusted) typed.current = true; }}
          onKeyDown={(e) => {
            if (e.key !== 'Enter') return;
            e.preventDefault();
            void write();
          }}
        />
        <button
          aria-label={t('memoryForce.writeAria')}
          disabled={writing || address.trim() === '' || value.trim() === ''}
          onClick={() => { void write(); }}
        >
          {writing ? t('memoryForce.writing') : t('memoryForce.write')}
        </button>
      </div>
      <div className="memory-force-popup__error" role="alert">{error}</div>
      <div className="memory-force-popup__warning" role="status">{warning}</div>
    </FloatingDialog>
  );
}

/**
 * Opening: the popup beside the ladder's selected cell, the focus in the
 * value field when addresses came with it. Answers which opening this is and
 * whether the popup is still there, for writes that end later.
 */
function usePlacement(
  addresses: string[], root: RefObject<HTMLDivElement>, addressField: RefObject<HTMLInputElement>, valueField: RefObject<HTMLInputElement>,
  setPosition: (p: { x: number; y: number }) => void,
) {
  const opening = useRef(0);
  const mounted = useRef(true);
  useLayoutEffect(() => {
    opening.current = ++openings;
    const cell = activeCellRectForPopup();
    if (cell) {
      const r = root.current?.getBoundingClientRect();
      const size = r && r.width > 0 ? { width: r.width, height: r.height } : { width: 280, height: 140 };
      setPosition(placePopupBesideCell(cell, size, { width: window.innerWidth, height: window.innerHeight }));
    }
    (addresses.length > 0 ? valueField : addressField).current?.focus();
    return () => { mounted.current = false; };
  }, [addresses, root, addressField, valueField, setPosition]);
  return { opening, mounted };
}

interface WriteInput {
  t: TFunction<'dialogs'>;
  address: string;
  value: string;
  /** Empties the value field (made anew) and gives it the focus. */
  clearField(): void;
  valueField: RefObject<HTMLInputElement>;
  opening: MutableRefObject<number>;
  mounted: MutableRefObject<boolean>;
}

/** The write of the value to the address. Its outcome shows in the popup while it is the same opening, else as a notice. */
function useWrite({ t, address, value, clearField, opening, mounted }: WriteInput) {
  const [error, setError] = useState('');
  const [warning, setWarning] = useState('');
  const [writing, setWriting] = useState(false);
  const write = async () => {
    const target = address.trim().toUpperCase();
    if (writing || target === '' || value.trim() === '') return;
    if (!isPlainAddress(target)) {
      setError(t('memoryForce.invalidAddress', { address: target }));
      return;
    }
    setError('');
    setWarning('');
    setWriting(true);
    const mine = opening.current;
    const same = () => mounted.current && useMemoryForcePopupStore.getState().active && opening.current === mine && openings === mine;
    try {
      const outcome = await writeMemoryValue(target, value);
      const { tone, message } = writeOutcomeMessage(target, value, outcome);
      if (tone === 'success') notify('success', message);
      else if (same()) setWarning(message);
      else notify('info', message);
      if (same()) clearField();
    } catch (e) {
      if (!(e instanceof WriteAbortedError)) {
        if (same()) setError(writeErrorText(target, e));
        else notify('error', writeErrorText(target, e));
      }
    } finally {
      if (mounted.current) setWriting(false);
    }
  };
  return { error, setError, warning, writing, write };
}

interface AddressRowProps {
  t: TFunction<'dialogs'>;
  addresses: string[];
  address: string;
  addressField: RefObject<HTMLInputElement>;
  onAddress(address: string): void;
  onEnter(): void;
}

/** The address: chosen from the cell's addresses or typed, with its current value and the monitoring channel. */
function AddressRow({ t, addresses, address, addressField, onAddress, onEnter }: AddressRowProps) {
  const monitoringOn = useProjectStore((s) => s.vk2.project.monitoring?.enabled === true);
  const key = address.trim().toUpperCase();
  const current = useLiveMonitorStore((s) => s.byAddress.get(key));
  const channel = monitoringOn ? monitoringChannel() : null;
  return (
    <div className="memory-force-popup__row">
      <label>{t('memoryForce.addressLabel')}</label>
      {addresses.length >= 2 && (
        <select
          aria-label={t('memoryForce.addressSelectAria')}
          value={addresses.includes(address) ? address : ''}
          onChange={(e) => onAddress(e.target.value)}
        >
          {addresses.map((a) => <option key={a} value={a}>{a}</option>)}
        </select>
      )}
      <input
        ref={addressField}
        aria-label={t('memoryForce.addressAria')}
        placeholder={t('memoryForce.addressPlaceholder')}
        autoComplete="off"
        value={address}
        onChange={(e) => onAddress(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter') return;
          e.preventDefault();
          onEnter();
        }}
      />
      <span className="memory-force-popup__current" aria-label={t('memoryForce.currentAria')}>
        {t('memoryForce.current', { value: formatLiveValue(current) })}
      </span>
      {channel && <span aria-label={t('memoryForce.channelAria')}>({CHANNEL_LABELS[channel]})</span>}
    </div>
  );
}

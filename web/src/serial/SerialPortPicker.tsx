// The status bar's serial port picker.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useSerialPortsStore } from './serialPortsStore';

export function SerialPortPicker() {
  const { t } = useTranslation('panels');
  const { ports, selectedPort, status, refresh, select } = useSerialPortsStore();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (useSerialPortsStore.getState().status === 'idle') void refresh();
  }, [refresh]);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', onDown, true);
    return () => document.removeEventListener('pointerdown', onDown, true);
  }, [open]);
  const loading = status === 'loading';
  return (
    <span className="statusbar__item statusbar__item--interactive serial-picker" ref={root}>
      <button
        className="serial-picker__button"
        aria-label={t('statusbar.serialPort')}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => {
          if (!open) void refresh();
          setOpen(!open);
        }}
      >
        {selectedPort || (loading ? t('statusbar.searching') : t('statusbar.selectPort'))} ▾
      </button>
      {open && (
        <div className="serial-picker__menu" role="listbox" aria-label={t('statusbar.serialPortList')}>
          <div className="serial-picker__header">{loading ? t('statusbar.serialPortSearching') : t('statusbar.serialPort')}</div>
          {status === 'error' && <div className="serial-picker__error" role="alert">{t('statusbar.portListError')}</div>}
          {loading && ports.length === 0 && <div className="serial-picker__note">{t('statusbar.searching')}</div>}
          {!loading && status !== 'error' && ports.length === 0 && (
            <div className="serial-picker__note">{t('statusbar.noPortsAvailable')}</div>
          )}
          {ports.map((p) => (
            <div
              key={p.name}
              role="option"
              aria-selected={p.name === selectedPort}
              className={`serial-picker__option${p.name === selectedPort ? ' is-selected' : ''}`}
              tabIndex={-1}
              onClick={() => {
                select(p.name);
                setOpen(false);
              }}
            >
              <span className="serial-picker__name">{p.name}</span>
              {p.description && <span className="serial-picker__description">{p.description}</span>}
            </div>
          ))}
        </div>
      )}
    </span>
  );
}

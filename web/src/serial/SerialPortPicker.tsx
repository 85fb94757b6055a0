// The status bar's serial port picker: a button that opens a list box of
// the ports. The list takes the keyboard while it is open: Up, Down, Home
// and End move between the ports, Enter or Space chooses one, Escape closes
// the list; both give the focus back to the button.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { movedIndex } from '../shell/listKeys';
import { useSerialPortsStore } from './serialPortsStore';

export function SerialPortPicker() {
  const { t } = useTranslation('panels');
  const { ports, selectedPort, status, refresh, select } = useSerialPortsStore();
  const [open, setOpen] = useState(false);
  // The option the keyboard is on while the list is open, and whether the user moved it.
  const [current, setCurrent] = useState(0);
  const moved = useRef(false);
  const root = useRef<HTMLSpanElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const popup = useRef<HTMLDivElement>(null);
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
  // The focus follows the current option; while there is none (no ports
  // yet) the pop-up itself has it.
  useEffect(() => {
    if (!open) return;
    const option = popup.current?.querySelector<HTMLElement>(`[role="option"][data-index="${current}"]`);
    (option ?? popup.current)?.focus();
  }, [open, current, ports]);

  // The list opens above the button, at its right edge; it is moved
  // sideways as far as it needs to lie inside the window (a button near the
  // window's left edge), and made no higher than the room above the button.
  useLayoutEffect(() => {
    const el = popup.current;
    if (!open || !el) return;
    el.style.right = '';
    el.style.maxHeight = '';
    const margin = 4;
    const r = el.getBoundingClientRect();
    if (r.top < margin) el.style.maxHeight = `${Math.max(48, r.bottom - margin)}px`;
    const shift = r.left < margin ? margin - r.left : r.right > window.innerWidth - margin ? window.innerWidth - margin - r.right : 0;
    if (shift !== 0) el.style.right = `${-shift}px`;
  }, [open, ports, status]);

  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  // The button is made anew when the port it names changes: the web view
  // keeps telling screen readers a reused button's old name. The focus
  // goes to the new one once it is there.
  const refocus = useRef(false);
  const choose = (name: string) => {
    select(name);
    setOpen(false);
    refocus.current = true;
    button.current?.focus();
  };
  useLayoutEffect(() => {
    if (!refocus.current) return;
    refocus.current = false;
    button.current?.focus();
  });
  const toggle = () => {
    if (open) {
      setOpen(false);
      return;
    }
    void refresh();
    moved.current = false;
    setOpen(true);
  };
  // The keyboard starts on the selected port (the first when none is), also
  // when the list arrives after the opening; once moved, it stays where the
  // user put it.
  useEffect(() => {
    if (!open) return;
    const start = Math.max(0, ports.findIndex((p) => p.name === selectedPort));
    setCurrent((c) => (moved.current ? Math.min(c, Math.max(ports.length - 1, 0)) : start));
  }, [open, ports, selectedPort]);

  const onListKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const to = movedIndex(e.key, current, ports.length);
    if (to !== null) {
      e.preventDefault();
      moved.current = true;
      setCurrent(to);
    } else if ((e.key === 'Enter' || e.key === ' ') && current >= 0 && current < ports.length) {
      e.preventDefault();
      choose(ports[current].name);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === 'Tab') {
      // Tab leaves the list as it would leave the button.
      setOpen(false);
      button.current?.focus();
    }
  };

  const loading = status === 'loading';
  const shown = selectedPort || (loading ? t('statusbar.searching') : t('statusbar.selectPort'));
  return (
    <span className="statusbar__item statusbar__item--interactive serial-picker" ref={root}>
      <button
        key={selectedPort || ''}
        ref={button}
        className="serial-picker__button"
        aria-label={t('statusbar.serialPortNamed', { port: shown })}
        // A plain button with an expanded state: the desktop web view drops
        // the expanded state of a button that also names its pop-up.
        aria-expanded={open}
        aria-controls={open ? 'serial-picker-list' : undefined}
        onClick={toggle}
      >
        {shown} <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <div ref={popup} id="serial-picker-list" className="serial-picker__menu" tabIndex={-1} onKeyDown={onListKey}>
          <div className="serial-picker__header">{loading ? t('statusbar.serialPortSearching') : t('statusbar.serialPort')}</div>
          {status === 'error' && <div className="serial-picker__error" role="alert">{t('statusbar.portListError')}</div>}
          {loading && ports.length === 0 && <div className="serial-picker__note">{t('statusbar.searching')}</div>}
          {!loading && status !== 'error' && ports.length === 0 && (
            <div className="serial-picker__note">{t('statusbar.noPortsAvailable')}</div>
          )}
          {ports.length > 0 && (
            <div className="serial-picker__list" role="listbox" aria-label={t('statusbar.serialPortList')}>
              {ports.map((p, i) => (
                <div
                  key={p.name}
                  data-index={i}
                  role="option"
                  aria-selected={p.name === selectedPort}
                  className={`serial-picker__option${p.name === selectedPort ? ' is-selected' : ''}`}
                  tabIndex={-1}
                  onClick={() => choose(p.name)}
                >
                  <span className="serial-picker__name">{p.name}</span>
                  {p.description && <span className="serial-picker__description">{p.description}</span>}
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </span>
  );
}

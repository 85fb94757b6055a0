// The serial monitor tab of the bottom panel: connection controls, the
// received text (batched, appended block by block), the send row and the
// two controls of live monitoring. The log's text is a stop of the Tab
// order, a read-only text whose caret the arrow keys move line by line, so
// that a screen reader reads it line by line; it does not speak by itself
// (a board that prints fast would drown the reader): received lines are
// told on request, at a pace of their own, through the status region below.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import './serial.css';
import { useUploadStore } from '../build/buildStore';
import { useProjectStore } from '../project/projectStore';
import { notify } from '../services/toastStore';
import { copyText } from '../services/clipboard';
import { useLiveMonitorStore } from './liveMonitorStore';
import { toggleLiveMonitoring } from './liveMonitoring';
import { chooseMonitoringChannel, useMonitoringChannels } from './monitoringChannel';
import { MonitorBlocks, elementSink } from './monitorBlocks';
import { monitorTextBuffer } from './monitorTextBuffer';
import { BAUD_RATES, ENCODINGS, LINE_ENDINGS, type Encoding, type LineEnding } from './serialFormat';
import { flushMonitorText, useSerialMonitorStore } from './serialMonitorStore';
import { useSerialPortsStore } from './serialPortsStore';

/** The caret at the start of the text's last line that holds anything. */
function placeAtLastLine(text: HTMLElement, sel: Selection): void {
  const node = text.lastElementChild?.firstChild;
  if (!(node instanceof Text)) {
    sel.collapse(text, 0);
    return;
  }
  const data = node.data;
  sel.collapse(node, data.lastIndexOf('\n', data.endsWith('\n') ? data.length - 2 : data.length - 1) + 1);
}

function MonitorText() {
  const { t } = useTranslation('panels');
  const body = useRef<HTMLDivElement>(null);
  const pre = useRef<HTMLPreElement>(null);
  const autoScroll = useRef(true);
  const caretPlaced = useRef(false);
  useLayoutEffect(() => {
    if (!pre.current) return;
    const view = new MonitorBlocks(elementSink(pre.current));
    let retry: number | null = null;
    // The log is laid out from its bottom (a reversed column), so that a view
    // at the bottom stays there as text arrives without being scrolled: its
    // scroll position is 0 at the bottom and negative above it. A view the
    // user scrolled up keeps its place: the block that was last before the
    // append is put back where it was.
    const toBottom = () => {
      if (body.current && body.current.scrollTop !== 0) body.current.scrollTop = 0;
    };
    const render = () => {
      const text = useSerialMonitorStore.getState().text;
      const el = body.current;
      const anchor = !autoScroll.current && el ? (pre.current?.lastElementChild ?? null) : null;
      const before = anchor?.getBoundingClientRect().top ?? 0;
      try {
        const drained = monitorTextBuffer.drain(text);
        if (drained.rebuild) {
          view.rebuild(text);
          autoScroll.current = true;
          toBottom();
        } else if (drained.append) {
          view.append(drained.append);
        }
      } catch {
        monitorTextBuffer.reset(text);
        if (retry === null) retry = requestAnimationFrame(() => { retry = null; render(); });
        return;
      }
      if (el && anchor && !autoScroll.current && anchor.isConnected) {
        const moved = anchor.getBoundingClientRect().top - before;
        if (moved !== 0) el.scrollTop += moved;
      }
    };
    // The text takes the caret as an editable one does, and no edit: every
    // change the user would make is refused before it is made, and one that
    // gets through all the same (an input method's) is drawn over from the
    // received text.
    const el = pre.current;
    const refuse = (e: Event) => e.preventDefault();
    const redraw = () => {
      flushMonitorText();
      const text = useSerialMonitorStore.getState().text;
      monitorTextBuffer.drain(text);
      view.rebuild(text);
    };
    for (const kind of ['beforeinput', 'paste', 'cut', 'drop']) el.addEventListener(kind, refuse);
    el.addEventListener('input', redraw);
    el.addEventListener('compositionend', redraw);
    // Shown: start from the whole text, with what arrived since its last update.
    flushMonitorText();
    monitorTextBuffer.drain(useSerialMonitorStore.getState().text);
    view.rebuild(useSerialMonitorStore.getState().text);
    autoScroll.current = true;
    toBottom();
    // The store batches received text (at most one change per animation
    // frame), so each change renders at once: one that the buffer made
    // appends what it recorded, any other rebuilds.
    const off = useSerialMonitorStore.subscribe((s) => {
      if (monitorTextBuffer.pending || !monitorTextBuffer.isCurrent(s.text)) render();
    });
    return () => {
      off();
      if (retry !== null) cancelAnimationFrame(retry);
      for (const kind of ['beforeinput', 'paste', 'cut', 'drop']) el.removeEventListener(kind, refuse);
      el.removeEventListener('input', redraw);
      el.removeEventListener('compositionend', redraw);
    };
  }, []);
  // The log region is placed in a frame that takes the panel's room: placed
  // so, and of a size that its text does not change, it is laid out on its
  // own when text arrives, not with the page around it.
  return (
    <div className="monitor__frame">
      <div
        ref={body}
        className="monitor__body"
        role="log"
        aria-live="off"
        aria-label={t('monitor.serialReceive')}
        onScroll={(e) => {
          autoScroll.current = -e.currentTarget.scrollTop <= 4;
        }}
      >
        <pre
          ref={pre} className="monitor__text" contentEditable suppressContentEditableWarning role="textbox" aria-readonly="true"
          aria-multiline="true" aria-label={t('monitor.serialReceive')} tabIndex={0} spellCheck={false} inputMode="none"
          autoCorrect="off" autoCapitalize="off"
          onFocus={(e) => {
            // Reading starts at the newest line, or where the caret was left; the region comes into
            // the window whole, as a control that takes the focus does (the caret alone would).
            const sel = getSelection();
            const at = sel?.anchorNode ?? null;
            if (sel && (!caretPlaced.current || !at || at.nodeType !== Node.TEXT_NODE || !e.currentTarget.contains(at))) {
              placeAtLastLine(e.currentTarget, sel);
            }
            caretPlaced.current = true;
            body.current?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
          }}
        />
      </div>
    </div>
  );
}

function MonitorCopyButton() {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  return (
    <button
      className="monitor__btn"
      onClick={() => {
        flushMonitorText();
        void copyText(useSerialMonitorStore.getState().text).then((ok) => {
          if (!ok) return;
          setCopied(true);
          if (timer.current) clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(false), 1200);
        });
      }}
    >
      {t(copied ? 'common:copy.copied' : 'common:copy.copy')}
    </button>
  );
}

function MonitoringControls() {
  const { t } = useTranslation('panels');
  const monitoring = useProjectStore((s) => s.vk2.project.monitoring);
  const live = useLiveMonitorStore((s) => s.enabled);
  const fresh = useLiveMonitorStore((s) => s.lastFrameAt > 0);
  const boardAction = useUploadStore((s) => s.state === 'running');
  const { current, options } = useMonitoringChannels();
  const tooltip = !monitoring?.enabled ? t('monitor.monitoringNeedsPort') : live ? t('monitor.monitoringCommOn') : t('monitor.monitoringCommOff');
  return (
    <div className="monitor__group" role="group" aria-label={t('monitor.ladderMonitoringGroup')}>
      <select
        className="monitor__select"
        aria-label={t('monitor.monitoringChannel')}
        title={t('monitor.monitoringChannelHint')}
        value={current}
        disabled={live || boardAction}
        onChange={(e) => { void chooseMonitoringChannel(e.target.value); }}
      >
        {options.map((o) => <option key={o} value={o}>{t(`settings:ladderDisplay.monitoringPort.${o}`)}</option>)}
      </select>
      <button
        className="monitor__btn monitor__btn--live"
        aria-pressed={live}
        data-frames={live ? (fresh ? 'fresh' : 'stale') : undefined}
        aria-label={t('monitor.ladderMonitoringToggle')}
        title={tooltip}
        onClick={() => { toggleLiveMonitoring().catch((e) => console.error('view.toggleMonitoring failed:', e)); }}
      >
        {t('monitor.monitoringButton')}
      </button>
    </div>
  );
}

export function SerialMonitorPanel() {
  const { t } = useTranslation('panels');
  // Every field but the text: the text streams in and is drawn by MonitorText.
  const s = useSerialMonitorStore(useShallow((m) => ({
    state: m.state, baud: m.baud, lineEnding: m.lineEnding, viewMode: m.viewMode, encoding: m.encoding, error: m.error,
    hasText: m.text !== '', setBaud: m.setBaud, setLineEnding: m.setLineEnding, setViewMode: m.setViewMode,
    setEncoding: m.setEncoding, connect: m.connect, disconnect: m.disconnect, clear: m.clear, send: m.send,
    speakLines: m.speakLines, setSpeakLines: m.setSpeakLines, notice: m.notice,
  })));
  const selected = useSerialPortsStore((p) => p.selectedPort);
  const live = useLiveMonitorStore((l) => l.enabled);
  const [input, setInput] = useState('');
  const own = !live && (s.state === 'connected' || s.state === 'reconnecting');
  const canSend = own && s.state === 'connected';
  const submit = () => {
    const content = input;
    setInput('');
    void s.send(content);
  };
  return (
    <div className="monitor" data-monitor-state={s.state}>
      <div className="monitor__toolbar">
        <span className="monitor__port" aria-label={t('monitor.targetPort')}>{selected || t('monitor.noPortSelected')}</span>
        <select
          className="monitor__select"
          aria-label={t('monitor.baudRate')}
          value={s.baud}
          disabled={own}
          onChange={(e) => {
            const n = Number.parseInt(e.target.value, 10);
            if (n > 0) s.setBaud(n);
          }}
        >
          {BAUD_RATES.map((b) => <option key={b} value={b}>{b}</option>)}
        </select>
        <select
          className="monitor__select"
          aria-label={t('monitor.encoding')}
          title={t('monitor.encodingHint')}
          value={s.encoding}
          onChange={(e) => s.setEncoding(e.target.value as Encoding)}
        >
          {ENCODINGS.map((e) => <option key={e.value} value={e.value}>{e.labelKey ? t(e.labelKey) : e.label}</option>)}
        </select>
        <button
          className={`monitor__btn${own ? ' monitor__btn--primary' : ''}`}
          data-action="connect"
          // Connect names the port it opens: a reader on the button does not hear the port shown before it.
          aria-label={!own && selected ? t('monitorTold.connectAria', { port: selected }) : undefined}
          onClick={() => {
            if (own) {
              void s.disconnect();
            } else if (!selected) {
              notify('error', t('monitor.selectPortFirst'));
            } else {
              void s.connect(selected, s.baud);
            }
          }}
        >
          {own ? (s.state === 'connected' ? t('monitor.disconnect') : t('monitor.abort')) : t('monitor.connect')}
        </button>
        <button
          className="monitor__btn"
          aria-label={`${t('monitor.viewModeToggle')}: ${s.viewMode === 'hex' ? 'ASCII' : 'HEX'}`}
          aria-pressed={s.viewMode === 'hex'}
          title={s.viewMode === 'hex' ? t('monitor.toAscii') : t('monitor.toHex')}
          onClick={() => {
            s.setViewMode(s.viewMode === 'hex' ? 'ascii' : 'hex');
            setInput('');
          }}
        >
          {s.viewMode === 'hex' ? 'ASCII' : 'HEX'}
        </button>
        <MonitorCopyButton />
        <button className="monitor__btn" disabled={!s.hasText} onClick={() => s.clear()}>{t('monitor.clear')}</button>
        <button
          className="monitor__btn" data-action="speakLines" aria-pressed={s.speakLines} title={t('monitorTold.speakLinesTitle')}
          onClick={() => s.setSpeakLines(!s.speakLines)}
        >
          {t('monitorTold.speakLines')}
        </button>
        <MonitoringControls />
        <span className={`monitor__state monitor__state--${s.state}`} data-state={s.state}>
          {t(`monitor.state.${s.state}`)}{s.error ? `: ${s.error}` : ''}
        </span>
      </div>
      <MonitorText />
      <div className="visually-hidden" role="status" data-notice>{s.notice && <span key={s.notice.seq}>{s.notice.text}</span>}</div>
      <div className="monitor__input">
        <input
          className="monitor__field"
          aria-label={t('monitor.sendText')}
          placeholder={!canSend ? t('monitor.inputDisabled') : s.viewMode === 'hex' ? t('monitor.hexPlaceholder') : t('monitor.textPlaceholder')}
          disabled={!canSend}
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter') return;
            e.preventDefault();
            submit();
          }}
        />
        <select
          className="monitor__select"
          aria-label={t('monitor.lineEndingLabel')}
          value={s.lineEnding}
          onChange={(e) => s.setLineEnding(e.target.value as LineEnding)}
        >
          {LINE_ENDINGS.map((l) => <option key={l} value={l}>{t(`lineEnding.${l}`)}</option>)}
        </select>
        <button
          className="monitor__btn monitor__btn--primary"
          disabled={!canSend || (input.trim() === '' && s.lineEnding === 'none')}
          onClick={submit}
        >
          {t('monitor.send')}
        </button>
      </div>
    </div>
  );
}

// The serial monitor: the one session with the board as the user sees it
// (connect, receive, send, the reconnect schedule after a read error).
// Live monitoring opens its session through this store as well. A
// connection made, lost, made again or ended is told to a screen reader,
// and so are received lines on request, at a pace it can follow.
import { create } from 'zustand';
import { t } from '../i18n/catalogue';
import { onSerialData, onSerialError, serialClose, serialOpen, serialWrite } from '../native/commands';
import { errorText } from '../native/errors';
import { announce, announceAtOnce, type Politeness } from '../services/announce';
import { notify, useToastStore } from '../services/toastStore';
import { LineSpeech } from './lineSpeech';
import { serialBusy } from './busy';
import { monitorTextBuffer } from './monitorTextBuffer';
import {
  decodeBytes, encodingShortLabel, hexOf, lineEndingBytes, lineEndingText, parseHexInput,
  type Encoding, type LineEnding, type ViewMode,
} from './serialFormat';
import { MONITORING_BAUD, liveSession } from './liveSession';

export type MonitorState = 'idle' | 'connected' | 'reconnecting' | 'error';

interface SerialMonitorState {
  state: MonitorState;
  port: string | null;
  baud: number;
  lineEnding: LineEnding;
  viewMode: ViewMode;
  encoding: Encoding;
  text: string;
  error: string | null;
  wasConnectedBeforeUpload: boolean;
  /** Whether received lines are told to a screen reader. */
  speakLines: boolean;
  /** The last thing told, for the panel's status region. */
  notice: { text: string; seq: number } | null;
  setSpeakLines(on: boolean): void;
  setBaud(baud: number): void;
  setLineEnding(ending: LineEnding): void;
  setViewMode(mode: ViewMode): void;
  setEncoding(encoding: Encoding): void;
  connect(port: string | null, baud: number, options?: { fromMonitoring?: boolean }): Promise<void>;
  disconnect(options?: { internal?: boolean }): Promise<void>;
  clear(): void;
  send(input: string): Promise<void>;
  disconnectForUpload(): Promise<void>;
  reconnectIfWasConnected(): Promise<void>;
}

/** Delays before the reconnect attempts 1 to 5. */
export const RECONNECT_DELAYS_MS = [0, 1000, 2000, 4000, 8000] as const;

let unlisten: Array<() => void> = [];
let listenerGeneration = 0;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
let attempt = 0;
// Around a board action the monitor is closed and opened again by the
// upload, which tells its own course: those are not told.
let quiet = false;
let noticeSeq = 0;

// A change of the connection's state is said at once, not replaced by the
// first received line that can follow it within moments. Live monitoring
// tells its own start and stop the same way.
export function tell(text: string, politeness: Politeness | 'state' = 'polite'): void {
  useSerialMonitorStore.setState({ notice: { text, seq: ++noticeSeq } });
  if (politeness === 'state') announceAtOnce(text);
  else announce(text, politeness);
}

const lineSpeech = new LineSpeech(({ count, last }) => {
  if (!useSerialMonitorStore.getState().speakLines) return;
  tell(count === 1 ? t('panels:monitorTold.oneLine', { line: last }) : t('panels:monitorTold.manyLines', { count, line: last }));
});

function removeListeners(): void {
  listenerGeneration++;
  const handles = unlisten;
  unlisten = [];
  for (const off of handles) off();
}

async function registerListeners(): Promise<void> {
  removeListeners();
  const generation = listenerGeneration;
  const handles = await Promise.allSettled([onSerialData(handleData), onSerialError(handleError)]);
  for (const h of handles) {
    if (h.status !== 'fulfilled') continue;
    // Removed while the registration was on its way: take it out again.
    if (generation !== listenerGeneration) h.value();
    else unlisten.push(h.value);
  }
}

// Received text goes into the buffer at once; the store's `text` follows in
// one update for all the pieces that came in between: at the next animation
// frame (or after 100 ms when frames are not delivered), and while text
// streams in not sooner than `FLUSH_INTERVAL_MS` after the previous update,
// so that a fast stream costs the page a few frames a second, not every one.
export const FLUSH_INTERVAL_MS = 200;
let pendingFlush: { frame: number | null; timer: ReturnType<typeof setTimeout> } | null = null;
let lastFlushAt = -Infinity;

function cancelFlush(): void {
  if (pendingFlush === null) return;
  if (pendingFlush.frame !== null) cancelAnimationFrame(pendingFlush.frame);
  clearTimeout(pendingFlush.timer);
  pendingFlush = null;
}

/** Brings the store's `text` up to what has been received. */
export function flushMonitorText(): void {
  cancelFlush();
  lastFlushAt = performance.now();
  if (monitorTextBuffer.changed) useSerialMonitorStore.setState({ text: monitorTextBuffer.publish() });
}

function flushInNextFrame(): void {
  const frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(flushMonitorText) : null;
  pendingFlush = { frame, timer: setTimeout(flushMonitorText, 100) };
}

function scheduleFlush(): void {
  if (pendingFlush !== null) return;
  const wait = lastFlushAt + FLUSH_INTERVAL_MS - performance.now();
  if (wait <= 0) flushInNextFrame();
  else pendingFlush = { frame: null, timer: setTimeout(flushInNextFrame, wait) };
}

/** Received text waits for the next flush; the monitor's own lines (the
 * echo of what was sent, markers) are in the store at once. */
function appendText(chunk: string, received = false): void {
  monitorTextBuffer.append(useSerialMonitorStore.getState().text, chunk);
  if (received) scheduleFlush();
  else flushMonitorText();
}

function resetText(text: string): void {
  cancelFlush();
  monitorTextBuffer.reset(text);
  useSerialMonitorStore.setState({ text: monitorTextBuffer.publish() });
}

function handleData(payload: { port: string; bytes: number[] }): void {
  const s = useSerialMonitorStore.getState();
  if (s.port && payload.port !== s.port) return;
  const bytes = Array.isArray(payload.bytes) ? payload.bytes : [];
  const text = s.viewMode === 'hex' ? hexOf(bytes) : decodeBytes(bytes, s.encoding);
  if (text === '') return;
  appendText(text, true);
  if (s.speakLines) lineSpeech.take(text);
}

function handleError(payload: { port: string; message: string }): void {
  const s = useSerialMonitorStore.getState();
  if (s.port && payload.port !== s.port) return;
  removeListeners();
  const error = String(payload.message ?? '');
  useSerialMonitorStore.setState({ state: 'reconnecting', error });
  tell(t('panels:monitorTold.reconnecting', { port: s.port ?? payload.port, error }), 'assertive');
  scheduleReconnect();
}

function cancelReconnect(): void {
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  reconnectTimer = null;
  attempt = 0;
}

function scheduleReconnect(): void {
  if (reconnectTimer !== null) return;
  if (attempt >= RECONNECT_DELAYS_MS.length) {
    attempt = 0;
    useSerialMonitorStore.setState({ state: 'error', error: t('toast:monitor.reconnectFailedState') });
    notify('error', t('toast:monitor.reconnectFailedToast'));
    return;
  }
  const delay = RECONNECT_DELAYS_MS[attempt];
  attempt++;
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    void reconnectAttempt();
  }, delay);
}

/** The rate a reconnect reopens the session at: while live monitoring is
 * on, the session is monitoring's, and only its rate decodes frames. */
export function reconnectBaud(): number {
  return liveSession.enabled() ? MONITORING_BAUD : useSerialMonitorStore.getState().baud;
}

async function reconnectAttempt(): Promise<void> {
  const s = useSerialMonitorStore.getState();
  if (s.state !== 'reconnecting') {
    attempt = 0;
    return;
  }
  if (s.port === null) {
    attempt = 0;
    useSerialMonitorStore.setState({ state: 'error' });
    return;
  }
  try {
    await serialOpen(s.port, reconnectBaud());
    await registerListeners();
    attempt = 0;
    useSerialMonitorStore.setState({ state: 'connected', error: null });
    appendText(t('panels:monitor.marker.reconnected') + '\n');
    tell(t('panels:monitorTold.reconnected', { port: s.port }), 'state');
  } catch {
    removeListeners();
    if (useSerialMonitorStore.getState().state === 'reconnecting') scheduleReconnect();
    else attempt = 0;
  }
}

export const useSerialMonitorStore = create<SerialMonitorState>((set, get) => ({
  state: 'idle',
  port: null,
  baud: 115200,
  lineEnding: 'lf',
  viewMode: 'ascii',
  encoding: 'utf-8',
  text: '',
  error: null,
  wasConnectedBeforeUpload: false,
  speakLines: false,
  notice: null,

  setSpeakLines(on) {
    lineSpeech.reset();
    set({ speakLines: on });
  },
  setBaud(baud) {
    if (!(baud > 0)) return;
    set({ baud });
  },
  setLineEnding(lineEnding) {
    set({ lineEnding });
  },
  setViewMode(mode) {
    if (mode === get().viewMode) return;
    set({ viewMode: mode });
    resetText(t(mode === 'hex' ? 'panels:monitor.marker.hexMode' : 'panels:monitor.marker.asciiMode') + '\n');
  },
  setEncoding(encoding) {
    if (encoding === get().encoding) return;
    set({ encoding });
    if (get().viewMode === 'ascii') {
      resetText(t('panels:monitor.marker.encoding', { label: encodingShortLabel(encoding) }) + '\n');
    }
  },

  async connect(port, baud, options = {}) {
    if (!port) return;
    const fromMonitoring = options.fromMonitoring === true;
    const took = !fromMonitoring && serialBusy.tryAcquire();
    if (!fromMonitoring && !took) return;
    try {
      if (!fromMonitoring && liveSession.enabled()) {
        await liveSession.disable();
      }
      if (get().state === 'connected') removeListeners();
      cancelReconnect();
      try {
        await serialOpen(port, baud);
        await registerListeners();
        set({ state: 'connected', port, error: null, ...(fromMonitoring ? {} : { baud }) });
        if (!fromMonitoring && !quiet) tell(t('panels:monitorTold.connected', { port, baud }), 'state');
      } catch (e) {
        const message = errorText(e);
        removeListeners();
        set({ state: 'error', error: message, port, ...(fromMonitoring ? {} : { baud }) });
        // Live monitoring's open that fails is told as monitoring that did not start.
        useToastStore.getState().notify({
          kind: 'error', message: t('toast:monitor.connectFailed', { message }),
          say: fromMonitoring ? t('panels:monitorTold.monitoringFailed', { message }) : undefined,
        });
      }
    } finally {
      if (took) serialBusy.release();
    }
  },

  async disconnect(options = {}) {
    const internal = options.internal === true;
    const took = !internal && serialBusy.tryAcquire();
    if (!internal && !took) return;
    try {
      cancelReconnect();
      removeListeners();
      try {
        await serialClose();
      } catch {
        /* a close never fails visibly */
      }
      const was = get().state;
      set({ state: 'idle', error: null });
      lineSpeech.reset();
      if (!internal && !quiet && was !== 'idle' && get().port) tell(t('panels:monitorTold.disconnected', { port: get().port }), 'state');
    } finally {
      if (took) serialBusy.release();
    }
  },

  clear() {
    lineSpeech.reset();
    resetText('');
  },

  async send(input) {
    const s = get();
    if (s.state !== 'connected') return;
    let bytes: number[];
    let echo: string;
    if (s.viewMode === 'hex') {
      const parsed = parseHexInput(input);
      if (parsed === null) {
        notify('error', t('toast:monitor.sendHexInvalid'));
        return;
      }
      bytes = [...parsed, ...lineEndingBytes(s.lineEnding)];
      if (bytes.length === 0) return;
      echo = `> ${hexOf(bytes)}`;
      if (!echo.endsWith('\n')) echo += '\n';
    } else {
      const text = input + lineEndingText(s.lineEnding);
      if (text === '') return;
      bytes = Array.from(new TextEncoder().encode(text));
      echo = `> ${input}\n`;
    }
    appendText(echo);
    try {
      await serialWrite(bytes);
    } catch (e) {
      notify('error', t('toast:monitor.sendFailed', { message: errorText(e) }));
    }
  },

  async disconnectForUpload() {
    // A monitor waiting to reconnect counts as connected: its schedule would
    // otherwise reopen the port in the middle of the board action.
    const state = get().state;
    if (state !== 'connected' && state !== 'reconnecting') {
      set({ wasConnectedBeforeUpload: false });
      return;
    }
    set({ wasConnectedBeforeUpload: true });
    quiet = true;
    try {
      await get().disconnect();
    } finally {
      quiet = false;
    }
  },

  async reconnectIfWasConnected() {
    if (!get().wasConnectedBeforeUpload) return;
    set({ wasConnectedBeforeUpload: false });
    const port = get().port;
    if (port === null) return;
    quiet = true;
    try {
      await get().connect(port, get().baud);
    } finally {
      quiet = false;
    }
  },
}));

/** For tests: forget the module-level listener and timer state. */
export function resetSerialMonitorModule(): void {
  cancelReconnect();
  removeListeners();
  cancelFlush();
  lastFlushAt = -Infinity;
  lineSpeech.reset();
  quiet = false;
}

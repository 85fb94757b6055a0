// Live monitoring: the session at the monitoring rate on the selected
// port, and the newest PLC memory values of the board keyed by address.
// The ladder editor draws its live values and power flow from `byAddress`,
// `lastFrameAt` and `boardMillis`; `latest` is the native ladder:monitoring
// payload as it arrived. `lastFrameAt` 0 means no current data.
import { create } from 'zustand';
import { t } from '../i18n/catalogue';
import { onLadderMonitoring } from '../native/commands';
import { notify } from '../services/toastStore';
import { serialBusy } from './busy';
import { selectedPort } from './serialPortsStore';
import { tell, useSerialMonitorStore } from './serialMonitorStore';
import { MONITORING_BAUD, setLiveSession } from './liveSession';

export { MONITORING_BAUD };
export const STALE_AFTER_MS = 500;

export interface MonitorSnapshot {
  p: boolean[];
  m: boolean[];
  c: number[];
  t: number[];
  d: number[];
  r: (number | null)[];
  board_millis: number;
  c_done: boolean[];
  t_done: boolean[];
  caps?: number;
}

/** The payload of a ladder:monitoring event. */
export interface MonitoringEvent {
  port: string;
  frame: { snapshot: MonitorSnapshot; seq: number };
}

export type LiveValue =
  | { kind: 'bit'; on: boolean }
  | { kind: 'num'; value: number | null; dtype?: 'u16' | 'f32' };

const EMPTY: ReadonlyMap<string, LiveValue> = new Map();

interface LiveMonitorState {
  enabled: boolean;
  byAddress: ReadonlyMap<string, LiveValue>;
  lastFrameAt: number;
  boardMillis: number;
  /** The newest monitoring event, unchanged; null while off. */
  latest: MonitoringEvent | null;
  enable(options?: { internal?: boolean }): Promise<void>;
  disable(options?: { internal?: boolean }): Promise<void>;
  toggle(): Promise<void>;
}

const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

/** The live values of one snapshot; lists shorter than their counts give no keys. */
export function buildByAddress(snapshot: MonitorSnapshot, unsigned: ReadonlySet<string>): Map<string, LiveValue> {
  const out = new Map<string, LiveValue>();
  list<boolean>(snapshot.p).forEach((on, i) => out.set(`P${i}`, { kind: 'bit', on: !!on }));
  list<boolean>(snapshot.m).forEach((on, i) => out.set(`M${i}`, { kind: 'bit', on: !!on }));
  for (const area of ['c', 't', 'd'] as const) {
    const letter = area.toUpperCase();
    list<unknown>(snapshot[area]).forEach((word, i) => {
      const key = `${letter}${i}`;
      const value = typeof word === 'number' ? word : null;
      out.set(key, unsigned.has(key) ? { kind: 'num', value, dtype: 'u16' } : { kind: 'num', value });
    });
  }
  list<number | null>(snapshot.r).forEach((value, i) =>
    out.set(`R${i}`, { kind: 'num', value: typeof value === 'number' ? value : null, dtype: 'f32' }));
  list<boolean>(snapshot.c_done).forEach((on, i) => out.set(`C${i}#done`, { kind: 'bit', on: !!on }));
  list<boolean>(snapshot.t_done).forEach((on, i) => out.set(`T${i}#done`, { kind: 'bit', on: !!on }));
  return out;
}

let unlistenMonitoring: (() => void) | null = null;
let listenGeneration = 0;
let staleTimer: ReturnType<typeof setTimeout> | null = null;
const NO_WORDS: ReadonlySet<string> = new Set();

/** Where the unsigned-word addresses of the active board context come from
 * (empty until they are loaded); read at every frame. */
let unsignedSource: (() => ReadonlySet<string>) | null = null;
export function setUnsignedWordSource(source: (() => ReadonlySet<string>) | null): void {
  unsignedSource = source;
}

function stopListening(): void {
  listenGeneration++;
  unlistenMonitoring?.();
  unlistenMonitoring = null;
}

function stopStaleTimer(): void {
  if (staleTimer !== null) clearTimeout(staleTimer);
  staleTimer = null;
}

function handleFrame(payload: MonitoringEvent): void {
  if (!useLiveMonitorStore.getState().enabled) return;
  const snapshot = payload?.frame?.snapshot;
  if (!snapshot || typeof snapshot !== 'object') return;
  const now = Date.now();
  useLiveMonitorStore.setState({
    byAddress: buildByAddress(snapshot, unsignedSource?.() ?? NO_WORDS),
    lastFrameAt: now,
    boardMillis: Number(snapshot.board_millis) || 0,
    latest: payload,
  });
  stopStaleTimer();
  staleTimer = setTimeout(() => {
    staleTimer = null;
    if (useLiveMonitorStore.getState().enabled) useLiveMonitorStore.setState({ lastFrameAt: 0, boardMillis: 0 });
  }, STALE_AFTER_MS);
}

export const useLiveMonitorStore = create<LiveMonitorState>((set, get) => ({
  enabled: false,
  byAddress: EMPTY,
  lastFrameAt: 0,
  boardMillis: 0,
  latest: null,

  async enable(options = {}) {
    const internal = options.internal === true;
    const took = !internal && serialBusy.tryAcquire();
    if (!internal && !took) return;
    try {
      if (get().enabled) return;
      const port = selectedPort();
      if (!port) {
        notify('error', t('toast:liveMonitor.selectPortFirst'));
        return;
      }
      stopListening();
      const monitor = useSerialMonitorStore.getState();
      if (monitor.state === 'connected' || monitor.state === 'reconnecting') await monitor.disconnect({ internal: true });
      await useSerialMonitorStore.getState().connect(port, MONITORING_BAUD, { fromMonitoring: true });
      if (useSerialMonitorStore.getState().state !== 'connected') return;
      const generation = listenGeneration;
      try {
        const off = await onLadderMonitoring(handleFrame as (p: { port: string; frame: unknown }) => void);
        if (generation !== listenGeneration) off();
        else unlistenMonitoring = off;
      } catch {
        /* without the event nothing arrives; the session stays open */
      }
      set({ enabled: true });
      // Around a board action the upload tells its own course.
      if (!internal) tell(t('panels:monitorTold.monitoringStarted', { port }), 'state');
    } finally {
      if (took) serialBusy.release();
    }
  },

  async disable(options = {}) {
    const internal = options.internal === true;
    const took = !internal && serialBusy.tryAcquire();
    if (!internal && !took) return;
    try {
      if (!get().enabled) return;
      stopListening();
      stopStaleTimer();
      set({ enabled: false, byAddress: EMPTY, lastFrameAt: 0, boardMillis: 0, latest: null });
      const monitor = useSerialMonitorStore.getState();
      if (monitor.state === 'connected' || monitor.state === 'reconnecting') await monitor.disconnect({ internal: true });
      if (!internal) tell(t('panels:monitorTold.monitoringStopped'), 'state');
    } finally {
      if (took) serialBusy.release();
    }
  },

  async toggle() {
    if (get().enabled) await get().disable();
    else await get().enable();
  },
}));

/** The newest monitoring payload, for readers outside components. */
export const latestMonitoringSnapshot = (): MonitoringEvent | null => useLiveMonitorStore.getState().latest;

/** For tests. */
export function resetLiveMonitorModule(): void {
  stopListening();
  stopStaleTimer();
  unsignedSource = null;
}

setLiveSession({
  enabled: () => useLiveMonitorStore.getState().enabled,
  disable: () => useLiveMonitorStore.getState().disable({ internal: true }),
});

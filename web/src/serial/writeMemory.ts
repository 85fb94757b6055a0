// Writing PLC memory values into the running board: one routine for the
// value-write popup, the memory write list and the bit shortcuts, which
// picks the way to the board (the monitoring session, a monitor already at
// the monitoring rate, or the selected port opened for this write only).
import { create } from 'zustand';
import { loadedFacts, useBoardDataStore } from '../boards/boardData';
import { t } from '../i18n/catalogue';
import { serialWriteMemory, type MemoryWriteRequest } from '../native/commands';
import { errorText } from '../native/errors';
import { useProjectStore } from '../project/projectStore';
import type { ModuleCounts } from '../project/types';
import { notify } from '../services/toastStore';
import { serialBusy } from './busy';
import { askForMonitoringPort } from './liveMonitoring';
import { MONITORING_BAUD, useLiveMonitorStore, type LiveValue } from './liveMonitorStore';
import { useMonitoringChangeStore } from '../project/monitoringChangeStore';
import { useSerialMonitorStore } from './serialMonitorStore';
import { selectedPort } from './serialPortsStore';

export class WriteAbortedError extends Error {
  constructor() {
    super('write aborted');
    this.name = 'WriteAbortedError';
  }
}

export type WriteOutcome =
  | { kind: 'confirmed' }
  | { kind: 'unconfirmed' }
  | { kind: 'mismatch'; current: [string, number | string][] };

export type MonitoringChannel = 'serial' | 'serial1' | 'serial2' | 'serial3';

export const CHANNEL_LABELS: Record<MonitoringChannel, string> = {
  serial: 'Serial', serial1: 'Serial1', serial2: 'Serial2', serial3: 'Serial3',
};

export function isPlainAddress(address: string): boolean {
  return /^[PMDCTR][0-9]+$/.test(address.trim().toUpperCase());
}

/** The distinct plain addresses in a cell's code, in order of appearance. */
export function cellAddresses(code: string | null | undefined): string[] {
  if (!code) return [];
  const out: string[] = [];
  for (const piece of code.toUpperCase().split(/[^A-Z0-9]+/)) {
    if (piece && isPlainAddress(piece) && !out.includes(piece)) out.push(piece);
  }
  return out;
}

const BIT_CELLS = new Set(['ContactA', 'ContactB', 'RisingEdge', 'FallingEdge', 'OutCoil', 'SetCoil', 'ResetCoil']);

/** The one P or M bit of a contact or coil, else null. */
export function bitAddressOfCell(cell: BitCell): string | null {
  if (!cell) return null;
  const kind = cell.kind ?? cell.type ?? '';
  if (!BIT_CELLS.has(kind)) return null;
  const addresses = cellAddresses(cell.code);
  return addresses.length === 1 && /^[PM][0-9]+$/.test(addresses[0]) ? addresses[0] : null;
}

/** The project's monitoring channel, or null when monitoring is off. */
export function monitoringChannel(): MonitoringChannel | null {
  const p = useProjectStore.getState().vk2.project;
  if (p.monitoring?.enabled !== true) return null;
  const port = (p.monitoring.port ?? 'serial') as string;
  if (port === 'serial') return 'serial';
  if (port !== 'serial1' && port !== 'serial2' && port !== 'serial3') return null;
  const board = p.board.target;
  const facts = loadedFacts(useBoardDataStore.getState(), board);
  if (!facts) {
    if (board) void useBoardDataStore.getState().loadBoardMeta(board);
    return port;
  }
  return facts.serial_channels.some((c) => c.id === port) ? port : null;
}

/** Whether a board action (upload, program or EEPROM reset) is running;
 * the upload store tells. */
let boardActionRunning: () => boolean = () => false;
export function setBoardActionProbe(probe: () => boolean): void {
  boardActionRunning = probe;
}

let notUploadedShown = false;

function warnIfNotUploaded(): void {
  if (notUploadedShown || !useMonitoringChangeStore.getState().changedSinceUpload) return;
  notUploadedShown = true;
  notify('info', t('dialogs:writeValue.notUploaded'));
}

function outcomeOf(answer: unknown): WriteOutcome {
  const a = (answer && typeof answer === 'object' ? answer : { kind: 'unconfirmed' }) as Record<string, unknown>;
  if (a.kind === 'confirmed') return { kind: 'confirmed' };
  if (a.kind === 'mismatch') {
    const current = Array.isArray(a.current)
      ? (a.current.filter((pair) => Array.isArray(pair) && pair.length >= 2) as [string, number | string][])
      : [];
    return { kind: 'mismatch', current };
  }
  return { kind: 'unconfirmed' };
}

export async function invokeWriteMemory(
  address: string,
  value: string,
  options: { fallbackPort?: string; channelLabel?: string },
): Promise<WriteOutcome> {
  const p = useProjectStore.getState().vk2.project;
  const modules: ModuleCounts = {};
  const config = p.modules ?? {};
  for (const letter of ['x', 'y', 'f', 'k'] as const) {
    if (typeof config[letter] === 'number') modules[letter] = config[letter];
  }
  // Left out when not given: the command reads a missing key as absent.
  const request = {
    address,
    value,
    boardId: p.board.target,
    modules,
    pinOverrides: p.pin_overrides ?? [],
    memory: p.memory,
    ...(options.fallbackPort !== undefined ? { fallbackPort: options.fallbackPort } : {}),
    ...(options.channelLabel !== undefined ? { channelLabel: options.channelLabel } : {}),
    ...(typeof p.monitoring?.period_ms === 'number' ? { monitoringPeriodMs: p.monitoring.period_ms } : {}),
  } as MemoryWriteRequest;
  return outcomeOf(await serialWriteMemory(request));
}

export async function writeMemoryValue(address: string, value: string): Promise<WriteOutcome> {
  const channel = monitoringChannel();
  if (channel === null) {
    await askForMonitoringPort();
    throw new WriteAbortedError();
  }
  if (boardActionRunning()) throw new Error(t('dialogs:writeValue.uploading'));
  const channelLabel = CHANNEL_LABELS[channel];
  if (useLiveMonitorStore.getState().enabled) {
    warnIfNotUploaded();
    return invokeWriteMemory(address, value, { channelLabel });
  }
  const monitor = useSerialMonitorStore.getState();
  if (monitor.state === 'connected') {
    if (monitor.baud !== MONITORING_BAUD) throw new Error(t('dialogs:writeValue.baudMismatch', { baud: monitor.baud }));
    warnIfNotUploaded();
    return invokeWriteMemory(address, value, { channelLabel });
  }
  const port = selectedPort();
  if (!port) {
    notify('error', t('toast:liveMonitor.selectPortFirst'));
    throw new WriteAbortedError();
  }
  if (!serialBusy.tryAcquire()) throw new Error(t('dialogs:writeValue.serialBusy'));
  try {
    warnIfNotUploaded();
    return await invokeWriteMemory(address, value, { fallbackPort: port, channelLabel });
  } finally {
    serialBusy.release();
  }
}

export function writeOutcomeMessage(address: string, value: string, outcome: WriteOutcome): { tone: 'success' | 'warning'; message: string } {
  if (outcome.kind === 'confirmed') return { tone: 'success', message: t('dialogs:memoryWrite.writeDone', { address, value }) };
  if (outcome.kind === 'mismatch') {
    const current = outcome.current.length === 1
      ? String(outcome.current[0][1])
      : outcome.current.map(([a, v]) => `${a}=${v}`).join(', ');
    return { tone: 'warning', message: t('dialogs:writeValue.mismatch', { address, value, current }) };
  }
  return { tone: 'warning', message: t('dialogs:writeValue.unconfirmed', { address, value }) };
}

export function notifyWriteOutcome(address: string, value: string, outcome: WriteOutcome): void {
  const { tone, message } = writeOutcomeMessage(address, value, outcome);
  notify(tone === 'success' ? 'success' : 'info', message);
}

export function writeErrorText(address: string, error: unknown): string {
  return t('dialogs:memoryWrite.writeError', { address, error: error instanceof Error ? error.message : errorText(error) });
}

export function notifyWriteError(address: string, error: unknown): void {
  if (error instanceof WriteAbortedError) return;
  notify('error', writeErrorText(address, error));
}

/** A live value as the dialogs show it: ON/OFF, a number, or "—". */
export function formatLiveValue(value: LiveValue | undefined): string {
  if (!value) return '—';
  if (value.kind === 'bit') return value.on ? 'ON' : 'OFF';
  if (value.value === null) return '—';
  if (value.dtype === 'u16') return String(value.value & 0xffff);
  return String(value.value);
}

// ------------------------------------------------------------ the stores

export const useMemoryForcePopupStore = create<{ active: boolean; addresses: string[]; open(addresses: string[]): void; close(): void }>(
  (set, get) => ({
    active: false,
    addresses: [],
    open: (addresses) => set({ active: true, addresses }),
    close: () => { if (get().active) set({ active: false, addresses: [] }); },
  }),
);

export const useLadderFocusRequestStore = create<{ seq: number; request(): void }>((set) => ({
  seq: 0,
  request: () => set((s) => ({ seq: s.seq + 1 })),
}));

export const useMemoryWriteModalStore = create<{ active: boolean; open(): void; close(): void }>((set, get) => ({
  active: false,
  open: () => { if (!get().active) set({ active: true }); },
  close: () => { if (get().active) set({ active: false }); },
}));

export async function openValueWritePopup(addresses: string[]): Promise<void> {
  if (monitoringChannel() === null) {
    await askForMonitoringPort();
    return;
  }
  useMemoryForcePopupStore.getState().open(addresses);
}

/** The on-screen rectangle of the ladder's active cell, or null; the ladder editor supplies it. */
let activeCellRect: () => { left: number; top: number; right: number } | null = () => null;
export function setActiveCellRectLookup(lookup: () => { left: number; top: number; right: number } | null): void {
  activeCellRect = lookup;
}
export const activeCellRectForPopup = () => activeCellRect();

/** Where the popup goes beside a cell, kept inside the window. */
export function placePopupBesideCell(
  cell: { left: number; top: number; right: number },
  size: { width: number; height: number },
  win: { width: number; height: number },
): { x: number; y: number } {
  const m = 8;
  let x = cell.right + m;
  if (x + size.width + m > win.width) {
    const left = cell.left - m - size.width;
    x = left >= m ? left : Math.max(m, win.width - size.width - m);
  }
  let y = cell.top;
  if (y + size.height + m > win.height) y = Math.max(m, win.height - size.height - m);
  if (y < m) y = m;
  return { x, y };
}

// ------------------------------------------------------- bit shortcuts

type BitCell = { kind?: string; type?: string; code?: string | null } | null | undefined;

let bitQueue: { address: string; value: '1' | '0' }[] = [];
let bitDrain: Promise<void> | null = null;

/** Whether a cell refers to an Arduino variable; the ladder editor supplies the look-up. */
let arduinoVariableOf: (cell: BitCell) => string | null = () => null;
export function setArduinoVariableLookup(lookup: (cell: BitCell) => string | null): void {
  arduinoVariableOf = lookup;
}

async function drainBits(): Promise<void> {
  for (;;) {
    const next = bitQueue.shift();
    if (!next) return;
    if (!useLiveMonitorStore.getState().enabled) {
      bitQueue = [];
      notify('info', t('dialogs:writeValue.shortcutNeedsMonitoring'));
      return;
    }
    try {
      notifyWriteOutcome(next.address, next.value, await writeMemoryValue(next.address, next.value));
    } catch (e) {
      notifyWriteError(next.address, e);
    }
  }
}

/** Ctrl+1 / Ctrl+0 on a contact or coil: queues the bit's write; the last
 * value of an address that is still waiting wins. Answers the running drain. */
export function writeBitShortcut(cell: BitCell, value: '1' | '0'): Promise<void> {
  if (!useLiveMonitorStore.getState().enabled) {
    notify('info', t('dialogs:writeValue.shortcutNeedsMonitoring'));
    return Promise.resolve();
  }
  const variable = arduinoVariableOf(cell);
  if (variable !== null) {
    notify('info', t('dialogs:writeValue.shortcutArduinoVar', { name: variable }));
    return Promise.resolve();
  }
  const address = bitAddressOfCell(cell);
  if (address === null) {
    notify('info', t('dialogs:writeValue.shortcutNotBit'));
    return Promise.resolve();
  }
  const waiting = bitQueue.find((e) => e.address === address);
  if (waiting) waiting.value = value;
  else bitQueue.push({ address, value });
  if (!bitDrain) bitDrain = drainBits().finally(() => { bitDrain = null; });
  return bitDrain;
}

/** For tests: the not-uploaded notice may show again. */
export function resetWriteMemoryModule(): void {
  notUploadedShown = false;
  boardActionRunning = () => false;
  bitQueue = [];
  bitDrain = null;
  arduinoVariableOf = () => null;
}


// The serial port of the board, chosen in the status bar and remembered in
// web storage. Only the answer of the newest refresh is used.
import { create } from 'zustand';
import { listSerialPorts } from '../native/commands';
import { errorText } from '../native/errors';

export const SERIAL_PORT_KEY = 'velka:serialPort';

export interface PortRow {
  name: string;
  description: string;
}

export type PortListStatus = 'idle' | 'loading' | 'ready' | 'error';

interface SerialPortsState {
  ports: PortRow[];
  selectedPort: string | null;
  status: PortListStatus;
  error: string | null;
  refresh(): Promise<void>;
  select(name: string | null): void;
}

function readStored(): string | null {
  try {
    const v = globalThis.localStorage?.getItem(SERIAL_PORT_KEY);
    return v ? v : null;
  } catch {
    return null;
  }
}

function rows(answer: unknown): PortRow[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((r): r is Record<string, unknown> => !!r && typeof r === 'object' && typeof (r as { name?: unknown }).name === 'string')
    .map((r) => ({ name: r.name as string, description: typeof r.description === 'string' ? r.description : '' }));
}

let requestCounter = 0;

export const useSerialPortsStore = create<SerialPortsState>((set, get) => ({
  ports: [],
  selectedPort: readStored(),
  status: 'idle',
  error: null,
  async refresh() {
    const mine = ++requestCounter;
    set({ status: 'loading', error: null });
    try {
      const answer = await listSerialPorts();
      if (mine !== requestCounter) return;
      set({ ports: rows(answer), status: 'ready', error: null });
    } catch (e) {
      if (mine !== requestCounter) return;
      set({ ports: [], status: 'error', error: errorText(e) });
    }
  },
  select(name) {
    if (name === get().selectedPort) return;
    set({ selectedPort: name });
    try {
      if (name) globalThis.localStorage?.setItem(SERIAL_PORT_KEY, name);
      else globalThis.localStorage?.removeItem(SERIAL_PORT_KEY);
    } catch {
      /* storage failures are ignored */
    }
  },
}));

/** The selected port, or null for none or an empty name. */
export function selectedPort(): string | null {
  const p = useSerialPortsStore.getState().selectedPort;
  return p ? p : null;
}

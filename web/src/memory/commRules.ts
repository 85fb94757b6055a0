// Rules of the communication dialog: which channels a board offers, what a
// protocol choice writes, and which slave ids the generated firmware can answer.
import type { CommChannel } from '../project/projectStore';

export type Protocol = 'none' | 'modbus_rtu_slave' | 'cnet_slave' | 'modbus_rtu_master' | 'modbus_tcp';
export const SLAVE_PROTOCOLS: readonly string[] = ['modbus_rtu_slave', 'cnet_slave'];
export const BAUDS = [300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 74880, 115200, 230400, 250000, 500000];
export const DATA_BITS = [5, 6, 7, 8];
export const STOP_BITS = [1, 2];
export const PARITIES = ['none', 'even', 'odd'] as const;

export const COMM_DEFAULTS: Omit<CommChannel, 'protocol'> = {
  slave_id: 1, baud: 115200, data_bits: 8, stop_bits: 1, parity: 'none',
};

export const MODBUS_ID_MIN = 1;
export const MODBUS_ID_MAX = 247;
// The Cnet slave compares the frame's two hex digits of the station with
// its own number, and the project file keeps the id in one byte: 0 to 255
// is what the firmware can answer.
export const CNET_ID_MIN = 0;
export const CNET_ID_MAX = 255;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The board's channels that the dialog lists, channel numbers 1 to 3, in the board's order. */
export function offeredChannels(channels: { id: string; name: string }[]): { id: string; name: string; number: 1 | 2 | 3 }[] {
  const out: { id: string; name: string; number: 1 | 2 | 3 }[] = [];
  for (const c of channels) {
    const m = /^serial([123])$/.exec(c.id);
    if (m) out.push({ ...c, number: Number(m[1]) as 1 | 2 | 3 });
  }
  return out;
}

/** The channel record after a protocol choice; null removes the entry. */
export function withProtocol(current: CommChannel | undefined, protocol: string): CommChannel | null {
  if (protocol === 'none') return null;
  if (current && SLAVE_PROTOCOLS.includes(current.protocol)) {
    const slave_id = protocol === 'modbus_rtu_slave' ? clamp(current.slave_id, MODBUS_ID_MIN, MODBUS_ID_MAX) : current.slave_id;
    return { ...current, protocol, slave_id };
  }
  return { protocol, ...COMM_DEFAULTS };
}

/** A slave id as typed: Modbus reads a base-10 integer (unreadable is 1)
 * clamped to 1..247; Cnet takes only whole numbers 0..255 and refuses the rest. */
export function readSlaveId(text: string, protocol: string): { ok: true; value: number } | { ok: false } {
  if (protocol === 'cnet_slave') {
    const s = text.trim();
    if (!/^\d+$/.test(s)) return { ok: false };
    const v = Number(s);
    return v >= CNET_ID_MIN && v <= CNET_ID_MAX ? { ok: true, value: v } : { ok: false };
  }
  const v = Number.parseInt(text, 10);
  return { ok: true, value: Number.isNaN(v) ? 1 : clamp(v, MODBUS_ID_MIN, MODBUS_ID_MAX) };
}

/** A channel record with the missing fields shown as their defaults. */
export function shownChannel(entry: unknown): CommChannel | null {
  if (!entry || typeof entry !== 'object') return null;
  const e = entry as Partial<CommChannel>;
  if (typeof e.protocol !== 'string' || e.protocol === 'none') return null;
  return {
    protocol: e.protocol,
    slave_id: typeof e.slave_id === 'number' ? e.slave_id : COMM_DEFAULTS.slave_id,
    baud: typeof e.baud === 'number' ? e.baud : COMM_DEFAULTS.baud,
    data_bits: typeof e.data_bits === 'number' ? e.data_bits : COMM_DEFAULTS.data_bits,
    stop_bits: typeof e.stop_bits === 'number' ? e.stop_bits : COMM_DEFAULTS.stop_bits,
    parity: typeof e.parity === 'string' ? e.parity : COMM_DEFAULTS.parity,
  };
}

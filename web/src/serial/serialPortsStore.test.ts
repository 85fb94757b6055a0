import { beforeEach, describe, expect, it } from 'vitest';

const pending: { resolve(v: unknown): void; reject(e: unknown): void }[] = [];
(globalThis as unknown as { window: unknown }).window = {
  __velka: {
    invoke: (cmd: string) =>
      cmd === 'list_serial_ports' ? new Promise((resolve, reject) => pending.push({ resolve, reject })) : Promise.resolve(null),
    listen: () => () => {},
  },
  addEventListener() {},
};
const store: Record<string, string> = {};
(globalThis as unknown as { localStorage: unknown }).localStorage = {
  getItem: (k: string) => store[k] ?? null,
  setItem: (k: string, v: string) => { store[k] = v; },
  removeItem: (k: string) => { delete store[k]; },
};

const { useSerialPortsStore, SERIAL_PORT_KEY } = await import('./serialPortsStore');

beforeEach(() => {
  pending.length = 0;
  useSerialPortsStore.setState({ ports: [], status: 'idle', error: null, selectedPort: null });
  delete store[SERIAL_PORT_KEY];
});

describe('serial port list', () => {
  it('keeps only the newest refresh when the first answers last', async () => {
    const a = useSerialPortsStore.getState().refresh();
    const b = useSerialPortsStore.getState().refresh();
    pending[1].resolve([{ name: 'COM4', description: 'USB' }]);
    await b;
    pending[0].resolve([{ name: 'COM3', description: '' }]);
    await a;
    expect(useSerialPortsStore.getState()).toMatchObject({ status: 'ready', ports: [{ name: 'COM4', description: 'USB' }] });
  });

  it('keeps the old list while loading; a failure empties it and shows the error', async () => {
    useSerialPortsStore.setState({ ports: [{ name: 'COM1', description: '' }] });
    const r = useSerialPortsStore.getState().refresh();
    expect(useSerialPortsStore.getState()).toMatchObject({ status: 'loading', ports: [{ name: 'COM1', description: '' }] });
    pending[0].reject('enumeration failed');
    await r;
    expect(useSerialPortsStore.getState()).toMatchObject({ status: 'error', error: 'enumeration failed', ports: [] });
  });

  it('remembers the selection in web storage, writing only a change', () => {
    useSerialPortsStore.getState().select('/dev/ttyUSB0');
    expect(store[SERIAL_PORT_KEY]).toBe('/dev/ttyUSB0');
    store[SERIAL_PORT_KEY] = 'untouched';
    useSerialPortsStore.getState().select('/dev/ttyUSB0');
    expect(store[SERIAL_PORT_KEY]).toBe('untouched');
    useSerialPortsStore.getState().select(null);
    expect(store[SERIAL_PORT_KEY]).toBeUndefined();
  });
});

import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initCatalogue } from '../i18n/catalogue';
import { handlers, resetBridge, sent } from '../native/testBridge';


const w = await import('./writeMemory');
const { validateMemoryWriteRows, rangeMessages, importWriteList, writeAllRows } = await import('./memoryWriteList');
const { useProjectStore } = await import('../project/projectStore');
const { useSerialMonitorStore } = await import('./serialMonitorStore');
const { useLiveMonitorStore } = await import('./liveMonitorStore');
const { useSerialPortsStore } = await import('./serialPortsStore');
const { useToastStore } = await import('../services/toastStore');
const { serialBusy } = await import('./busy');

const toasts = () => useToastStore.getState().toasts.map((t) => `${t.kind}: ${t.message}`);
const writes = () => sent.filter((s) => s.cmd === 'serial_write_memory').map((s) => s.args);

function setProject(monitoring: { enabled: boolean; port?: string }, memory_writes: { address: string; value?: string }[] = []) {
  const s = useProjectStore.getState();
  const project = { ...s.vk2.project, monitoring, memory_writes };
  useProjectStore.setState({ vk2: { ...s.vk2, project } });
}

beforeAll(() => {
  initCatalogue('en');
});

beforeEach(() => {
  resetBridge({ serial_write_memory: () => ({ kind: 'confirmed' }) });
  w.resetWriteMemoryModule();
  serialBusy.release();
  setProject({ enabled: true, port: 'serial' });
  useSerialMonitorStore.setState({ state: 'idle', baud: 115200 });
  useLiveMonitorStore.setState({ enabled: false });
  useSerialPortsStore.setState({ selectedPort: '/dev/ttyUSB0' });
  useToastStore.setState({ toasts: [] });
});

describe('addresses', () => {
  it.each([
    ['D5', ['D5']], ['d5 < d7', ['D5', 'D7']], ['M0.1', ['M0']], ['DD5', []], ['P1 P1 M2', ['P1', 'M2']], ['', []],
  ])('cell code %j gives %j', (code, addresses) => {
    expect(w.cellAddresses(code)).toEqual(addresses);
  });

  it.each([
    [{ kind: 'ContactA', code: 'M3' }, 'M3'], [{ kind: 'OutCoil', code: 'P2' }, 'P2'],
    [{ kind: 'ContactA', code: 'D5.3' }, null], [{ kind: 'Compare', code: 'M1' }, null], [null, null],
  ])('bit address of %j is %j', (cell, address) => {
    expect(w.bitAddressOfCell(cell)).toBe(address);
  });
});

describe('outcome messages', () => {
  it.each([
    [{ kind: 'confirmed' }, 'success', 'Wrote 5 to D10'],
    [{ kind: 'unconfirmed' }, 'warning', 'Sent 5 to D10, but could not confirm it from the board.'],
    [{ kind: 'mismatch', current: [['D10', 0]] }, 'warning',
      'Sent 5 to D10, but its current value is 0. The ladder may be overwriting this address.'],
    [{ kind: 'mismatch', current: [['D10', 5], ['D11', 0]] }, 'warning',
      'Sent 5 to D10, but its current value is D10=5, D11=0. The ladder may be overwriting this address.'],
  ] as const)('%j reads %s: %s', (outcome, tone, message) => {
    expect(w.writeOutcomeMessage('D10', '5', outcome as never)).toEqual({ tone, message });
  });
});

describe('routing of a write', () => {
  it('live monitoring on: the session, no fallback port', async () => {
    useLiveMonitorStore.setState({ enabled: true });
    await expect(w.writeMemoryValue('D5', '7')).resolves.toEqual({ kind: 'confirmed' });
    expect(writes()[0]).toMatchObject({ address: 'D5', value: '7', channelLabel: 'Serial' });
    expect(writes()[0]).not.toHaveProperty('fallbackPort');
  });

  it('monitor connected at 9600: the baud-mismatch refusal, no command', async () => {
    useSerialMonitorStore.setState({ state: 'connected', baud: 9600 });
    await expect(w.writeMemoryValue('D5', '7')).rejects.toThrow(
      'The serial monitor is connected at 9600 bps, so the value cannot be written.');
    expect(writes()).toEqual([]);
  });

  it('nothing open: the selected port, holding the busy flag until the answer', async () => {
    let heldDuring = false;
    handlers.serial_write_memory = () => { heldDuring = serialBusy.isHeld(); return null; };
    await expect(w.writeMemoryValue('D5', '7')).resolves.toEqual({ kind: 'unconfirmed' });
    expect(writes()[0]).toMatchObject({ fallbackPort: '/dev/ttyUSB0', channelLabel: 'Serial' });
    expect(heldDuring).toBe(true);
    expect(serialBusy.isHeld()).toBe(false);
  });

  it('nothing open and no port: the select-port toast only, aborted', async () => {
    useSerialPortsStore.setState({ selectedPort: null });
    await expect(w.writeMemoryValue('D5', '7')).rejects.toBeInstanceOf(w.WriteAbortedError);
    expect(toasts()).toEqual(['error: Select a port first (click the ▾ on the right of the status bar). Monitoring cannot start.']);
  });

  it('busy flag held: the serial-busy refusal', async () => {
    serialBusy.tryAcquire();
    await expect(w.writeMemoryValue('D5', '7')).rejects.toThrow('Another serial operation is in progress.');
  });
});

describe('bit shortcuts', () => {
  it('queues one entry per address, the last value winning, and needs monitoring', async () => {
    useLiveMonitorStore.setState({ enabled: true });
    const answers: ((v: unknown) => void)[] = [];
    handlers.serial_write_memory = () => new Promise((resolve) => answers.push(resolve));
    const first = w.writeBitShortcut({ kind: 'ContactA', code: 'M9' }, '1');
    await Promise.resolve();
    w.writeBitShortcut({ kind: 'ContactA', code: 'M3' }, '1');
    w.writeBitShortcut({ kind: 'OutCoil', code: 'M3' }, '0');
    w.writeBitShortcut({ kind: 'ContactA', code: 'M3' }, '1');
    w.writeBitShortcut({ kind: 'ContactB', code: 'M3' }, '0');
    for (let i = 0; i < 20 && answers.length < 1; i++) await Promise.resolve();
    answers.shift()!({ kind: 'confirmed' });
    for (let i = 0; i < 20 && answers.length < 1; i++) await Promise.resolve();
    answers.shift()!({ kind: 'confirmed' });
    await first;
    expect(writes().map((a) => `${a.address}=${a.value}`)).toEqual(['M9=1', 'M3=0']);
    expect(toasts()).toEqual(['success: Wrote 1 to M9', 'success: Wrote 0 to M3']);
  });

  it.each([
    [true, { kind: 'ContactA', code: 'D5.3' }, 'info: The selected cell has no bit address (P, M), so nothing was written.'],
    [true, null, 'info: The selected cell has no bit address (P, M), so nothing was written.'],
    [false, { kind: 'ContactA', code: 'M3' }, 'info: Ctrl+1 / Ctrl+0 bit writes work only while monitoring. Turn monitoring on and press again.'],
  ])('monitoring %s, cell %j: %s', async (live, cell, toast) => {
    useLiveMonitorStore.setState({ enabled: live });
    await w.writeBitShortcut(cell, '1');
    expect(writes()).toEqual([]);
    expect(toasts()).toEqual([toast]);
  });
});

describe('memory write list', () => {
  it('validates syntax, then duplicates, and ranges against the board sizes', () => {
    const rows = [{ address: 'D5' }, { address: 'X9' }, { address: 'D5' }, { address: 'M200' }];
    expect(validateMemoryWriteRows(rows)).toEqual([
      { index: 1, message: "Invalid memory-write address syntax 'X9'" },
      { index: 2, message: "Duplicate memory-write address 'D5'" },
    ]);
    expect(rangeMessages(rows, {}, { m_count: 128, d_count: 256 })).toEqual([
      { index: 3, message: 'M200 is out of board range (M0~M127)' },
    ]);
    expect(rangeMessages(rows, { m_count: 256 }, { m_count: 128 })).toEqual([]);
    expect(rangeMessages(rows, {}, null)).toEqual([]);
    // A count below the pins in use is raised by the build, which then
    // allocates (and writes) those words.
    const least = { C: { least: 94, pins: [80, 93] } };
    expect(rangeMessages([{ address: 'C93' }, { address: 'C94' }], { c_count: 4 }, { c_count: 100 }, least)).toEqual([
      { index: 1, message: 'C94 is out of board range (C0~C93)' },
    ]);
  });

  it('an imported list replaces the rows; a failed import leaves them and says why', async () => {
    setProject({ enabled: true }, [{ address: 'M1', value: '1' }]);
    handlers.import_memory_writes = () => [{ address: 'D10', value: '5' }, { address: 'M0' }];
    await importWriteList('/tmp/list.csv');
    expect(sent.find((s) => s.cmd === 'import_memory_writes')?.args).toEqual({ path: '/tmp/list.csv' });
    expect(useProjectStore.getState().vk2.project.memory_writes).toEqual([{ address: 'D10', value: '5' }, { address: 'M0' }]);
    handlers.import_memory_writes = () => { throw 'line 2: bad address'; };
    await importWriteList('/tmp/bad.csv');
    expect(useProjectStore.getState().vk2.project.memory_writes).toHaveLength(2);
    expect(toasts()).toEqual(['error: Failed to import write memory value list: line 2: bad address']);
  });

  it('write all goes row by row, skips empty and error rows, stops at the first failure', async () => {
    useLiveMonitorStore.setState({ enabled: true });
    const rows = [{ address: 'D1', value: '1' }, { address: 'D2' }, { address: 'X3', value: '3' }, { address: 'D4', value: '4' }];
    handlers.serial_write_memory = (a) => (a.address === 'D4' ? { kind: 'unconfirmed' } : { kind: 'confirmed' });
    await writeAllRows(rows, new Set([2]));
    expect(writes().map((a) => a.address)).toEqual(['D1', 'D4']);
    expect(toasts()).toEqual(['info: Sent 4 to D4, but could not confirm it from the board.', 'success: Wrote 2 memory values']);
    sent.length = 0;
    useToastStore.setState({ toasts: [] });
    handlers.serial_write_memory = (a) => { if (a.address === 'D2') throw 'P/M/D out of range'; return { kind: 'confirmed' }; };
    await writeAllRows([{ address: 'D1', value: '1' }, { address: 'D2', value: '2' }, { address: 'D3', value: '3' }], new Set());
    expect(writes().map((a) => a.address)).toEqual(['D1', 'D2']);
    expect(toasts()).toEqual(['error: D2: P/M/D out of range']);
  });
});

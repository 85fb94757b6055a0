import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initCatalogue } from '../i18n/catalogue';
import { emit, resetBridge, sent } from '../native/testBridge';
import { fromAscii } from './asciiGrid';
import { cellValue, formatValue, powerMap, type LiveInput } from './power';

// The editor's live drawing fed by the serial feature's monitoring store:
// the switch goes through the studio command, the frames arrive as
// `ladder:monitoring` events on a stand-in bridge, and the unsigned words
// come from the board data store's context, which the ladder's wiring keeps
// on the open project.

const { useLiveMonitorStore, resetLiveMonitorModule } = await import('../serial/liveMonitorStore');
const { useSerialMonitorStore, resetSerialMonitorModule } = await import('../serial/serialMonitorStore');
const { useSerialPortsStore } = await import('../serial/serialPortsStore');
const { installSerialFeatures } = await import('../serial/register');
const { installLadderFeatures } = await import('./install');
const { useBoardDataStore } = await import('../boards/boardData');
const { serialBusy } = await import('../serial/busy');
const { useProjectStore } = await import('../project/projectStore');
const { runCommand } = await import('../shell/commandMap');
const { useToastStore } = await import('../services/toastStore');

const opens = () => sent.filter((s) => s.cmd === 'serial_open').map((s) => s.args);
const settle = async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); };
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.kind}: ${t.message}`);

/** The live input exactly as the editor takes it from the store. */
function editorInput(): LiveInput {
  const s = useLiveMonitorStore.getState();
  return { enabled: s.enabled, byAddress: s.byAddress, lastFrameAt: s.lastFrameAt, boardMillis: s.boardMillis, symbols: new Map(), arduinoVars: new Set() };
}

const SEAL_IN = 'A:P0| B:P1 - O:M0\nA:M0 . . .';
const energised = (grid: string) => [...powerMap(fromAscii(grid), editorInput())].filter(([, s]) => s === 'on').map(([k]) => k).sort();

function frame(snapshot: Partial<Record<string, unknown>>, seq = 1) {
  const full = { p: [], m: [], c: [], t: [], d: [], r: [], board_millis: 1000, c_done: [], t_done: [], ...snapshot };
  emit('ladder:monitoring', { port: '/dev/ttyACM0', frame: { seq, snapshot: full } });
}

let uninstall: () => void = () => {};
let uninstallLadder: () => void = () => {};

beforeAll(() => {
  initCatalogue('en');
});

beforeEach(async () => {
  uninstall();
  uninstallLadder();
  resetSerialMonitorModule();
  resetLiveMonitorModule();
  resetBridge({
    serial_open: () => null, serial_close: () => null,
    get_unsigned_word_addresses: (args) => ((args.memory as { d_count?: number } | undefined)?.d_count === 2 ? ['D1'] : ['D0']),
  });
  useBoardDataStore.setState({ pins: {}, facts: {}, unsignedWords: {}, activePinContext: null });
  serialBusy.release();
  useSerialMonitorStore.setState({ state: 'idle', port: null, baud: 9600 });
  useLiveMonitorStore.setState({ enabled: false, byAddress: new Map(), lastFrameAt: 0, boardMillis: 0, latest: null });
  useSerialPortsStore.setState({ selectedPort: '/dev/ttyACM0' });
  useToastStore.setState({ toasts: [] });
  const p = useProjectStore.getState().vk2.project;
  useProjectStore.setState({ vk2: { project: { ...p, monitoring: { enabled: true, period_ms: 50 } } } });
  uninstall = installSerialFeatures();
  uninstallLadder = installLadderFeatures();
  await settle();
});

describe('live values of the ladder from the monitoring store', () => {
  it('the switch opens the monitoring session; frames drive the power flow of a seal-in rung', async () => {
    await runCommand('view.toggleMonitoring');
    expect(opens()).toEqual([{ port: '/dev/ttyACM0', baud: 115200 }]);
    expect(energised(SEAL_IN)).toEqual(['1:1']);
    const cases: [string, Record<string, unknown>, string[]][] = [
      ['start pressed: the rung conducts up to the coil, which shows the board bit', { p: [true, false], m: [false] }, ['1:0', '1:0:v', '1:1', '1:2']],
      ['released, the coil holds itself', { p: [false, false], m: [true] }, ['1:0:v', '1:1', '1:2', '1:3', '2:0']],
      ['stop pressed: the rung opens', { p: [false, true], m: [true] }, ['1:0:v', '1:3', '2:0']],
    ];
    cases.forEach(([name, snapshot, on], i) => {
      frame(snapshot, i + 1);
      expect(energised(SEAL_IN), name).toEqual(on);
    });
  });

  it('reads unsigned words, done bits and floats as the store keeps them', async () => {
    await runCommand('view.toggleMonitoring');
    frame({ t: [0], d: [-1, 200], r: [null], t_done: [true] });
    const value = (type: string, code: string) => cellValue({ row: 1, col: 0, type: type as never, code }, editorInput());
    const shown = (type: string, code: string) => {
      const v = value(type, code);
      return v ? formatValue(v, 'signed-decimal') : undefined;
    };
    expect([shown('None', 'D0'), shown('None', 'D1'), shown('None', 'R0'), shown('None', 'DD0')]).toEqual(['65535', '200', 'NaN', '13172735']);
    expect(value('ContactA', 'T0')).toEqual({ kind: 'bit', on: true });
  });

  it('unsigned words follow the open project\'s board context while monitoring runs', async () => {
    await runCommand('view.toggleMonitoring');
    const d = () => {
      frame({ d: [-1, -1] });
      return [0, 1].map((i) => formatValue(cellValue({ row: 1, col: 0, type: 'None', code: `D${i}` }, editorInput())!, 'signed-decimal'));
    };
    expect(d()).toEqual(['65535', '-1']);
    useProjectStore.getState().setMemoryConfig({ ...useProjectStore.getState().vk2.project.memory, d_count: 2 });
    await settle();
    expect(d()).toEqual(['-1', '65535']);
    expect(sent.filter((s) => s.cmd === 'get_unsigned_word_addresses')).toHaveLength(2);
  });

  it('switched off from the editor (Escape calls disable): the drawing is plain and later frames are ignored', async () => {
    await runCommand('view.toggleMonitoring');
    frame({ p: [true, false], m: [true] });
    expect(energised(SEAL_IN).length).toBeGreaterThan(0);
    await useLiveMonitorStore.getState().disable();
    frame({ p: [true, false], m: [true] }, 2);
    expect(powerMap(fromAscii(SEAL_IN), editorInput()).size).toBe(0);
    expect(useSerialMonitorStore.getState().state).toBe('idle');
  });

  it('without a selected port the switch opens nothing and says why', async () => {
    useSerialPortsStore.setState({ selectedPort: null });
    await runCommand('view.toggleMonitoring');
    expect(opens()).toEqual([]);
    expect(useLiveMonitorStore.getState().enabled).toBe(false);
    expect(toasts()).toEqual(['error: Select a port first (click the ▾ on the right of the status bar). Monitoring cannot start.']);
  });
});

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initCatalogue } from '../i18n/catalogue';
import { emit, handlers, resetBridge, sent } from '../native/testBridge';

// The board actions of the build panel and the serial features together,
// as the studio starts them: the serial side registers the port, the
// closing and reopening of its session and the probe that refuses value
// writes. A stand-in bridge answers the native commands.

const { useUploadStore } = await import('../build/buildStore');
const { useLiveMonitorStore, resetLiveMonitorModule } = await import('./liveMonitorStore');
const { useSerialMonitorStore, resetSerialMonitorModule } = await import('./serialMonitorStore');
const { useSerialPortsStore } = await import('./serialPortsStore');
const { installSerialFeatures } = await import('./register');
const { writeMemoryValue } = await import('./writeMemory');
const { serialBusy } = await import('./busy');
const { useProjectStore } = await import('../project/projectStore');
const { useConfirmStore } = await import('../services/confirmStore');
const { useToastStore } = await import('../services/toastStore');
const { useMonitoringChangeStore } = await import('../project/monitoringChangeStore');
const { toggleLiveMonitoring } = await import('./liveMonitoring');
const { installBuildPanel } = await import('../build/install');

const PORT = '/dev/ttyACM0';
const OK = { success: true, log: 'done\n', files: {}, error: null, sram_overflow: null, cancelled: false, flashed: true };
const BOARD_COMMANDS: Record<string, string> = { upload_sketch: 'upload', reset_program: 'reset' };

/** The serial and board commands sent, in order: "open <baud>", "close", "upload", "reset". */
const trace = () => sent.flatMap(({ cmd, args }) => {
  if (cmd === 'serial_open') return [`open ${args.baud}`];
  if (cmd === 'serial_close') return ['close'];
  return BOARD_COMMANDS[cmd] ? [BOARD_COMMANDS[cmd]] : [];
});
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.kind}: ${t.message}`);

/** Lets the stores run, agreeing to any confirmation, until `done` holds. */
async function until(done: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 200; i++) {
    if (done()) return;
    useConfirmStore.getState().resolveActive(true);
    await new Promise((r) => setTimeout(r, 0));
  }
  throw new Error(`never happened: ${what}`);
}

function deferred() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const frame = () => emit('ladder:monitoring', {
  port: PORT, frame: { seq: 1, snapshot: { p: [true], m: [], c: [], t: [], d: [], r: [], board_millis: 5, c_done: [], t_done: [] } },
});

let uninstall: () => void = () => {};
const uninstallBuild = installBuildPanel();

beforeAll(() => {
  initCatalogue('en');
});

beforeEach(() => {
  uninstall();
  resetSerialMonitorModule();
  resetLiveMonitorModule();
  resetBridge({
    serial_open: () => null, serial_close: () => null, validate_ladder: () => [],
    list_boards: () => [{ id: 'plc2560', display_name: 'VELKA PLC 2560' }],
    get_unsigned_word_addresses: () => [],
    serial_write_memory: () => ({ kind: 'confirmed' }),
  });
  serialBusy.release();
  useProjectStore.getState().newProject({ boardId: 'plc2560' });
  const p = useProjectStore.getState().vk2.project;
  useProjectStore.setState({ vk2: { project: { ...p, monitoring: { enabled: true, period_ms: 50 } } } });
  useSerialMonitorStore.setState({ state: 'idle', port: null, baud: 9600, wasConnectedBeforeUpload: false });
  useLiveMonitorStore.setState({ enabled: false, byAddress: new Map(), lastFrameAt: 0, boardMillis: 0, latest: null });
  useSerialPortsStore.setState({ selectedPort: PORT });
  useUploadStore.getState().resetForNewActivity();
  useMonitoringChangeStore.getState().clear();
  useToastStore.setState({ toasts: [] });
  uninstall = installSerialFeatures();
});

afterEach(() => {
  vi.useRealTimers();
});

type Open = 'monitoring' | 'monitor' | 'nothing';

async function open(what: Open): Promise<void> {
  if (what === 'monitoring') await useLiveMonitorStore.getState().enable();
  if (what === 'monitor') await useSerialMonitorStore.getState().connect(PORT, 9600);
  sent.length = 0;
}

const run = (action: 'upload' | 'reset') =>
  (action === 'upload' ? useUploadStore.getState().runUpload() : useUploadStore.getState().runResetProgram());

const OFF_AFTER_RESET = 'info: Monitoring was turned off: after the program reset, the board no longer has a monitoring function. '
  + 'Turning monitoring on again will first ask you to upload.';

describe('board actions with the serial features', () => {
  it.each<[string, Open, 'upload' | 'reset', 'ok' | 'rejected', string[], boolean, string, string[]]>([
    ['an upload with monitoring on', 'monitoring', 'upload', 'ok', ['close', 'upload', 'open 115200'], true, 'connected', []],
    ['a failed upload with monitoring on', 'monitoring', 'upload', 'rejected', ['close', 'upload', 'open 115200'], true, 'connected', []],
    ['an upload with the monitor connected', 'monitor', 'upload', 'ok', ['close', 'upload', 'open 9600'], false, 'connected', []],
    ['an upload with nothing open', 'nothing', 'upload', 'ok', ['upload'], false, 'idle', []],
    ['a program reset with monitoring on', 'monitoring', 'reset', 'ok', ['close', 'reset'], false, 'idle', [OFF_AFTER_RESET]],
    ['a program reset with the monitor connected', 'monitor', 'reset', 'ok', ['close', 'reset', 'open 9600'], false, 'connected', []],
  ])('%s: the session closes before, the right one reopens after, a write meanwhile is refused',
    async (_name, before, action, answer, expected, liveAfter, monitorAfter, expectedToasts) => {
      await open(before);
      const command = deferred();
      handlers.upload_sketch = () => command.promise;
      handlers.reset_program = () => command.promise;
      const running = run(action);
      await until(() => trace().includes(action), `the ${action} command`);
      expect(trace()).toEqual(expected.slice(0, expected.indexOf(action) + 1));
      expect(sent.find((s) => BOARD_COMMANDS[s.cmd])!.args.port).toBe(PORT);

      await expect(writeMemoryValue('M0', '1')).rejects.toThrow('Values cannot be written while uploading.');
      expect(sent.some((s) => s.cmd === 'serial_write_memory')).toBe(false);

      if (answer === 'ok') command.resolve(OK);
      else command.reject('avrdude: not in sync');
      await running;
      expect(trace()).toEqual(expected);
      expect(useLiveMonitorStore.getState().enabled).toBe(liveAfter);
      expect(useSerialMonitorStore.getState().state).toBe(monitorAfter);
      frame();
      expect(useLiveMonitorStore.getState().byAddress.has('P0')).toBe(liveAfter);
      expect(toasts()).toEqual(expectedToasts);
    });

  it('a write refused during an upload goes through on the monitoring session once it has ended', async () => {
    await open('monitoring');
    const command = deferred();
    handlers.upload_sketch = () => command.promise;
    const running = run('upload');
    await until(() => trace().includes('upload'), 'the upload command');
    await expect(writeMemoryValue('D0', '5')).rejects.toThrow('Values cannot be written while uploading.');
    command.resolve(OK);
    await running;
    expect(await writeMemoryValue('D0', '5')).toEqual({ kind: 'confirmed' });
    const write = sent.filter((s) => s.cmd === 'serial_write_memory');
    expect(write).toHaveLength(1);
    expect(write[0].args).toMatchObject({ address: 'D0', value: '5', channelLabel: 'Serial' });
    expect(write[0].args).not.toHaveProperty('fallbackPort');
  });

  it('a monitor waiting to reconnect does not reopen the port during the upload, and reconnects after it', async () => {
    vi.useFakeTimers();
    await open('monitor');
    handlers.serial_open = () => { throw 'gone'; };
    emit('serial:error', { port: PORT, message: 'unplugged' });
    await vi.advanceTimersByTimeAsync(0);
    expect(useSerialMonitorStore.getState().state).toBe('reconnecting');
    handlers.serial_open = () => null;
    sent.length = 0;
    const command = deferred();
    handlers.upload_sketch = () => command.promise;
    const running = run('upload');
    for (let i = 0; i < 50 && !trace().includes('upload'); i++) {
      useConfirmStore.getState().resolveActive(true);
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(trace()).toEqual(['close', 'upload']);
    // The whole reconnect schedule passes while the board is written.
    await vi.advanceTimersByTimeAsync(20000);
    expect(trace()).toEqual(['close', 'upload']);
    command.resolve(OK);
    await running;
    expect(trace()).toEqual(['close', 'upload', 'open 9600']);
    expect(useSerialMonitorStore.getState().state).toBe('connected');
  });

  it('uninstalled, the board actions fall back to their stand-in and writes are no longer probed', async () => {
    uninstall();
    uninstall = () => {};
    useUploadStore.setState({ state: 'running' });
    await useLiveMonitorStore.getState().enable();
    expect(await writeMemoryValue('M0', '1')).toEqual({ kind: 'confirmed' });
  });
});

describe('turning monitoring on when the board may not carry the current set-up', () => {
  const notice = () => useConfirmStore.getState().active?.options;
  afterAll(() => uninstallBuild());

  // Why the board may lack monitoring, the user's answer and the upload's
  // outcome: which notice shows, what runs and whether monitoring ends up on.
  it.each<[string, 'port' | 'reset' | 'incomplete', 'cancel' | 'ok' | 'rejected', string, string[], boolean]>([
    ['a changed channel, declined', 'port', 'cancel', 'Monitoring Channel Changed', [], false],
    ['a changed channel, uploaded', 'port', 'ok', 'Monitoring Channel Changed', ['upload', 'open 115200'], true],
    ['a program reset, uploaded', 'reset', 'ok', 'Program Was Reset', ['upload', 'open 115200'], true],
    ['a program reset, the upload fails', 'reset', 'rejected', 'Program Was Reset', ['upload'], false],
    ['a write that did not finish, uploaded', 'incomplete', 'ok', 'Program Not Complete', ['upload', 'open 115200'], true],
  ])('%s', async (_name, reason, answer, title, expected, liveAfter) => {
    if (reason === 'port') {
      useProjectStore.getState().setMonitoringPort('serial2');
    } else if (reason === 'incomplete') {
      useMonitoringChangeStore.getState().markIncomplete();
    } else {
      handlers.reset_program = () => OK;
      const reset = useUploadStore.getState().runResetProgram();
      await until(() => trace().includes('reset'), 'the reset');
      await reset;
    }
    expect(useMonitoringChangeStore.getState()).toMatchObject({ changedSinceUpload: true, reason });
    sent.length = 0;
    handlers.upload_sketch = () => (answer === 'rejected' ? Promise.reject('avrdude: not in sync') : OK);

    const toggling = toggleLiveMonitoring();
    await until(() => notice() !== undefined || useConfirmStore.getState().active !== null, 'the notice');
    expect(notice()).toMatchObject({ title, confirmLabel: 'Upload', cancelLabel: 'Cancel', kind: 'warning' });
    expect(notice()!.body).toMatch({
      port: /^The monitoring channel change/, reset: /^The board was reset to an empty program/,
      incomplete: /^The last write to the board did not finish/,
    }[reason]);
    // A second press while the notice is open asks nothing more.
    await toggleLiveMonitoring();
    useConfirmStore.getState().resolveActive(answer !== 'cancel');
    if (answer !== 'cancel') await until(() => trace().includes('upload'), 'the upload');
    await toggling;
    expect(trace()).toEqual(expected);
    expect(useLiveMonitorStore.getState().enabled).toBe(liveAfter);
    expect(useMonitoringChangeStore.getState().changedSinceUpload).toBe(!liveAfter);
  });
});

import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initCatalogue } from '../i18n/catalogue';
import { emit, handlers, resetBridge, sent } from '../native/testBridge';

// The stores talk to the native side through window.__velka (the shared
// stand-in); a map of its own stands in for the page's local storage.
const storage = new Map<string, string>();
(window as unknown as { localStorage: unknown }).localStorage = {
  getItem: (k: string) => storage.get(k) ?? null,
  setItem: (k: string, v: string) => { storage.set(k, v); },
  removeItem: (k: string) => { storage.delete(k); },
};

const { useBuildStore, useUploadStore } = await import('./buildStore');
const { useProblemsStore } = await import('./problemsStore');
const { useProjectStore } = await import('../project/projectStore');
const { useToastStore } = await import('../services/toastStore');
const { useConfirmStore } = await import('../services/confirmStore');
const { useMonitoringChangeStore } = await import('../project/monitoringChangeStore');
const { registerBoardLink } = await import('./boardLink');
const { hasIncludeBlock, INCLUDE_BLOCK } = await import('../project/rules');

beforeAll(() => { initCatalogue('en'); });

/** A command answer the test releases when it likes. */
function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}
const settle = () => new Promise((r) => setTimeout(r, 0));
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.kind}: ${t.message}`);
const OK_BUILD = { success: true, log: 'compiled\n', files: { 'ladder.il': 'LD P0\n' }, error: null, sram_overflow: null };
const OK_UPLOAD = { success: true, log: 'uploaded\n', files: {}, error: null, sram_overflow: null, cancelled: false, flashed: true };
const LADDER_ERROR = [{ severity: 'error', message: 'empty node', ladder_index: 0, row: 2, col: 1, kind: 'empty-node' }];

beforeEach(() => {
  storage.clear();
  resetBridge({ validate_ladder: () => [], list_boards: () => [{ id: 'plc2560', display_name: 'VELKA PLC 2560' }], cancel_upload: () => null });
  useProjectStore.getState().newProject({ boardId: 'plc2560' });
  useBuildStore.getState().resetForNewActivity();
  useUploadStore.getState().resetForNewActivity();
  useProblemsStore.getState().clear();
  useToastStore.setState({ toasts: [] });
  useMonitoringChangeStore.getState().clear();
});

describe('build', () => {
  it('runs build_sketch with the project and its options, then publishes the validation', async () => {
    storage.set('velka:serialPort', '/dev/ttyUSB0');
    handlers.build_sketch = () => OK_BUILD;
    handlers.validate_ladder = () => LADDER_ERROR;
    const run = useBuildStore.getState().runBuild();
    expect(useBuildStore.getState()).toMatchObject({ state: 'running', log: 'Building…', files: {} });
    await run;
    expect(useBuildStore.getState()).toMatchObject({ state: 'success', log: 'compiled\n', files: { 'ladder.il': 'LD P0\n' }, error: null });
    const build = sent.find((s) => s.cmd === 'build_sketch')!;
    expect(build.args).toMatchObject({ boardId: 'plc2560', checkDuplicateCoils: true, ladderEnabled: true });
    expect(build.args).not.toHaveProperty('boardsDir');
    expect(sent.find((s) => s.cmd === 'validate_ladder')!.args).toMatchObject({ boardId: 'plc2560', language: 'en' });
    expect([...useProblemsStore.getState().published!.keys()]).toEqual(['ladder://0']);
    // The build never touches the serial link.
    expect(sent.some((s) => s.cmd.startsWith('serial_'))).toBe(false);
  });

  it('adds the include block to the first ino tab before it builds', async () => {
    handlers.build_sketch = () => OK_BUILD;
    const store = useProjectStore.getState();
    store.setCodeContent(0, 'void setup() {}\nvoid loop() {}\n');
    await useBuildStore.getState().runBuild();
    const code = (sent.find((s) => s.cmd === 'build_sketch')!.args.project as { code: { content: string }[] }).code;
    expect(hasIncludeBlock(code[0].content)).toBe(true);
  });

  it('sends every tab that holds the include block as the user wrote it', async () => {
    handlers.build_sketch = () => OK_BUILD;
    const tab = 'void setup() {}\nvoid loop() {}\n';
    for (const given of [
      '#include <ArduinoJson.h>\n' + INCLUDE_BLOCK + tab,
      INCLUDE_BLOCK + '#include <ArduinoJson.h>\n' + tab,
      '#define ARDUINOJSON_USE_LONG_LONG 1\n#include <ArduinoJson.h>\n' + INCLUDE_BLOCK + tab,
      '\ufeff/* (c) */\n' + INCLUDE_BLOCK + tab,
    ]) {
      useProjectStore.getState().setCodeContent(0, given);
      const before = useProjectStore.getState().vk2;
      await useBuildStore.getState().runBuild();
      const builds = sent.filter((s) => s.cmd === 'build_sketch');
      const code = (builds[builds.length - 1].args.project as { code: { content: string }[] }).code;
      expect(code[0].content).toBe(given);
      expect(useProjectStore.getState().vk2).toBe(before);
    }
  });

  it.each([
    ['a failed build', () => ({ ...OK_BUILD, success: false, log: 'full log\n', files: {}, error: 'SRAM over', sram_overflow: 'SRAM over' }),
      { state: 'failed', log: 'full log\n', error: 'SRAM over' }, 1],
    ['a rejected command', () => { throw 'build task join failed'; },
      { state: 'failed', log: 'error: build task join failed\n', error: 'build task join failed', files: {} }, 0],
  ])('%s ends failed', async (_name, answer, expected, sramItems) => {
    useProblemsStore.getState().setSramProblem('old');
    handlers.build_sketch = answer;
    await useBuildStore.getState().runBuild();
    expect(useBuildStore.getState()).toMatchObject(expected);
    expect(useProblemsStore.getState().published!.get('build://sram')?.items.length ?? 0).toBe(sramItems);
  });

  it('a program larger than the flash is one error at Build until a build that fits', async () => {
    const text = 'Not enough program memory (flash): the program takes 253954 B / board flash 253952 B (2 B over).';
    handlers.build_sketch = () => ({ ...OK_BUILD, success: false, error: text, flash_overflow: text });
    await useBuildStore.getState().runBuild();
    expect(useProblemsStore.getState().published!.get('build://flash')?.items.map((i) => [i.severity, i.message]))
      .toEqual([['error', text]]);
    expect(useProblemsStore.getState().published!.has('build://sram')).toBe(false);
    handlers.build_sketch = () => OK_BUILD;
    await useBuildStore.getState().runBuild();
    expect(useProblemsStore.getState().published!.has('build://flash')).toBe(false);
  });

  it('the build\'s warnings on the code tabs reach the Problems tab until the next build', async () => {
    const text = 'library header PCF8574.h defines the memory name P7 as its own';
    handlers.build_sketch = () => ({ ...OK_BUILD, warnings: [text, 7] });
    await useBuildStore.getState().runBuild();
    expect(useProblemsStore.getState().published!.get('build://warnings')?.items.map((i) => [i.severity, i.message]))
      .toEqual([['warning', text]]);
    handlers.build_sketch = () => OK_BUILD;
    await useBuildStore.getState().runBuild();
    expect(useProblemsStore.getState().published!.has('build://warnings')).toBe(false);
  });

  it('a failed validation removes the ladder groups but not the build', async () => {
    handlers.validate_ladder = () => LADDER_ERROR;
    handlers.build_sketch = () => OK_BUILD;
    await useBuildStore.getState().runBuild();
    handlers.validate_ladder = () => { throw 'broken'; };
    await useBuildStore.getState().runBuild();
    expect(useBuildStore.getState().state).toBe('success');
    expect(useProblemsStore.getState().published!.size).toBe(0);
  });

  it('a second build while one runs is ignored', async () => {
    const answer = deferred();
    handlers.build_sketch = () => answer.promise;
    const first = useBuildStore.getState().runBuild();
    await useBuildStore.getState().runBuild();
    answer.resolve(OK_BUILD);
    await first;
    expect(sent.filter((s) => s.cmd === 'build_sketch')).toHaveLength(1);
  });
});

describe('board actions', () => {
  beforeEach(() => { storage.set('velka:serialPort', '/dev/ttyACM0'); });

  it.each([[null], [''], ['   ']])('without a port (%j) only the port toast shows', async (port) => {
    if (port === null) storage.delete('velka:serialPort');
    else storage.set('velka:serialPort', port);
    for (const run of [() => useUploadStore.getState().runUpload(), () => useUploadStore.getState().runResetProgram()]) {
      await run();
    }
    expect(toasts()).toEqual([
      'error: Select a port first (click the ▾ on the right of the status bar). You cannot upload without a port.',
      'error: Select a port first (click the ▾ on the right of the status bar). You cannot upload without a port.',
    ]);
    expect(useUploadStore.getState().state).toBe('idle');
    expect(sent.filter((s) => s.cmd !== 'list_boards')).toEqual([]);
  });

  it('an upload streams output and stages while it runs and ignores them afterwards', async () => {
    const answer = deferred();
    handlers.upload_sketch = () => answer.promise;
    handlers.validate_ladder = () => LADDER_ERROR;
    useBuildStore.setState({ state: 'success', log: 'old build' });
    const run = useUploadStore.getState().runUpload();
    await settle();
    expect(useBuildStore.getState()).toMatchObject({ state: 'idle', log: null });
    expect(useUploadStore.getState()).toMatchObject({
      state: 'running', activity: 'upload', stage: 'transpile', log: 'Starting upload (convert → compile → write to board)\n',
    });
    emit('upload:output', 'avrdude: wri');
    emit('upload:output', 'ting\n');
    emit('upload:stage', { stage: 'write', percent: 42.4, maxSecs: null });
    expect(useUploadStore.getState()).toMatchObject({ stage: 'write', percent: 42, stageMaxSecs: null });
    expect(useUploadStore.getState().log).toMatch(/avrdude: writing\n$/);
    emit('upload:stage', { stage: 'bogus', percent: 1 });
    expect(useUploadStore.getState().stage).toBe('write');
    // Problems publish only after the upload has answered.
    expect(useProblemsStore.getState().published).toBeNull();
    answer.resolve(OK_UPLOAD);
    await run;
    expect(useUploadStore.getState()).toMatchObject({ state: 'success', stage: 'done', percent: 100, log: 'uploaded\n' });
    expect([...useProblemsStore.getState().published!.keys()]).toEqual(['ladder://0']);
    emit('upload:output', 'late');
    emit('upload:stage', { stage: 'failed' });
    expect(useUploadStore.getState()).toMatchObject({ log: 'uploaded\n', stage: 'done' });
    expect(sent.find((s) => s.cmd === 'upload_sketch')!.args).toMatchObject({
      port: '/dev/ttyACM0', boardId: 'plc2560', checkDuplicateCoils: true, ladderEnabled: true, verifyAfterUpload: false,
    });
  });

  it('an upload_sketch that is not built ends failed with its text', async () => {
    useProblemsStore.getState().setSramProblem('old');
    await useUploadStore.getState().runUpload();
    expect(useUploadStore.getState()).toMatchObject({
      state: 'failed', stage: 'failed', percent: null, files: {},
      log: 'error: upload_sketch: not available in this build\n', error: 'upload_sketch: not available in this build',
    });
    expect(useProblemsStore.getState().published!.has('build://sram')).toBe(false);
  });

  it('Cancel asks cancel_upload once and the cancelled result ends in cancelled', async () => {
    const answer = deferred();
    handlers.upload_sketch = () => answer.promise;
    const run = useUploadStore.getState().runUpload();
    await settle();
    await useUploadStore.getState().cancelUpload();
    await useUploadStore.getState().cancelUpload();
    expect(useUploadStore.getState().cancelRequested).toBe(true);
    expect(sent.filter((s) => s.cmd === 'cancel_upload')).toHaveLength(1);
    answer.resolve({ ...OK_UPLOAD, success: false, cancelled: true, flashed: false, log: 'cancelled\n' });
    await run;
    expect(useUploadStore.getState()).toMatchObject({ state: 'cancelled', stage: 'cancelled', cancelRequested: false, percent: null });
  });

  it('a build while a board action runs is refused and the action keeps its controls, output and guard', async () => {
    const answer = deferred();
    handlers.upload_sketch = () => answer.promise;
    handlers.build_sketch = () => OK_BUILD;
    const run = useUploadStore.getState().runUpload();
    await settle();
    emit('upload:output', 'writing flash\n');
    emit('upload:stage', { stage: 'write', percent: 10, maxSecs: null });
    const before = useUploadStore.getState();
    await useBuildStore.getState().runBuild();
    expect(toasts()).toEqual(['error: Another task is running. Try again when it finishes.']);
    expect(sent.some((s) => s.cmd === 'build_sketch')).toBe(false);
    expect(useBuildStore.getState().state).toBe('idle');
    const after = useUploadStore.getState();
    expect([after.state, after.stage, after.percent, after.log]).toEqual([before.state, before.stage, before.percent, before.log]);
    // Still guarded: a second board action does not start beside the first.
    await useUploadStore.getState().runUpload();
    expect(sent.filter((s) => s.cmd === 'upload_sketch')).toHaveLength(1);
    answer.resolve(OK_UPLOAD);
    await run;
    expect(useUploadStore.getState().state).toBe('success');
    await useBuildStore.getState().runBuild();
    expect(useBuildStore.getState().state).toBe('success');
    expect(useUploadStore.getState().state).toBe('idle');
  });

  it.each([
    ['program reset', 'runResetProgram', 'Reset Program', { eraseEeprom: undefined }, 'prepare'],
    ['EEPROM reset', 'runResetEeprom', 'Reset EEPROM', { eraseEeprom: true }, 'prepare'],
  ] as const)('a %s asks first; declining sends nothing, confirming runs reset_program', async (_n, action, title, args, first) => {
    const answer = deferred();
    handlers.reset_program = () => answer.promise;
    const declined = useUploadStore.getState()[action]();
    await settle();
    expect(useConfirmStore.getState().active!.options).toMatchObject({ title, confirmLabel: 'Reset', defaultFocus: 'cancel' });
    // A second confirmation while the first is open is refused.
    await useUploadStore.getState()[action]();
    useConfirmStore.getState().resolveActive(false);
    await declined;
    expect(sent.some((s) => s.cmd === 'reset_program')).toBe(false);

    const confirmed = useUploadStore.getState()[action]();
    await settle();
    expect(useConfirmStore.getState().active!.options.body).toMatch(title === 'Reset Program' ? /\(VELKA PLC 2560, \/dev\/ttyACM0\)/ : /EEPROM/);
    useConfirmStore.getState().resolveActive(true);
    await settle();
    expect(useUploadStore.getState().stage).toBe(first);
    answer.resolve({ ...OK_UPLOAD, log: 'reset\n' });
    await confirmed;
    const reset = sent.find((s) => s.cmd === 'reset_program')!;
    expect(reset.args.eraseEeprom).toBe(args.eraseEeprom);
    expect(reset.args).toMatchObject({ port: '/dev/ttyACM0', verifyAfterUpload: false });
    expect(sent.some((s) => s.cmd === 'validate_ladder')).toBe(false);
    expect(useMonitoringChangeStore.getState()).toMatchObject({ changedSinceUpload: true, reason: 'reset' });
    expect(useProblemsStore.getState().published).toBeNull();
  });

  it.each([
    ['a reset that flashed', 'runResetProgram', true, ['disable'], ['info: Monitoring was turned off: after the program reset, the board no longer has a monitoring function. Turning monitoring on again will first ask you to upload.']],
    ['an upload', 'runUpload', true, ['disable', 'enable'], []],
    ['an upload without live monitoring', 'runUpload', false, ['disconnect', 'reconnect'], []],
  ] as const)('%s closes the serial link before and reopens it as it should', async (_n, action, liveOn, calls, expectedToasts) => {
    const seen: string[] = [];
    const undo = registerBoardLink({
      liveMonitoringOn: () => liveOn,
      disableLiveMonitoring: async () => { seen.push('disable'); },
      enableLiveMonitoring: async () => { seen.push('enable'); },
      disconnectSerialMonitor: async () => { seen.push('disconnect'); },
      reconnectSerialMonitor: async () => { seen.push('reconnect'); },
    });
    handlers.reset_program = () => { seen.push('command'); return OK_UPLOAD; };
    handlers.upload_sketch = () => { seen.push('command'); return OK_UPLOAD; };
    const run = useUploadStore.getState()[action]();
    await settle();
    useConfirmStore.getState().resolveActive(true);
    await run;
    undo();
    expect(seen).toEqual([calls[0], 'command', ...calls.slice(1)]);
    expect(toasts()).toEqual(expectedToasts);
  });

  // What the board holds after each action decides the question monitoring
  // asks: a reset program, an incomplete program, or the project's.
  it('the monitoring question follows what the board holds', async () => {
    storage.set('velka:serialPort', '/dev/ttyACM0');
    const FAILED = { ...OK_UPLOAD, success: false, flashed: false, error: 'failed' };
    const steps: [string, 'runUpload' | 'runResetProgram' | 'runResetEeprom', unknown, boolean, object][] = [
      ['an EEPROM reset whose wait lost the board, the erase program written', 'runResetEeprom',
        { ...FAILED, flashed: true }, true, { changedSinceUpload: true, reason: 'reset' }],
      ['an upload that failed before it wrote', 'runUpload', FAILED, false, { changedSinceUpload: true, reason: 'reset' }],
      ['an upload that failed while it wrote', 'runUpload', FAILED, true, { changedSinceUpload: true, reason: 'incomplete' }],
      ['an upload', 'runUpload', OK_UPLOAD, true, { changedSinceUpload: false }],
      ['an EEPROM reset that lost the board while it wrote', 'runResetEeprom', FAILED, true,
        { changedSinceUpload: true, reason: 'incomplete' }],
      ['a program reset', 'runResetProgram', OK_UPLOAD, true, { changedSinceUpload: true, reason: 'reset' }],
    ];
    for (const [what, action, answer, writes, expected] of steps) {
      const reply = deferred();
      handlers.upload_sketch = () => reply.promise;
      handlers.reset_program = () => reply.promise;
      const run = useUploadStore.getState()[action]();
      await settle();
      if (useConfirmStore.getState().active) useConfirmStore.getState().resolveActive(true);
      await settle();
      if (writes) emit('upload:stage', { stage: 'write', percent: 40, maxSecs: null });
      reply.resolve(answer);
      await run;
      expect(useMonitoringChangeStore.getState(), what).toMatchObject(expected);
    }
  });

  it('declining the monitoring-port conflict stops the upload', async () => {
    const p = useProjectStore.getState().vk2.project;
    useProjectStore.setState({
      vk2: { project: { ...p, monitoring: { enabled: true, port: 'serial1' }, comm: { serial1: { protocol: 'modbus_rtu_slave' } } } },
    });
    const run = useUploadStore.getState().runUpload();
    await settle();
    expect(useConfirmStore.getState().active!.options).toMatchObject({ title: 'Serial1 already in use', confirmLabel: 'Upload' });
    expect(useConfirmStore.getState().active!.options.body).toMatch(/\(protocol: Modbus RTU Slave\)/);
    useConfirmStore.getState().resolveActive(false);
    await run;
    expect(useUploadStore.getState().state).toBe('idle');
    expect(sent.some((s) => s.cmd === 'upload_sketch')).toBe(false);
  });
});

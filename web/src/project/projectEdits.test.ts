import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
// The shared stand-in for the native side, with no command answered.
import '../native/testBridge';
import { initCatalogue } from '../i18n/catalogue';
import { newProject } from './rules';
import { parseAddress } from './address';
import { setArduinoGlobalsSource, type ArduinoGlobal, type ArduinoGlobalsReport } from './arduinoVars';
import type { CellKind, Ladder, LadderCell, ModuleCounts, Project } from './types';

const { useProjectStore, isDirty, onProjectSwitch, onLadderHistoryReset } = await import('./projectStore');
const { useMonitoringChangeStore } = await import('./monitoringChangeStore');

const store = () => useProjectStore.getState();
const project = () => store().vk2.project;

function load(p: Project): void {
  store().newProject();
  useProjectStore.setState({ vk2: { project: p }, savedVk2: { project: p } });
}

function withLadders(ladders: Ladder[], extra: Partial<Project> = {}): Project {
  return { ...newProject(), ladders, ...extra };
}

const cell = (row: number, col: number, type: CellKind, more: Partial<LadderCell> = {}): LadderCell => ({ row, col, type, ...more });

beforeAll(() => {
  initCatalogue('en');
});

beforeEach(() => {
  setArduinoGlobalsSource({ report: () => null, isFresh: () => false });
  useMonitoringChangeStore.getState().clear();
});

describe('cell edits', () => {
  const base = () => [cell(1, 0, 'ContactA', { code: 'P0' }), cell(1, 1, 'LineH', { link_to_below: true }), cell(2, 3, 'OutCoil', { code: 'P1' })];

  // Each row: the edit, the cells after it (null: the store is left untouched).
  const cases: [string, () => void, LadderCell[] | null][] = [
    ['a patch on a new position creates the record, sorted', () => store().setLadderCell(0, { row: 1, col: 5 }, { type: 'ContactB' }),
      [...base().slice(0, 2), cell(1, 5, 'ContactB'), base()[2]]],
    ['a patch with nothing in it creates no empty record', () => store().setLadderCell(0, { row: 3, col: 0 }, {}), null],
    ['a patch replaces only the fields it gives', () => store().setLadderCell(0, { row: 1, col: 0 }, { type: 'ContactB' }),
      [cell(1, 0, 'ContactB', { code: 'P0' }), ...base().slice(1)]],
    ['an equal patch changes nothing', () => store().setLadderCell(0, { row: 1, col: 0 }, { type: 'ContactA', code: 'P0' }), null],
    ['a link on a box is refused', () => store().setLadderCell(0, { row: 4, col: 0 }, { type: 'Func', link_to_below: true }), null],
    ['resolving sets code and pending, keeping kind and link',
      () => store().setLadderCellResolved(0, { row: 1, col: 1 }, { code: 'M3', pending: 'motor' }),
      [base()[0], cell(1, 1, 'LineH', { link_to_below: true, code: 'M3', pending: 'motor' }), base()[2]]],
    ['resolving without pending removes it',
      () => { store().setLadderCell(0, { row: 1, col: 0 }, { pending: 'x' }); store().setLadderCellResolved(0, { row: 1, col: 0 }, { code: 'P0' }); },
      base()],
    ['resolving an empty position to nothing creates nothing', () => store().setLadderCellResolved(0, { row: 5, col: 5 }, { code: '' }), null],
    ['clearing leaves a bare None record', () => store().clearLadderCell(0, { row: 2, col: 3 }), [...base().slice(0, 2), cell(2, 3, 'None')]],
    ['clearing an empty position changes nothing', () => store().clearLadderCell(0, { row: 6, col: 0 }), null],
    ['removing deletes the record', () => store().removeLadderCell(0, { row: 1, col: 1 }), [base()[0], base()[2]]],
    ['many patches at once, then sorted',
      () => store().setLadderCells(0, [{ coords: { row: 2, col: 0 }, patch: { type: 'LineH' } }, { coords: { row: 1, col: 2 }, patch: { type: 'LineH' } }]),
      [...base().slice(0, 2), cell(1, 2, 'LineH'), cell(2, 0, 'LineH'), base()[2]]],
    ['many resolutions that change nothing write nothing',
      () => store().setLadderCellsResolved(0, [{ coords: { row: 1, col: 0 }, resolved: { code: 'P0' } }]), null],
    ['clearing many skips the empty ones',
      () => store().clearLadderCells(0, [{ row: 1, col: 0 }, { row: 7, col: 7 }]), [cell(1, 0, 'None'), ...base().slice(1)]],
    ['whole records replace what was at their positions',
      () => store().putLadderCells(0, [cell(2, 3, 'SetCoil', { code: 'M0' }), cell(1, 4, 'LineH')]),
      [...base().slice(0, 2), cell(1, 4, 'LineH'), cell(2, 3, 'SetCoil', { code: 'M0' })]],
    ['a new grid is stored sorted with one record per position',
      () => store().replaceLadderGrid(0, [cell(2, 0, 'LineH'), cell(1, 0, 'ContactA'), cell(2, 0, 'OutCoil')]),
      [cell(1, 0, 'ContactA'), cell(2, 0, 'OutCoil')]],
    ['an unknown ladder index does nothing', () => store().setLadderCell(5, { row: 1, col: 0 }, { type: 'LineH' }), null],
  ];

  it.each(cases)('%s', (_name, edit, expected) => {
    load(withLadders([{ name: 'pump', cells: base() }, { name: 'other', cells: [] }]));
    const before = store().vk2;
    edit();
    if (expected === null) {
      expect(store().vk2).toBe(before);
      return;
    }
    expect(project().ladders[0].cells).toEqual(expected);
    expect(project().ladders[1]).toBe(before.project.ladders[1]);
    expect(before.project.ladders[0].cells).toEqual(base());
    expect(isDirty(store())).toBe(true);
  });
});

const v = (name: string, cls: ArduinoGlobal['class'], isConst = false): ArduinoGlobal =>
  ({ name, ctype: cls, class: cls, isConst, tab: 'main', line: 1 });
const report = (...vars: ArduinoGlobal[]): ArduinoGlobalsReport => ({ vars, skipped: [], functionNames: [], symbolConflicts: [] });
const GLOBALS = report(v('ready', 'bit'), v('speed', 'word'), v('level', 'float'), v('limit', 'bit', true), v('big', 'unsupported'));

describe('pending Arduino variables', () => {
  // Each row: kind, pending text, code it ends with (undefined: still pending).
  it.each([
    ['ContactA', 'ready', 'ready'],
    ['ContactA', '  ready ', 'ready'],
    ['OutCoil', 'ready', 'ready'],
    ['ContactB', 'speed.3', 'speed.3'],
    ['ContactA', 'speed', undefined],
    ['ContactA', 'speed.16', undefined],
    ['ContactA', 'ready.0', undefined],
    ['ContactA', 'level.1', undefined],
    ['OutCoil', 'limit', undefined],
    ['ContactA', 'limit', 'limit'],
    ['ContactA', 'big', undefined],
    ['ContactA', 'Ready', undefined],
    ['LineH', 'ready', undefined],
    ['Func', 'ready', undefined],
    ['ContactA', 'motor', undefined],
    ['ContactA', 'nothing', undefined],
  ] as [CellKind, string, string | undefined][])('%s waiting for "%s" ends with code %s', (type, pending, code) => {
    load(withLadders([{ name: 'a', cells: [cell(1, 0, type, { code: '', pending })] }],
      { symbols: [{ address: 'M0', name: 'MOTOR' }] }));
    const before = store().vk2;
    store().resolvePendingArduinoVars({ ...GLOBALS, vars: [...GLOBALS.vars, v('motor', 'bit')] });
    if (code === undefined) {
      expect(store().vk2).toBe(before);
    } else {
      expect(project().ladders[0].cells).toEqual([cell(1, 0, type, { code })]);
    }
  });

  it('leaves cells that already have a code, and rebuilds only the ladders that change', () => {
    const untouched = { name: 'b', cells: [cell(1, 0, 'ContactA', { code: 'P0', pending: 'ready' })] };
    load(withLadders([{ name: 'a', cells: [cell(1, 0, 'ContactA', { code: '', pending: 'ready' })] }, untouched]));
    store().resolvePendingArduinoVars(GLOBALS);
    expect(project().ladders[0].cells[0]).toEqual(cell(1, 0, 'ContactA', { code: 'ready' }));
    expect(project().ladders[1]).toBe(untouched);
  });

  it('a report without variables changes nothing', () => {
    load(withLadders([{ name: 'a', cells: [cell(1, 0, 'ContactA', { code: '', pending: 'ready' })] }]));
    const before = store().vk2;
    store().resolvePendingArduinoVars(report());
    expect(store().vk2).toBe(before);
  });

  it.each([
    [true, { code: 'ready' }],
    [false, { code: '', pending: 'ready' }],
  ])('an undo snapshot restored while the scan is current=%s', (fresh, expected) => {
    load(withLadders([{ name: 'a', cells: [] }]));
    setArduinoGlobalsSource({ report: () => GLOBALS, isFresh: () => fresh });
    store().restoreLaddersSnapshot([{ name: 'a', cells: [cell(1, 0, 'ContactA', { code: '', pending: 'ready' })] }]);
    expect(project().ladders[0].cells).toEqual([cell(1, 0, 'ContactA', expected)]);
  });

  it('restoring the very list in place changes nothing', () => {
    load(withLadders([{ name: 'a', cells: [] }]));
    const before = store().vk2;
    store().restoreLaddersSnapshot(before.project.ladders);
    expect(store().vk2).toBe(before);
  });
});

describe('renaming a symbol', () => {
  const ladders = (): Ladder[] => [{
    name: 'a',
    cells: [
      cell(1, 0, 'ContactA', { code: 'M0', pending: 'motor' }),
      cell(1, 5, 'Func', { code: 'MOV Motor D0' }),
      cell(2, 5, 'Func', { code: 'ADD motors motor2 10motor D1' }),
      cell(3, 5, 'Func', { code: 'MOTOR motor D2' }),
    ],
  }];

  it('with a scan, box operands that spell the old name take the address', () => {
    setArduinoGlobalsSource({ report: () => report(v('speed', 'word')), isFresh: () => false });
    load(withLadders(ladders(), { symbols: [{ address: 'M0', name: 'motor' }] }));
    store().renameSymbol('M0', 'pump');
    const cells = project().ladders[0].cells;
    expect(cells[0]).toEqual(cell(1, 0, 'ContactA', { code: 'M0', pending: 'pump' }));
    expect(cells[1].code).toBe('MOV M0 D0');
    expect(cells[2].code).toBe('ADD motors motor2 10motor D1');
    expect(cells[3].code).toBe('MOTOR M0 D2');
  });

  it('a box operand that names an Arduino variable stays', () => {
    setArduinoGlobalsSource({ report: () => report(v('Motor', 'word')), isFresh: () => true });
    load(withLadders(ladders(), { symbols: [{ address: 'M0', name: 'motor' }] }));
    store().renameSymbol('M0', 'pump');
    expect(project().ladders[0].cells[1].code).toBe('MOV Motor D0');
    expect(project().ladders[0].cells[3].code).toBe('MOTOR M0 D2');
  });

  it('without a scan, box texts are left alone', () => {
    load(withLadders(ladders(), { symbols: [{ address: 'M0', name: 'motor' }] }));
    store().renameSymbol('M0', 'pump');
    expect(project().ladders[0].cells.slice(1)).toEqual(ladders()[0].cells.slice(1));
    expect(project().ladders[0].cells[0].pending).toBe('pump');
  });
});

describe('board change with module memory', () => {
  const ov = (pin: string, name = pin) => ({ pin, name });

  // Each row: the project's board, modules and memory before; the new board and modules;
  // the modules and memory after.
  const cases: [string, string, ModuleCounts | undefined, Record<string, ModuleCounts> | undefined,
    string, ModuleCounts | undefined, ModuleCounts | undefined, Record<string, ModuleCounts> | undefined][] = [
    ['a board with modules is remembered when leaving it',
      'a', { x: 2 }, undefined, 'b', undefined, undefined, { a: { x: 2 } }],
    ['the new board remembers its new modules',
      'a', undefined, undefined, 'b', { y: 1 }, { y: 1 }, { b: { y: 1 } }],
    ['an entry with all counts zero and no overrides is removed',
      'a', undefined, { b: { x: 1 } }, 'b', { x: 0 }, { x: 0 }, undefined],
    ['remembered overrides of pins outside the new modules are kept',
      'a', undefined, { b: { x: 3, pin_overrides: [ov('X1.0'), ov('X3.1'), ov('D5')] } }, 'b', { x: 2 },
      { x: 2 }, { b: { x: 2, pin_overrides: [ov('X3.1'), ov('D5')] } }],
    ['an override given with the modules replaces the remembered one for its pin',
      'a', undefined, { b: { pin_overrides: [ov('D5', 'old')] } }, 'b', { k: 1, pin_overrides: [ov('D5', 'new')] },
      { k: 1, pin_overrides: [ov('D5', 'new')] }, { b: { k: 1, pin_overrides: [ov('D5', 'new')] } }],
    ['the same board with other modules updates its memory',
      'a', { x: 1 }, { a: { x: 1 } }, 'a', { x: 1, f: 2 }, { x: 1, f: 2 }, { a: { x: 1, f: 2 } }],
  ];

  it.each(cases)('%s', (_name, board, modules, memory, newBoard, newModules, expModules, expMemory) => {
    load({ ...newProject({ boardId: board }), ...(modules ? { modules } : {}), ...(memory ? { modules_memory: memory } : {}) });
    store().setBoardTarget(newBoard, newModules);
    const p = project();
    expect(p.board.target).toBe(newBoard);
    expect(p.modules).toEqual(expModules);
    expect(p.modules_memory).toEqual(expMemory);
    expect('modules' in p).toBe(expModules !== undefined);
    expect('modules_memory' in p).toBe(expMemory !== undefined);
  });

  it('nothing is written when board, modules, memory and buffers are unchanged', () => {
    load({ ...newProject({ boardId: 'a', modules: { x: 1 }, serialBuffers: { serial1: 128 } }), modules_memory: { a: { x: 1 } } });
    const before = store().vk2;
    store().setBoardTarget('a', { x: 1 }, { serial1: 128 });
    expect(store().vk2).toBe(before);
  });

  it('serial buffers are replaced, and removed when none are given', () => {
    load(newProject({ boardId: 'a', serialBuffers: { serial1: 128 } }));
    store().setBoardTarget('a', undefined, { serial2: 256 });
    expect(project().serial_buffers).toEqual({ serial2: 256 });
    store().setBoardTarget('a');
    expect('serial_buffers' in project()).toBe(false);
  });

  it('going away and back finds the modules again', () => {
    load(newProject({ boardId: 'a', modules: { x: 2, y: 1 } }));
    store().setBoardTarget('b');
    expect(project().modules_memory).toEqual({ a: { x: 2, y: 1 } });
    store().setBoardTarget('a', project().modules_memory?.a);
    expect(project().modules).toEqual({ x: 2, y: 1 });
    expect(project().board.target).toBe('a');
  });
});

describe('changed-since-upload mark', () => {
  it.each([
    ['turning monitoring on', null, 'serial', true],
    ['another port', 'serial', 'serial1', true],
    ['turning it off', 'serial', null, true],
    ['the same port', 'serial1', 'serial1', false],
    ['off while off', null, null, false],
  ] as [string, string | null, string | null, boolean][])('%s marks the board program: %s', (_n, from, to, marked) => {
    load({ ...newProject(), monitoring: from === null ? { enabled: false, period_ms: 50 } : { enabled: true, port: from, period_ms: 50 } });
    store().setMonitoringPort(to);
    expect(useMonitoringChangeStore.getState().changedSinceUpload).toBe(marked);
    expect(project().monitoring.period_ms).toBe(50);
  });

  it('a program reset replaces the port reason, and another project clears the mark', () => {
    load(newProject());
    store().setMonitoringPort('serial');
    expect(useMonitoringChangeStore.getState()).toMatchObject({ changedSinceUpload: true, reason: 'port' });
    useMonitoringChangeStore.getState().markProgramReset();
    useMonitoringChangeStore.getState().markChanged();
    expect(useMonitoringChangeStore.getState()).toMatchObject({ changedSinceUpload: true, reason: 'reset' });
    store().newProject();
    expect(useMonitoringChangeStore.getState()).toMatchObject({ changedSinceUpload: false, reason: 'port' });
  });
});

describe('address shapes', () => {
  it.each(['DD0', 'DM5', 'DT3', 'DC1', 'DP0', 'BM0.7', 'WP2.15', 'D0.15', 'C0.3', 'DD0.31', 'P0', 'R3'])('%s is a full address', (a) => {
    expect(parseAddress(a)).not.toBeNull();
  });
  it.each(['DR0', 'BD0', 'WD0', 'BM0.8', 'T0.1', 'DT0.1', 'M0.1', 'R0.1', 'X0', 'D', 'D0.', 'DD'])('%s is not', (a) => {
    expect(parseAddress(a)).toBeNull();
  });
});

describe('project switch', () => {
  it('runs every registered reset on new, even after one that fails, and not on an edit', () => {
    const ran: string[] = [];
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const offA = onProjectSwitch(() => { ran.push('a'); throw new Error('broken'); });
    const offB = onProjectSwitch(() => ran.push('b'));
    store().newProject();
    store().addLadder('extra');
    expect(ran).toEqual(['a', 'b']);
    offA();
    store().newProject();
    expect(ran).toEqual(['a', 'b', 'b']);
    offB();
    expect(errors).toHaveBeenCalledTimes(1);
    errors.mockRestore();
  });
});

describe('timer tick change', () => {
  const ladders = (): Ladder[] => [
    { name: 'a', cells: [cell(1, 5, 'Func', { code: 'TON T0 100' }), cell(2, 5, 'Func', { code: 'TON T1 5' })] },
    { name: 'b', cells: [cell(1, 0, 'ContactA', { code: 'T0' })] },
  ];
  const conv = (row: number, old_code: string, new_code: string, ladder = 'a') => ({ ladder, row, col: 5, old_code, new_code });

  // Each row: ticks, conversions, what is returned, the timer section after, cell codes of ladder a after, history cleared.
  it.each([
    ['converts the cells and stores the new ticks', { t_tick_ms: 1, ta_tick_ms: 100 }, [conv(1, 'TON T0 100', 'TON T0 1000')],
      [], { t_tick_ms: 1, ta_tick_ms: 100 }, ['TON T0 1000', 'TON T1 5'], true],
    ['back to the default removes the section', { t_tick_ms: 10, ta_tick_ms: 100 }, [], [], undefined, ['TON T0 100', 'TON T1 5'], true],
    ['a conversion whose cell changed meanwhile blocks all of them', { t_tick_ms: 1, ta_tick_ms: 100 },
      [conv(1, 'TON T0 100', 'TON T0 1000'), conv(2, 'TON T1 50', 'TON T1 500'), conv(9, '', 'X')],
      [conv(2, 'TON T1 50', 'TON T1 500'), conv(9, '', 'X')], { t_tick_ms: 1, ta_tick_ms: 1000 }, ['TON T0 100', 'TON T1 5'], false],
    ['the same ticks without conversions do nothing', { t_tick_ms: 1, ta_tick_ms: 1000 }, [], [], { t_tick_ms: 1, ta_tick_ms: 1000 },
      ['TON T0 100', 'TON T1 5'], false],
  ] as const)('%s', (_n, ticks, conversions, returned, timer, codes, cleared) => {
    load(withLadders(ladders(), { timer: { t_tick_ms: 1, ta_tick_ms: 1000 } }));
    const before = store().vk2;
    let resets = 0;
    const off = onLadderHistoryReset(() => { resets += 1; });
    expect(store().applyTimerTickChange({ ...ticks }, conversions.map((c) => ({ ...c })))).toEqual(returned);
    off();
    expect(project().timer).toEqual(timer);
    expect(project().ladders[0].cells.map((c) => c.code)).toEqual(codes);
    expect(resets).toBe(cleared ? 1 : 0);
    expect(store().vk2 === before).toBe(!cleared);
    expect(project().ladders[1]).toBe(before.project.ladders[1]);
  });
});

describe('symbol names fold A–Z only', () => {
  it.each([
    ['mÄx', 'M7'],
    ['MÄX', 'M7'],
    ['mäx', ''],
  ])('a cell waiting for %s gets the code %j once MÄX is at M7', (pending, code) => {
    load(withLadders([{ name: 'a', cells: [cell(1, 0, 'ContactA', { code: '', pending })] }]));
    store().addSymbol('M7', 'MÄX');
    expect(project().ladders[0].cells[0]).toEqual(cell(1, 0, 'ContactA', { code, pending }));
  });
});

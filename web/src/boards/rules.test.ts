import { describe, expect, it } from 'vitest';
import type { BoardPin } from './boardData';
import {
  applyPinPatches, checkModules, combineModuleOverrides, compareAddresses, inputTerminalsMove, isModuleKey,
  keepModuleOverrides, mergeModuleOverrides, pinDescription, sameModuleConfig, sameOverrideLists, serialMenus,
  projectSramEstimate, shownBufferSize, sortPinsByAddress, sramLine, storedBuffers, violationTexts, type PinOverride,
} from './rules';

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}${JSON.stringify(values)}` : key);

const pin = (over: Partial<BoardPin>): BoardPin => ({
  ldindex: '', name: '', arduino_pin: '', stable_key: '', direction: 'IN', kind: 'DIGITAL', description: '', usepin: true, ...over,
});

describe('module rules', () => {
  it.each([
    [{}, []],
    [{ x: 5 }, []],
    [{ x: 5, f: 1 }, ['analog-budget']],
    [{ x: 6 }, ['x-max', 'analog-budget']],
    [{ y: 4, k: 0 }, []],
    [{ y: 2, k: 1 }, []],
    [{ y: 3, k: 1 }, ['timer-budget']],
    [{ y: 5 }, ['y-max', 'timer-budget']],
    [{ f: -1 }, ['f-max']],
    [{ k: 3 }, ['k-max', 'timer-budget']],
    [{ x: 6, y: 5, f: 6, k: 3 }, ['x-max', 'y-max', 'f-max', 'k-max', 'analog-budget', 'timer-budget']],
  ])('%j breaks %j', (config, codes) => {
    expect(checkModules(config)).toEqual(codes);
  });

  it('names the module and its maximum, and joins several texts with a blank', () => {
    expect(violationTexts(['x-max', 'analog-budget'], t)).toBe(
      'dialogs:boardSelect.modules.maxExceeded{"module":"dialogs:boardSelect.modules.x","max":5} dialogs:boardSelect.modules.analogBudget');
  });

  it.each([
    [{ k: 2 }, true], [{ k: 1, y: 1 }, true], [{ k: 1 }, false], [{ y: 4 }, false],
  ])('input terminals move for %j: %s', (config, moved) => {
    expect(inputTerminalsMove(config)).toBe(moved);
  });

  it.each([
    ['X1.0', { x: 1 }, true], ['X2.0', { x: 1 }, false], ['X0.1', { x: 1 }, false], ['K2.1', { k: 2 }, true],
    ['Y1.0', {}, false], ['x1.0', { x: 1 }, false], ['X1', { x: 1 }, false], ['22', { x: 5 }, false],
  ])('%s is a module key of %j: %s', (key, config, yes) => {
    expect(isModuleKey(key, config)).toBe(yes);
  });

  it('compares configurations with absent counts as 0 and overrides in any order', () => {
    const a = { pin: 'X1.0', ldindex: 'D9' };
    const b = { pin: 'X1.1', name: 'flow' };
    expect(sameModuleConfig({ x: 1, y: 0, pin_overrides: [a, b] }, { x: 1, pin_overrides: [b, a] })).toBe(true);
    expect(sameModuleConfig({ x: 1 }, { x: 1, pin_overrides: [a] })).toBe(false);
    expect(sameModuleConfig({ x: 1, pin_overrides: [a] }, { x: 1, pin_overrides: [{ ...a, ldindex: 'D8' }] })).toBe(false);
  });
});

describe('pin overrides', () => {
  const shown = [
    pin({ arduino_pin: '22', stable_key: 'in0', ldindex: 'P0', name: 'IN0', description: 'input 0' }),
    pin({ arduino_pin: 'AI0', stable_key: 'X1.0', ldindex: 'D0', name: 'AI0', kind: 'ANALOG' }),
  ];

  it.each<[string, PinOverride[], Parameters<typeof applyPinPatches>[1], PinOverride[]]>([
    ['a new address keyed by the stable key', [], [{ arduino_pin: '22', new_ldindex: 'P5' }], [{ pin: 'in0', ldindex: 'P5' }]],
    ['an unchanged address adds nothing', [], [{ arduino_pin: '22', new_ldindex: 'P0' }], []],
    ['a pin not shown is keyed by its Arduino pin', [], [{ arduino_pin: '99', new_ldindex: 'P0' }], [{ pin: '99', ldindex: 'P0' }]],
    ['fields join the existing override in its place',
      [{ pin: 'in0', ldindex: 'P0' }, { pin: 'other', name: 'x' }],
      [{ arduino_pin: '22', new_ldindex: 'P0', name: 'start', usepin: false }],
      [{ pin: 'in0', ldindex: 'P0', name: 'start', usepin: false }, { pin: 'other', name: 'x' }]],
  ])('%s', (_what, overrides, patches, expected) => {
    expect(applyPinPatches(overrides, patches, shown)).toEqual(expected);
  });

  it('a patch that only restores a factory-reset module pin removes its override', () => {
    const factory = [pin({ arduino_pin: 'AI0', stable_key: 'X1.0', ldindex: 'D0', name: 'AI0', kind: 'ANALOG' })];
    const before: PinOverride[] = [{ pin: 'X1.0', ldindex: 'D7', name: 'level' }];
    const editedShown = [pin({ ...factory[0], ldindex: 'D7', name: 'level' })];
    const patches = [{ arduino_pin: 'AI0', new_ldindex: 'D0', name: 'AI0', usepin: true, description: '' }];
    expect(applyPinPatches(before, patches, editedShown, { keys: new Set(['X1.0']), factory })).toEqual([]);
    // Without the reset the same values are kept as an override.
    expect(applyPinPatches(before, patches, editedShown)).toEqual([{ pin: 'X1.0', ldindex: 'D0', name: 'AI0', usepin: true, description: '' }]);
  });

  it('keeps module overrides of the given keys, the same list when none is dropped', () => {
    const list = [{ pin: 'X1.0', ldindex: 'D1' }, { pin: 'in0', ldindex: 'P3' }];
    expect(keepModuleOverrides(list, new Set(['X1.0']))).toEqual([{ pin: 'X1.0', ldindex: 'D1' }]);
    expect(keepModuleOverrides(list, new Set(['X1.0', 'in0']))).toBe(list);
  });

  it('combines two override lists on the current module keys, the second winning', () => {
    const keys = new Set(['X1.0', 'X1.1']);
    const first = [{ pin: 'X1.0', ldindex: 'D1' }, { pin: 'X2.0', ldindex: 'D2' }, { pin: 'in0', ldindex: 'P1' }];
    const second = [{ pin: 'X1.0', ldindex: 'D5' }, { pin: 'X1.1', name: 'b' }];
    expect(combineModuleOverrides(first, second, keys)).toBe(second);
    expect(combineModuleOverrides([{ pin: 'X1.1', ldindex: 'D3' }], [{ pin: 'X1.0', ldindex: 'D4' }], keys))
      .toEqual([{ pin: 'X1.1', ldindex: 'D3' }, { pin: 'X1.0', ldindex: 'D4' }]);
  });

  it('merges module overrides into the project list, replacing the same keys', () => {
    const project = [{ pin: 'in0', ldindex: 'P4' }, { pin: 'X1.0', ldindex: 'D1' }, { pin: 'X3.0', ldindex: 'D9' }];
    const modulePins = [pin({ stable_key: 'X1.0' }), pin({ stable_key: 'X1.1' })];
    expect(mergeModuleOverrides(project, modulePins, [{ pin: 'X1.1', name: 'n' }, { pin: 'X3.0', ldindex: 'D8' }])).toEqual([
      { pin: 'in0', ldindex: 'P4' }, { pin: 'X1.1', name: 'n' }, { pin: 'X3.0', ldindex: 'D8' },
    ]);
  });

  it.each([
    [[{ pin: 'a', name: 'x' }, { pin: 'b' }], [{ pin: 'b' }, { pin: 'a', name: 'x' }], true],
    [[{ pin: 'a', name: 'x' }], [{ pin: 'a', name: 'y' }], false],
    [[{ pin: 'a', usepin: false }], [{ pin: 'a' }], false],
    [[{ pin: 'a' }], [{ pin: 'a' }, { pin: 'b' }], false],
  ])('override lists %j and %j are equal: %s', (a, b, same) => {
    expect(sameOverrideLists(a, b)).toBe(same);
  });
});

describe('serial receive buffers', () => {
  const menus = serialMenus([
    { channel: 2, menu: 'rx2', sizes: [128, 256] },
    { channel: 1, menu: 'rx1', sizes: [64, 0, 64, 256, Number.NaN] },
    { channel: 1, menu: 'second', sizes: [32] },
    { channel: 4, menu: 'rx4', sizes: [64] },
    { channel: 3, menu: 'rx3', sizes: [-1] },
  ]);

  it('offers channels 1 to 3, the first menu each, usable sizes once, sorted', () => {
    expect(menus.map((m) => [m.channel, m.menu, m.sizes])).toEqual([[1, 'rx1', [64, 256]], [2, 'rx2', [128, 256]]]);
  });

  it.each([
    [{ serial1: 64 }, undefined],
    [{ serial1: 256 }, { serial1: 256 }],
    [{ serial1: 100, serial2: 256 }, { serial2: 256 }],
    [{ serial3: 512 }, undefined],
  ])('choosing %j stores %j', (chosen, stored) => {
    expect(storedBuffers(menus, chosen)).toEqual(stored);
  });

  it('shows the stored size when it is on the menu, else the default', () => {
    expect(shownBufferSize(menus[0], { serial1: 256 })).toBe(256);
    expect(shownBufferSize(menus[0], { serial1: 100 })).toBe(64);
    expect(shownBufferSize(menus[1], undefined)).toBe(128);
  });
});

describe('pins and memory', () => {
  it('sorts the pin table by area letter and number, then other texts, then pins without an address', () => {
    const order = sortPinsByAddress(['', 'M0', 'P10', 'zz', 'R1', 'P2', 'AI0', 'D3', 'T1', 'C0']
      .map((ldindex) => ({ ldindex }))).map((p) => p.ldindex);
    expect(order).toEqual(['P2', 'P10', 'M0', 'D3', 'C0', 'T1', 'R1', 'AI0', 'zz', '']);
    expect(compareAddresses('P2', 'P2')).toBe(0);
  });

  it.each([
    ['ko', '입력'], ['en', 'input'], ['ja', '入力'],
  ])('describes a pin in %s', (language, text) => {
    expect(pinDescription({ description: '입력', description_en: 'input', description_ja: '入力' }, language)).toBe(text);
    expect(pinDescription({ description: '입력', description_en: '' }, 'en')).toBe('입력');
  });

  it('estimates SRAM from the project counts over the board defaults, with what a counter and a timer allocate', () => {
    const defaults = { p_count: 64, m_count: 1024, d_count: 200, c_count: 100, t_count: 128, r_count: 50 };
    expect(projectSramEstimate({}, defaults)).toBe(64 + 1024 + 400 + 5 * 100 + 8 * 128 + 200);
    expect(projectSramEstimate({ m_count: 0, r_count: 10 }, defaults)).toBe(64 + 400 + 5 * 100 + 8 * 128 + 40);
    expect(sramLine(2048, 8192, 'atmega2560')).toBe('SRAM ~2.0KB / 8.0KB (atmega2560)');
    expect(sramLine(2048, null, 'atmega128')).toBe('SRAM ~2.0KB (atmega128)');
  });
});

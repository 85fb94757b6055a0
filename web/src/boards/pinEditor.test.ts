import { describe, expect, it } from 'vitest';
import type { BoardPin } from './boardData';
import { applyPinPatches } from './rules';
import {
  patchesOf, readViolations, resetRows, rowChanged, rowsOf, saveModulePatches, standingViolations, validateRows, type PinRow,
} from './pinEditor';

const t = (key: string, values?: Record<string, unknown>) => `${key.replace('dialogs:boardValidate.', '')}${values ? JSON.stringify(values) : ''}`;

const pin = (over: Partial<BoardPin>): BoardPin => ({
  ldindex: '', name: '', arduino_pin: '', stable_key: '', direction: 'IN', kind: 'DIGITAL', description: '', usepin: true, ...over,
});
const row = (over: Partial<PinRow>): PinRow => ({ ...rowsOf([pin({ arduino_pin: '1', ...over })], [])[0], ...over });

describe('row validation', () => {
  it.each<[string, Partial<PinRow>[], string | null, number?]>([
    ['clean rows pass', [{ ldindex: 'P0', arduino_pin: '2' }, { ldindex: 'D0', arduino_pin: 'A0', kind: 'ANALOG' }], null],
    ['a duplicate address', [{ ldindex: 'D3', arduino_pin: '2', kind: 'ANALOG' }, { ldindex: 'D3', arduino_pin: '3', kind: 'ANALOG' }],
      'duplicateLdindex{"ldindex":"D3"}', 1],
    ['an unused row without an address passes', [{ ldindex: '', usepin: false, arduino_pin: '2' }, { ldindex: '', usepin: false, arduino_pin: '3' }], null],
    ['a blank address is unset, not a duplicate of an unused blank row',
      [{ ldindex: '', usepin: false, arduino_pin: '2' }, { ldindex: '', arduino_pin: '3' }], 'invalidLdindexFormat{"ldindex":"ldindexUnset"}', 1],
    ['a used row without an address', [{ ldindex: '', arduino_pin: '2' }], 'invalidLdindexFormat{"ldindex":"ldindexUnset"}', 0],
    ['an Arduino pin that is no number', [{ ldindex: 'P0', arduino_pin: 'D7' }], 'invalidArduinoPin{"ldindex":"P0"}', 0],
    ['module rows may have other pin names', [{ ldindex: 'D0', arduino_pin: 'AI0', kind: 'ANALOG', module: true }], null],
    ['a duplicate Arduino pin, also on an exempt row', [{ ldindex: 'P0', arduino_pin: '5' }, { ldindex: '', usepin: false, arduino_pin: '5' }],
      'duplicateArduinoPin{"arduinoPin":"5","ldindex":"ldindexUnset"}', 1],
    ['an address of no area', [{ ldindex: 'X1', arduino_pin: '2' }], 'invalidLdindexFormat{"ldindex":"X1"}', 0],
    ['a letter alone', [{ ldindex: 'P', arduino_pin: '2' }], 'invalidLdindexFormat{"ldindex":"P"}', 0],
    ['a timer address', [{ ldindex: 'T2', arduino_pin: '2', kind: 'ANALOG' }], 'tPrefixNotPin{"ldindex":"T2"}', 0],
    ['a digital pin on word memory', [{ ldindex: 'D0', arduino_pin: '2' }],
      'invalidPrefixForKind{"ldindex":"D0","kind":"DIGITAL","allowedLabel":"allowedBit"}', 0],
    ['an analog pin on bit memory', [{ ldindex: 'M4', arduino_pin: 'A1', kind: 'ANALOG' }],
      'invalidPrefixForKind{"ldindex":"M4","kind":"ANALOG","allowedLabel":"allowedWord"}', 0],
    ['only the first failure', [{ ldindex: 'T0', arduino_pin: '2' }, { ldindex: 'T0', arduino_pin: '2' }], 'tPrefixNotPin{"ldindex":"T0"}', 0],
  ])('%s', (_what, rows, message, at) => {
    const failure = validateRows(rows.map(row), t);
    expect(failure?.message ?? null).toBe(message);
    if (failure) expect(failure.row).toBe(at);
  });
});

describe('module conflicts', () => {
  it('keep the violations without an address and those whose address two rows still use', () => {
    const { violations } = readViolations({
      pins: [], violations: [
        { message: 'X1.0 collides with D0', ldindex: 'D0', pin: 'AI0' },
        { message: 'Y2.0 collides with D9', ldindex: 'D9', pin: null },
        { message: 'too many', ldindex: null, pin: null },
        'not a record',
      ],
    });
    const rows = [row({ ldindex: 'D0', arduino_pin: 'A0' }), row({ ldindex: 'D0', arduino_pin: 'AI0', module: true }),
      row({ ldindex: 'D9', arduino_pin: 'AO0', module: true })];
    expect(standingViolations(violations, rows).map((v) => v.message)).toEqual(['X1.0 collides with D0', 'too many']);
    rows[1] = { ...rows[1], ldindex: 'D1' };
    expect(standingViolations(violations, rows).map((v) => v.message)).toEqual(['too many']);
  });
});

describe('patches', () => {
  const board = [pin({ arduino_pin: '22', stable_key: 'in0', ldindex: 'P0', name: 'IN0', description: '입력 0' })];
  const modules = [pin({ arduino_pin: 'AI0', stable_key: 'X1.0', ldindex: 'D0', name: 'AI0', kind: 'ANALOG' })];

  it('carry the fields that differ, board and module rows apart; nothing when untouched', () => {
    const rows = rowsOf(board, modules);
    expect(patchesOf(rows, board, modules, new Set())).toEqual({ board: [], module: [] });
    rows[0] = { ...rows[0], ldindex: 'P5' };
    rows[1] = { ...rows[1], name: 'level', usepin: false };
    expect(patchesOf(rows, board, modules, new Set())).toEqual({
      board: [{ arduino_pin: '22', new_ldindex: 'P5' }],
      module: [{ arduino_pin: 'AI0', new_ldindex: 'D0', name: 'level', usepin: false }],
    });
    expect(rowChanged(rows[0], board[0])).toBe(true);
    expect(rowChanged(rowsOf(board, [])[0], board[0])).toBe(false);
  });

  it('a factory reset saved removes the overrides of the reset pins', () => {
    const overrides = [{ pin: 'in0', ldindex: 'P9', name: 'start' }, { pin: 'X1.0', description: 'tank' }];
    const shownBoard = [{ ...board[0], ldindex: 'P9', name: 'start' }];
    const shownModules = [{ ...modules[0], description: 'tank' }];
    const { rows, restored } = resetRows(rowsOf(shownBoard, shownModules), board, modules);
    expect(rows.map((r) => [r.ldindex, r.name, r.description])).toEqual([['P0', 'IN0', '입력 0'], ['D0', 'AI0', '']]);
    const patches = patchesOf(rows, shownBoard, shownModules, restored);
    const afterBoard = applyPinPatches(overrides, patches.board, shownBoard, { keys: restored, factory: board });
    expect(applyPinPatches(afterBoard, patches.module, shownModules, { keys: restored, factory: modules })).toEqual([]);
  });
});

describe('module patches', () => {
  it('typing the default address back replaces an older module override', () => {
    const defaults = [pin({ arduino_pin: 'AI0', stable_key: 'X1.0', ldindex: 'D0', kind: 'ANALOG' })];
    const shown = [{ ...defaults[0], ldindex: 'D7' }];
    const rows = rowsOf([], shown);
    rows[0] = { ...rows[0], ldindex: 'D0' };
    const { module } = patchesOf(rows, [], shown, new Set());
    expect(saveModulePatches([{ pin: 'X1.0', ldindex: 'D7' }], module, shown, defaults, new Set())).toEqual([{ pin: 'X1.0', ldindex: 'D0' }]);
  });
});

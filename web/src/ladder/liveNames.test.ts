// A cell's name while monitoring carries its live state as the drawing
// shows it, in each language; the cell under the focus tells a change of
// its own at most once a second, the newest one, and nothing on arrival.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createCatalogue, type Language } from '../i18n/catalogue';
import type { LadderCell } from '../project/types';
import type { BoxLayout } from './boxLayout';
import type { CellTexts } from './CellShape';
import { cellLabel } from './GridRows';
import { LiveChangeTeller, liveChangeText, liveNamePart } from './liveNames';
import type { PowerState } from './power';

const t = (lang: Language) => createCatalogue(lang).t as (k: string, o?: Record<string, unknown>) => string;
const texts = (over: Partial<CellTexts> = {}): CellTexts => ({ symbol: null, code: null, unresolved: null, value: null, comparison: null, ...over });
const box = (liveValues: [string, string][]) => ({ liveValues }) as BoxLayout;

describe('a cell name while monitoring', () => {
  const coil: LadderCell = { row: 1, col: 3, type: 'OutCoil', code: 'P32' };
  it.each([
    ['ko', '출력 코일, 1행 3열: motor_run, P32, 켜짐'],
    ['en', 'Output Coil cell at row 1, col 3: motor_run, P32, on'],
    ['ja', '出力コイル、1 行 3 列: motor_run, P32、オン'],
  ] as const)('in %s a lit coil is named with its state', (lang, name) => {
    const shown = texts({ symbol: 'motor_run', code: 'P32' });
    expect(cellLabel(t(lang), coil, 'motor_run', liveNamePart(t(lang), coil, 'on', shown, null))).toBe(name);
  });

  it.each<[string, LadderCell, PowerState, Partial<CellTexts>, BoxLayout | null, string]>([
    ['an unlit contact, linked below', { row: 2, col: 0, type: 'ContactA', code: 'M0', link_to_below: true }, 'off', {}, null,
      'NO Contact cell at row 2, col 0: M0, off (linked to below)'],
    ['a contact on an Arduino variable', { row: 2, col: 1, type: 'ContactB', code: 'speed' }, 'unknown', {}, null,
      'NC Contact cell at row 2, col 1: speed, unknown'],
    ['a word in an empty cell', { row: 3, col: 4, type: 'None', code: 'D5' }, 'off', { value: '-12' }, null,
      'Empty cell at row 3, col 4: D5, -12'],
    ['a bit in an empty cell', { row: 3, col: 5, type: 'None', code: 'M7' }, 'off', { value: 'ON' }, null,
      'Empty cell at row 3, col 5: M7, on'],
    ['a comparison with its values', { row: 4, col: 0, type: 'ContactA', code: 'D0>=3' }, 'on', { comparison: '5 >= 3' }, null,
      'NO Contact cell at row 4, col 0: D0>=3, on, 5 >= 3'],
    ['a box with its operands', { row: 5, col: 2, type: 'Func', code: 'TON T0 D1' }, 'on', {},
      box([['T0', '57'], ['D1', '100'], ['P1', 'OFF']]),
      'Box Function cell at row 5, col 2: TON T0 D1, on, T0 = 57, D1 = 100, P1 = off'],
    ['a wire, with nothing live of its own', { row: 6, col: 1, type: 'LineH', code: 'x' }, 'on', {}, null,
      'Horizontal Line cell at row 6, col 1: x'],
  ])('%s', (_what, cell, state, shown, layout, name) => {
    const en = t('en');
    expect(cellLabel(en, cell, null, liveNamePart(en, cell, state, texts(shown), layout))).toBe(name);
  });

  it('the change told names the operand, or the box by its text', () => {
    const en = t('en');
    const coil: LadderCell = { row: 1, col: 3, type: 'OutCoil', code: 'P32' };
    const shown = texts({ symbol: 'motor_run', code: 'P32' });
    expect(liveChangeText(coil, shown, liveNamePart(en, coil, 'off', shown, null))).toBe('motor_run, P32, off');
    const ton: LadderCell = { row: 5, col: 2, type: 'Func', code: 'TON T0 100' };
    expect(liveChangeText(ton, texts(), liveNamePart(en, ton, 'on', texts(), box([['T0', '8']])))).toBe('TON T0 100, on, T0 = 8');
  });
});

describe('the cell under the focus telling its change', () => {
  afterEach(() => { vi.useRealTimers(); });

  it('tells nothing on arrival, a change at once, then the newest at most once a second; nothing for a cell left', () => {
    vi.useFakeTimers();
    const told: string[] = [];
    const teller = new LiveChangeTeller((s) => told.push(s), 1000, () => Date.now());
    teller.follow('1:3', 'P32, off');
    expect(told).toEqual([]);
    teller.follow('1:3', 'P32, on');
    expect(told).toEqual(['P32, on']);
    teller.follow('1:3', 'P32, off');
    teller.follow('1:3', 'P32, on');
    teller.follow('1:3', 'P32, off');
    vi.advanceTimersByTime(999);
    expect(told).toEqual(['P32, on']);
    vi.advanceTimersByTime(1);
    expect(told).toEqual(['P32, on', 'P32, off']);
    // Back where it was told last before its turn: nothing.
    teller.follow('1:3', 'P32, on');
    teller.follow('1:3', 'P32, off');
    vi.advanceTimersByTime(2000);
    expect(told).toEqual(['P32, on', 'P32, off']);
    // A change waiting when the cursor moves on is not told.
    teller.follow('1:3', 'P32, on');
    teller.follow('1:3', 'P32, off');
    teller.follow('1:4', 'P33, on');
    vi.advanceTimersByTime(2000);
    expect(told).toEqual(['P32, on', 'P32, off', 'P32, on']);
    teller.follow(null, '');
    teller.follow(null, 'x');
    vi.advanceTimersByTime(2000);
    expect(told).toEqual(['P32, on', 'P32, off', 'P32, on']);
  });
});

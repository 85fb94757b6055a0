// The names screen readers read for ladder cells: every kind by its own text
// in the interface language, the place, the code or the unresolved name, and
// the link to the row below, in Korean, English and Japanese alike.
import { describe, expect, it } from 'vitest';
import { createCatalogue, type Language } from '../i18n/catalogue';
import type { CellKind, LadderCell } from '../project/types';
import { cellLabel, emptyRunLabel, kindLabel } from './GridRows';

const t = (lang: Language) => createCatalogue(lang).t as (k: string, o?: Record<string, unknown>) => string;

// A cell of each kind at row 2, column 3, with the name read for it per language.
const KINDS: [CellKind, string, string, string][] = [
  ['ContactA', 'A접점, 2행 3열', 'NO Contact cell at row 2, col 3', 'a接点、2 行 3 列'],
  ['ContactB', 'B접점, 2행 3열', 'NC Contact cell at row 2, col 3', 'b接点、2 行 3 列'],
  ['RisingEdge', '상승 에지, 2행 3열', 'Rising Edge cell at row 2, col 3', '立上りエッジ、2 行 3 列'],
  ['FallingEdge', '하강 에지, 2행 3열', 'Falling Edge cell at row 2, col 3', '立下りエッジ、2 行 3 列'],
  ['OutCoil', '출력 코일, 2행 3열', 'Output Coil cell at row 2, col 3', '出力コイル、2 行 3 列'],
  ['SetCoil', '셋 코일, 2행 3열', 'Set Coil cell at row 2, col 3', 'セットコイル、2 行 3 列'],
  ['ResetCoil', '리셋 코일, 2행 3열', 'Reset Coil cell at row 2, col 3', 'リセットコイル、2 行 3 列'],
  ['Reverse', '신호 반전, 2행 3열', 'Signal Invert cell at row 2, col 3', '信号反転、2 行 3 列'],
  ['LineH', '가로선, 2행 3열', 'Horizontal Line cell at row 2, col 3', '横線、2 行 3 列'],
  ['LineV', '세로선, 2행 3열', 'Vertical Line cell at row 2, col 3', '縦線、2 行 3 列'],
  ['Func', '박스 함수, 2행 3열', 'Box Function cell at row 2, col 3', 'ボックス関数、2 行 3 列'],
  ['None', '빈 칸, 2행 3열', 'Empty cell at row 2, col 3', '空き、2 行 3 列'],
];

describe('ladder cell names', () => {
  it.each(KINDS)('%s', (type, ko, en, ja) => {
    const cell: LadderCell = { row: 2, col: 3, type };
    expect([cellLabel(t('ko'), cell), cellLabel(t('en'), cell), cellLabel(t('ja'), cell)]).toEqual([ko, en, ja]);
  });

  it('names every kind by a text of its own, never by its id, in each language', () => {
    for (const lang of ['ko', 'en', 'ja'] as const) {
      const names = KINDS.map(([kind]) => kindLabel(t(lang), kind));
      expect(new Set(names).size, lang).toBe(KINDS.length);
      for (const [i, [kind]] of KINDS.entries()) expect(names[i], `${kind} in ${lang}`).not.toBe(kind);
    }
  });

  it.each([
    ['ko', ['A접점, 1행 0열: M0 (아래 행과 연결됨)', '출력 코일, 1행 11열: Start (미해결 심볼)', '박스 함수, 3행 5열: TON T0 100']],
    ['en', ['NO Contact cell at row 1, col 0: M0 (linked to below)', 'Output Coil cell at row 1, col 11: Start (unresolved symbol)',
      'Box Function cell at row 3, col 5: TON T0 100']],
    ['ja', ['a接点、1 行 0 列: M0 (下の行と接続)', '出力コイル、1 行 11 列: Start (未解決シンボル)', 'ボックス関数、3 行 5 列: TON T0 100']],
  ] as const)('in %s adds the code, the unresolved name and the link (a box carries no link)', (lang, names) => {
    const cells: LadderCell[] = [
      { row: 1, col: 0, type: 'ContactA', code: 'M0', link_to_below: true },
      { row: 1, col: 11, type: 'OutCoil', pending: 'Start' },
      { row: 3, col: 5, type: 'Func', code: 'TON T0 100', link_to_below: true },
    ];
    expect(cells.map((c) => cellLabel(t(lang), c))).toEqual(names);
  });

  it('reads a cell that shows a symbol by the symbol first, then by its address', () => {
    const cell: LadderCell = { row: 1, col: 0, type: 'ContactA', code: 'P0', link_to_below: true };
    expect([cellLabel(t('ko'), cell, 'start_pb'), cellLabel(t('en'), cell, 'start_pb'), cellLabel(t('ja'), cell, 'start_pb')]).toEqual([
      'A접점, 1행 0열: start_pb, P0 (아래 행과 연결됨)', 'NO Contact cell at row 1, col 0: start_pb, P0 (linked to below)',
      'a接点、1 行 0 列: start_pb, P0 (下の行と接続)']);
    // A cell without a symbol, or whose symbol is its code, is read once by its code.
    expect(cellLabel(t('en'), cell, null)).toBe('NO Contact cell at row 1, col 0: P0 (linked to below)');
    expect(cellLabel(t('en'), cell, 'P0')).toBe('NO Contact cell at row 1, col 0: P0 (linked to below)');
  });

  it('names a stretch of empty positions by its row and its first and last column, in each language', () => {
    expect([emptyRunLabel(t('ko'), 4, 2, 11), emptyRunLabel(t('en'), 4, 2, 11), emptyRunLabel(t('ja'), 4, 2, 11)])
      .toEqual(['빈 칸, 4행 2~11열', 'Empty cells at row 4, col 2 to 11', '空き、4 行 2〜11 列']);
  });
});

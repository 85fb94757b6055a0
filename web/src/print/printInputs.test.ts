import { describe, expect, it } from 'vitest';
import { INCLUDE_BLOCK } from '../project/rules';
import type { Code } from '../project/types';
import { codeFiles, timerPeriods } from './printInputs';

const MAIN = 'void setup() {\n}\n';

describe('code files to print', () => {
  const code: Code[] = [
    { name: 'main', language: 'ino', content: INCLUDE_BLOCK + MAIN },
    { name: 'util', language: 'h', content: '#include "ino_shared.h"\nint x;\n' },
    { name: 'second', language: 'ino', content: MAIN },
  ];

  it.each([
    ['with the ladder in use, ino tabs print without the generated include block', true, [
      ['main.ino', MAIN], ['util.h', '#include "ino_shared.h"\nint x;\n'], ['second.ino', MAIN],
    ]],
    ['without the ladder, every text prints as it is', false, [
      ['main.ino', INCLUDE_BLOCK + MAIN], ['util.h', '#include "ino_shared.h"\nint x;\n'], ['second.ino', MAIN],
    ]],
  ])('%s', (_name, enabled, expected) => {
    const files = codeFiles({ code }, enabled);
    expect(files.map((f) => [f.fileName, f.code])).toEqual(expected);
    expect(files.every((f) => f.languageId === 'cpp')).toBe(true);
  });
});

describe('timer periods of the drawing', () => {
  it('gives each timer target the tick of its keyword, and ignores other boxes', () => {
    const cells = [
      { row: 1, col: 5, type: 'Func' as const, code: 'TON T0 100' },
      { row: 2, col: 5, type: 'Func' as const, code: 'TAMR DT3 5' },
      { row: 3, col: 5, type: 'Func' as const, code: 'CTU C0 10' },
      { row: 4, col: 5, type: 'ContactA' as const, code: 'T1' },
    ];
    const ladders = [{ name: 'a', cells }];
    expect([...timerPeriods({ ladders })]).toEqual([['T0', 10], ['DT3', 100]]);
    expect([...timerPeriods({ ladders, timer: { t_tick_ms: 1, ta_tick_ms: 50 } })]).toEqual([['T0', 1], ['DT3', 50]]);
  });
});

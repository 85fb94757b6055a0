import { describe, expect, it } from 'vitest';
import { createCatalogue } from '../i18n/catalogue';
import { failedBuildAnnouncement, uploadAnnouncement } from './install';
import type { ProblemGroup, ProblemItem } from './problemsStore';

const texts: Record<string, string> = {
  'panels:upload.stage.compile': 'Compiling', 'panels:upload.stage.write': 'Writing to board',
  'panels:upload.stage.done': 'Done', 'panels:upload.stage.failed': 'Failed',
};
const tr = (key: string) => texts[key] ?? key;
type View = Parameters<typeof uploadAnnouncement>[0];
const view = (state: View['state'], stage: View['stage'], error: string | null = null): View => ({ state, stage, error });

describe('what a board action tells a screen reader', () => {
  const reason = "The board is not responding. Check the cable connection and retry after resetting the board (port: /dev/ttyUSB0).";
  it.each([
    ['a new stage, politely', view('running', 'compile'), view('running', 'transpile'), { text: 'Compiling', politeness: 'polite' }],
    ['the same stage again: nothing', view('running', 'write'), view('running', 'write'), null],
    ['a stage event of the failure before the result: nothing yet', view('running', 'failed'), view('running', 'write'), null],
    ['the failure with its reason, at once', view('failed', 'failed', reason), view('running', 'failed'),
      { text: `Failed: ${reason}`, politeness: 'assertive' }],
    ['the failure straight from a stage', view('failed', 'failed', reason), view('running', 'write'),
      { text: `Failed: ${reason}`, politeness: 'assertive' }],
    ['a failure without a reason', view('failed', 'failed', '  '), view('running', 'write'), { text: 'Failed', politeness: 'assertive' }],
    ['the end of a success', view('success', 'done'), view('running', 'write'), { text: 'Done', politeness: 'polite' }],
  ])('%s', (_, s, prev, said) => {
    expect(uploadAnnouncement(s, prev, tr)).toEqual(said);
  });
});

describe('what a failed build tells a screen reader, in each language', () => {
  const unresolved: ProblemItem = { severity: 'error', message: "unresolved symbol 'run_lamp'", line: 3, character: 11, source: 'ladder' };
  const coil: ProblemItem = { severity: 'warning', message: 'duplicate coil M0', line: 1, character: 10, source: 'ladder' };
  const ladder = (items: ProblemItem[]): Map<string, ProblemGroup> => new Map([['ladder://0', { uri: 'ladder://0', label: 'Ladder', items }]]);
  const sram = new Map([['build://sram', { uri: 'build://sram', label: '', items: [{ severity: 'error' as const, message: 'SRAM full', line: 0, character: 0 }] }]]);
  const inTab = new Map([['build://tab/main', { uri: 'build://tab/main', label: 'main', items: [{ severity: 'error' as const, message: "'y' was not declared", line: 9, character: 8 }] }]]);
  it.each([
    ['en', 'one problem, singular', ladder([unresolved]), 0, "Build failed. 1 problem: Error: unresolved symbol 'run_lamp', Ladder R4 C11"],
    ['en', 'two, the worst first', ladder([coil, unresolved]), 0, "Build failed. 2 problems, the first: Error: unresolved symbol 'run_lamp', Ladder R4 C11"],
    ['en', 'the build\'s own problem stands on no line', sram, 0, 'Build failed. 1 problem: Error: SRAM full, Build'],
    ['en', 'a code line as its gutter numbers it', inTab, 3, "Build failed. 1 problem: Error: 'y' was not declared, main:7:9"],
    ['en', 'no problems: the failure alone', new Map(), 0, 'Build failed'],
    ['ko', 'one problem', ladder([unresolved]), 0, "빌드 실패. 문제 1개: 오류: unresolved symbol 'run_lamp', 래더 R4 C11"],
    ['ja', 'two problems', ladder([coil, unresolved]), 0, "ビルド失敗。問題 2 件、最初の問題: エラー: unresolved symbol 'run_lamp', ラダー R4 C11"],
  ])('%s: %s', (lang, _, groups, hidden, said) => {
    const texts = createCatalogue(lang);
    const tr = (key: string, options?: Record<string, unknown>) => String(texts.t(key, options));
    const labelled = new Map([...groups].map(([k, g]) => [k, { ...g, label: g.uri.startsWith('ladder://') ? tr('panels:ladderGroup') : g.label }]));
    expect(failedBuildAnnouncement(labelled, tr, () => hidden)).toBe(said);
  });
});

import { describe, expect, it } from 'vitest';
import { createCatalogue } from '../i18n/catalogue';
import { buildFailureReason, failedBuildAnnouncement, uploadAnnouncement } from './install';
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

describe('the reason a failed build without problems tells', () => {
  const head = 'Generated 9 files.\n\nUsing arduino-cli: /usr/bin/arduino-cli\nSketch directory: /tmp/s\n\n'
    + '$ arduino-cli compile --fqbn velka:avr:plc2560 /tmp/s\n';
  it.each([
    ['the tool\'s error line, not its closing exit status',
      `${head}WARNING: Category '' in library Bad is not valid\nError reading library Bad: missing 'version' from library\n`
      + 'Error during build: exit status 1\n\n[arduino-cli exit 1]\n\narduino-cli compile failed. Check the log above for errors.\n',
      "Error reading library Bad: missing 'version' from library"],
    ['a library without its version line, as the tool tells it',
      `${head}WARNING: Category '' in library Bad is not valid. Setting to 'Uncategorized'\n`
      + "Missing 'version' from library in /home/u/arduino-user/libraries/Bad\nError during build: exit status 1\n\n"
      + '[arduino-cli exit 1]\n\narduino-cli compile failed. Check the log above for errors.\n',
      "Missing 'version' from library in /home/u/arduino-user/libraries/Bad"],
    ['no error line: the last line the tool wrote', `${head}Something went wrong in the builder\nError during build: exit status 1\n[arduino-cli exit 1]\n`,
      'Something went wrong in the builder'],
    ['a build that never ran the tool: its error line', 'error: build_sketch: 프로젝트가 유효하지 않습니다\n', 'build_sketch: 프로젝트가 유효하지 않습니다'],
    ['nothing', 'Building…', ''],
  ])('%s', (_, log, reason) => {
    expect(buildFailureReason(log)).toBe(reason);
  });

  it('is told after the failure, in each language, when no problem is listed', () => {
    const said = (lang: string) => {
      const texts = createCatalogue(lang);
      const tr = (key: string, options?: Record<string, unknown>) => String(texts.t(key, options));
      return failedBuildAnnouncement(new Map(), tr, () => 0, "missing 'version' from library");
    };
    expect(['en', 'ko', 'ja'].map(said)).toEqual(["Build failed: missing 'version' from library",
      "빌드 실패: missing 'version' from library", "ビルド失敗: missing 'version' from library"]);
    // Warnings alone did not fail it; an error listed is told as before.
    const tr = (key: string, options?: Record<string, unknown>) => String(createCatalogue('en').t(key, options));
    const warning: ProblemItem = { severity: 'warning', message: 'motor() is not in the code', line: 0, character: 0, source: 'ladder' };
    const error: ProblemItem = { ...warning, severity: 'error', message: 'coil has no source contact' };
    const groups = (items: ProblemItem[]) => new Map([['ladder://0', { uri: 'ladder://0', label: 'Ladder', items }]]);
    expect(failedBuildAnnouncement(groups([warning]), tr, () => 0, 'Missing version')).toBe('Build failed: Missing version');
    expect(failedBuildAnnouncement(groups([error]), tr, () => 0, 'Missing version')).toMatch(/^Build failed\. 1 problem: Error: coil/);
  });
});

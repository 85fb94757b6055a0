import { describe, expect, it } from 'vitest';
import { createCatalogue } from '../i18n/catalogue';
import { clampPercent, indicator, indicatorTexts, outputText, stageStep, type Activity, type Stage, type UploadView } from './stages';

const idleBuild = { state: 'idle', kind: 'build' } as const;
const view = (activity: Activity, stage: Stage, percent: number | null, state: UploadView['state'] = 'running', maxSecs: number | null = null): UploadView =>
  ({ state, activity, stage, percent, stageMaxSecs: maxSecs });

describe('stage labels and step counters', () => {
  // activity, stage, percent, state, max seconds → label in ko / en / ja, hint (en), percent text
  const rows: [Activity, Stage, number | null, UploadView['state'], number | null, [string, string, string], string | null, string | null][] = [
    ['upload', 'transpile', null, 'running', null, ['변환 중 (1/3)', 'Converting (1/3)', '変換中 (1/3)'], null, null],
    ['upload', 'compile', null, 'running', null, ['컴파일 중 (2/3)', 'Compiling (2/3)', 'コンパイル中 (2/3)'], null, null],
    ['upload', 'write', null, 'running', null, ['보드에 연결 중 (3/3)', 'Connecting to board (3/3)', 'ボードに接続中 (3/3)'], null, null],
    ['upload', 'write', 42, 'running', null, ['보드에 쓰는 중 (3/3)', 'Writing to board (3/3)', 'ボードに書き込み中 (3/3)'], null, '42%'],
    ['upload', 'verify', 10, 'running', null, ['검증 중 (3/3)', 'Verifying (3/3)', '検証中 (3/3)'], null, '10%'],
    ['upload', 'prepare', null, 'running', null, ['준비 중 (1/3)', 'Preparing (1/3)', '準備中 (1/3)'], null, null],
    ['reset', 'prepare', null, 'running', null, ['준비 중 (1/2)', 'Preparing (1/2)', '準備中 (1/2)'], null, null],
    ['reset', 'transpile', null, 'running', null, ['변환 중', 'Converting', '変換中'], null, null],
    ['reset', 'write', 100, 'running', null, ['보드에 쓰는 중 (2/2)', 'Writing to board (2/2)', 'ボードに書き込み中 (2/2)'], null, '100%'],
    ['eeprom', 'prepare', null, 'running', null, ['준비 중 (1/3)', 'Preparing (1/3)', '準備中 (1/3)'], null, null],
    ['eeprom', 'eeprom', null, 'running', 30,
      ['EEPROM 지우는 중 (3/3)', 'Erasing EEPROM (3/3)', 'EEPROM を消去中 (3/3)'], 'up to about 30 s', null],
    ['upload', 'done', 100, 'success', null, ['완료', 'Done', '完了'], null, null],
    ['upload', 'failed', null, 'failed', null, ['실패', 'Failed', '失敗'], null, null],
    ['upload', 'cancelled', null, 'cancelled', null, ['취소됨', 'Cancelled', 'キャンセル済み'], null, null],
  ];

  it.each(rows)('%s %s %s (%s)', (activity, stage, percent, state, maxSecs, labels, hint, percentText) => {
    const shown = indicator(view(activity, stage, percent, state, maxSecs), idleBuild);
    expect(shown).not.toBeNull();
    (['ko', 'en', 'ja'] as const).forEach((lang, i) => {
      const texts = indicatorTexts(shown!, createCatalogue(lang).t);
      expect(texts.label).toBe(labels[i]);
      expect(texts.percent).toBe(percentText);
    });
    expect(indicatorTexts(shown!, createCatalogue('en').t).hint).toBe(hint);
    expect(shown!.bar).toBe(state === 'running');
  });

  it('a finished upload keeps no counter, percent or bar', () => {
    expect(indicator(view('upload', 'done', 100, 'success'), idleBuild)).toEqual({
      labelKey: 'panels:upload.stage.done', step: null, maxSecs: null, percent: null, bar: false,
    });
  });

  it('a running build shows compile without a counter, indeterminate', () => {
    for (const [kind, text] of [['build', 'Building'], ['uploader', 'Creating uploader']] as const) {
      const shown = indicator({ ...view('upload', 'transpile', null, 'idle'), stage: null }, { state: 'running', kind });
      expect(shown).toMatchObject({ step: null, percent: null, bar: true });
      expect(indicatorTexts(shown!, createCatalogue('en').t).label).toBe(text);
    }
    expect(indicator({ ...view('upload', 'transpile', null, 'idle'), stage: null }, { state: 'success', kind: 'build' })).toBeNull();
  });

  it.each([
    [42, 42], [100.4, 100], [-3, 0], [41.5, 42], [null, null], [undefined, null], [NaN, null], [Infinity, null], ['42', null],
  ])('percent %s reads %s', (input, expected) => {
    expect(clampPercent(input)).toBe(expected);
  });

  it('counts a stage only in the steps of its activity', () => {
    expect(stageStep('reset', 'eeprom')).toBeNull();
    expect(stageStep('eeprom', 'verify')).toEqual({ index: 2, total: 3 });
    expect(stageStep('upload', 'connect')).toBeNull();
  });
});

describe('Build Output text', () => {
  const t = createCatalogue('en').t;
  it.each([
    ['idle', 'upload', 'build log', 'build log'],
    ['running', 'upload', 'build log', 'build log\n\n--- Upload ---\nup'],
    ['failed', 'reset', '', '\n\n--- Reset Program ---\nup'],
    ['success', 'eeprom', 'b', 'b\n\n--- Reset EEPROM ---\nup'],
  ] as const)('upload %s (%s)', (state, activity, buildLog, expected) => {
    expect(outputText(buildLog, { state, activity, log: 'up' }, t)).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import { createCatalogue } from '../i18n/catalogue';
import { headline, markedLines, parseLocatedError, reasonText } from './locatedError';

// The native rendering of a failed read, behind the project loader's prefix.
const rendered = (prefix: string, line: number, column: number, source: string, carets: number, reason: string) => {
  const gutter = ' '.repeat(String(line).length + 1);
  return `${prefix}TOML parse error at line ${line}, column ${column}\n${gutter}|\n${line} | ${source}\n${gutter}|${' '.repeat(column)}${'^'.repeat(carets)}\n${reason}\n`;
};

describe('a located reader error', () => {
  it('is taken apart: prefix once, place, line, carets and reason', () => {
    const e = parseLocatedError(rendered('TOML 파싱 오류: ', 3, 5, 'name "x"', 1, 'expected `=`, found `"`'))!;
    expect(e).toMatchObject({ before: 'TOML 파싱 오류', line: 3, column: 5, source: 'name "x"', caretStart: 4, caretCount: 1, reason: 'expected `=`, found `"`' });
    expect(markedLines(e)).toEqual({ source: 'name "x"', marker: '    ^' });
  });

  it('is not found in other texts', () => {
    for (const text of ['I/O error: No such file', 'TOML parse error at line 1', '']) expect(parseLocatedError(text)).toBeNull();
  });

  it('cuts a long line around the place and keeps the marker under it, wide characters under wide blanks', () => {
    const source = `${'a'.repeat(60)}=${'b'.repeat(30)}`;
    const e = parseLocatedError(rendered('', 43, 61, source, 1, 'expected a value, found a line break'))!;
    const { source: shown, marker } = markedLines(e);
    expect(Array.from(shown).length).toBeLessThanOrEqual(50);
    expect(Array.from(shown)[Array.from(marker).length - 1]).toBe('=');
    const wide = markedLines(parseLocatedError(rendered('', 1, 4, '이름 =', 1, 'x'))!);
    expect(wide.marker).toBe('\u3000\u3000 ^');
  });

  it.each([
    ['en', 'expected `=`, found a line break', 'Expected `=`, found a line break.'],
    ['ko', 'expected `=`, found a line break', '`=`이(가) 와야 할 자리에 줄 바꿈이(가) 있습니다.'],
    ['ja', 'duplicate key `a` in table `b`', 'テーブル `b` でキー `a` が重複しています。'],
    ['ko', 'invalid value `abc` (a string needs quotes)', '잘못된 값 `abc`: 문자열 값은 따옴표로 감싸야 합니다.'],
    ['ja', 'nesting too deep (more than 128 levels)', 'nesting too deep (more than 128 levels)'],
  ])('says the reason in %s: %s', (lang, reason, said) => {
    const i18n = createCatalogue(lang);
    expect(reasonText(reason, (k, v) => i18n.t(k, v))).toBe(said);
  });

  it('says the place once after the native prefix', () => {
    const i18n = createCatalogue('en');
    const e = parseLocatedError(rendered('TOML parse error: ', 43, 67, 'x', 1, 'r'))!;
    expect(headline(e, (k, v) => i18n.t(k, v))).toBe('TOML parse error · Line 43, column 67');
  });
});

import { describe, expect, it } from 'vitest';
import { codePrintHtml, colourLine, escapeHtml, tokenColour } from './codeHtml';
import { tokenizeCpp } from './tokens';

describe('token colours', () => {
  it.each([
    ['', '#000000'], ['keyword', '#0000ff'], ['keyword.flow', '#af00db'], ['keyword.flow.cpp', '#af00db'],
    ['keyword.directive.cpp', '#0000ff'], ['comment.cpp', '#008000'], ['string.include.cpp', '#a31515'],
    ['number.hex.cpp', '#3030c0'], ['number.float.cpp', '#098658'], ['type.identifier.cpp', '#008080'],
    ['annotation.cpp', '#808080'], ['delimiter.parenthesis.cpp', '#000000'], ['variable.cpp', '#000000'],
    ['constructor', '#000000'], ['hasOwnProperty', '#000000'],
  ])('%s is %s', (type, colour) => {
    expect(tokenColour(type)).toBe(colour);
  });
});

// The spans of a coloured line as [text, colour] pairs.
function spans(html: string): [string, string][] {
  return [...html.matchAll(/<span style="color:(#[0-9a-f]{6})">([^<]*)<\/span>/g)].map((m) => [m[2], m[1]]);
}

describe('colouring a line', () => {
  it('gives text before the first token black, each token its slice, and skips empty slices', () => {
    const html = colourLine('  int x; // n', [
      { offset: 2, type: 'type.cpp' }, { offset: 5, type: '' }, { offset: 6, type: 'keyword.cpp' },
      { offset: 6, type: 'number' }, { offset: 7, type: 'delimiter.cpp' }, { offset: 8, type: 'comment.cpp' },
    ]);
    expect(spans(html)).toEqual([
      ['  ', '#000000'], ['int', '#008080'], [' ', '#000000'], ['x', '#098658'], [';', '#000000'], [' // n', '#008000'],
    ]);
  });

  it('gives a line without tokens one span', () => {
    expect(spans(colourLine('plain', []))).toEqual([['plain', '#000000']]);
  });

  it('escapes every slice', () => {
    expect(escapeHtml(`a<b>&"c"'`)).toBe('a&lt;b&gt;&amp;&quot;c&quot;\'');
    expect(colourLine('x<"&">', [{ offset: 0, type: 'string' }])).toBe('<span style="color:#a31515">x&lt;&quot;&amp;&quot;&gt;</span>');
  });
});

describe('C++ tokens', () => {
  // Each line as [text, type] pieces.
  function pieces(text: string): [string, string][][] {
    const lines = text.split('\n');
    return tokenizeCpp(lines).map((tokens, n) => tokens.map((t, i) => [lines[n].slice(t.offset, tokens[i + 1]?.offset ?? lines[n].length), t.type]));
  }

  it.each([
    ['#include <Wire.h>', [['#include', 'keyword.directive.cpp'], [' ', ''], ['<Wire.h>', 'string.include.cpp']]],
    ['if (x == 0x1F) return;', [
      ['if', 'keyword.flow.cpp'], [' ', ''], ['(', 'delimiter.cpp'], ['x', 'identifier.cpp'], [' ', ''], ['==', 'delimiter.cpp'],
      [' ', ''], ['0x1F', 'number.hex.cpp'], [')', 'delimiter.cpp'], [' ', ''], ['return', 'keyword.flow.cpp'], [';', 'delimiter.cpp'],
    ]],
    ['const float k = 1.5e3f;', [
      ['const', 'keyword.cpp'], [' ', ''], ['float', 'type.cpp'], [' ', ''], ['k', 'identifier.cpp'], [' ', ''], ['=', 'delimiter.cpp'],
      [' ', ''], ['1.5e3f', 'number.cpp'], [';', 'delimiter.cpp'],
    ]],
    ['s = "a\\"b"; // c', [
      ['s', 'identifier.cpp'], [' ', ''], ['=', 'delimiter.cpp'], [' ', ''], ['"a\\"b"', 'string.cpp'], [';', 'delimiter.cpp'],
      [' ', ''], ['// c', 'comment.cpp'],
    ]],
    ['[[nodiscard]] int f();', [
      ['[[nodiscard]]', 'annotation.cpp'], [' ', ''], ['int', 'type.cpp'], [' ', ''], ['f', 'identifier.cpp'], ['();', 'delimiter.cpp'],
    ]],
  ])('%s', (line, expected) => {
    expect(pieces(line)).toEqual([expected]);
  });

  it('carries a block comment over lines', () => {
    expect(pieces('a /* one\ntwo\nthree */ b')).toEqual([
      [['a', 'identifier.cpp'], [' ', ''], ['/* one', 'comment.cpp']],
      [['two', 'comment.cpp']],
      [['three */', 'comment.cpp'], [' ', ''], ['b', 'identifier.cpp']],
    ]);
  });

  it('ends an unterminated text at the end of its line', () => {
    expect(pieces('"open\nx')).toEqual([[['"open', 'string.cpp']], [['x', 'identifier.cpp']]]);
  });
});

describe('printed code', () => {
  const rows = (html: string) => [...html.matchAll(/<div class="print-row" data-line="(\d+)"><span class="print-code">(.*?)<\/span><\/div>/g)]
    .map((m) => [Number(m[1]), spans(m[2]).map((s) => s[0]).join('') || m[2]]);

  it('numbers every line, keeps empty lines as numbered rows and turns CR LF and lone CR into lines', () => {
    expect(rows(codePrintHtml([{ fileName: 'main.ino', code: 'int a;\r\n\r\nint b;\rint c;', languageId: 'cpp' }]))).toEqual([
      [1, 'int a;'], [2, '\u200b'], [3, 'int b;'], [4, 'int c;'],
    ]);
  });

  it('starts every file after the first on a new page, with its name escaped in the header', () => {
    const html = codePrintHtml([
      { fileName: 'main.ino', code: 'x', languageId: 'cpp' }, { fileName: 'a<b>.h', code: '', languageId: 'cpp' },
    ]);
    expect([...html.matchAll(/<section class="([^"]*)"><div class="print-header"><span class="print-header__file">([^<]*)</g)]
      .map((m) => [m[1], m[2]])).toEqual([['print-section', 'main.ino'], ['print-section print-section--break', 'a&lt;b&gt;.h']]);
    expect(rows(html)).toEqual([[1, 'x'], [1, '\u200b']]);
  });

  it('prints one empty section without files', () => {
    expect(codePrintHtml([])).toBe(
      '<section class="print-section"><div class="print-header"><span class="print-header__file"></span></div>'
      + '<div class="print-body"><div class="print-row" data-line="1"><span class="print-code">\u200b</span></div></div></section>');
  });
});

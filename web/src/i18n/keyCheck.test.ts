import { describe, expect, it } from 'vitest';
import { namespaceGaps, placeholderMismatches } from './keyCheck';

describe('catalogue key checks', () => {
  it.each([
    ['a complete tree', 'ns', ['a.b', 'c'], { a: { b: 'x' }, c: 'y' }, { missing: [], extra: [], wrongShape: [] }],
    ['a missing and an extra key', 'ns', ['a.b', 'c'], { a: { b: 'x', d: 'z' } }, { missing: ['c'], extra: ['a.d'], wrongShape: [] }],
    ['a missing namespace', 'ns', ['a', 'b'], undefined, { missing: ['a', 'b'], extra: [], wrongShape: [] }],
    ['a branch where a text belongs', 'ns', ['a'], { a: { b: 'x' } }, { missing: ['a'], extra: ['a.b'], wrongShape: [] }],
    ['a list outside the box-function args', 'ns', ['a'], { a: ['x'] }, { missing: [], extra: [], wrongShape: ['a'] }],
    ['box-function args as a list', 'boxfnDesc', ['TON.args', 'TON.example'], { TON: { args: ['x', 'y'], example: 'e' } },
      { missing: [], extra: [], wrongShape: [] }],
    ['box-function args as one text', 'boxfnDesc', ['TON.args'], { TON: { args: 'x' } }, { missing: [], extra: [], wrongShape: ['TON.args'] }],
    ['a number where a text belongs', 'ns', ['a'], { a: 3 }, { missing: [], extra: [], wrongShape: ['a'] }],
  ])('%s', (_name, ns, expected, texts, gaps) => {
    expect(namespaceGaps(ns, expected, texts)).toEqual(gaps);
  });

  it('names the keys whose placeholders differ from Korean, in lists too', () => {
    const ko = { a: '{{n}}개 {{m}}', b: ['{{x}}', 'y'], c: '없음' };
    const en = { a: '{{m}} of {{n}}', b: ['y', '{{z}}'], c: 'none {{q}}' };
    const ja = { a: '{{ n }}{{m}}', b: ['{{x}}'], c: 'なし' };
    expect(placeholderMismatches('ns', ['a', 'b', 'c'], { ko, en, ja })).toEqual(['ns:b en {z} but ko {x}', 'ns:c en {q} but ko {}']);
  });
});

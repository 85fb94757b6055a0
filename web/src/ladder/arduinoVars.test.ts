import { describe, expect, it } from 'vitest';
import { checkCvar, cvarCandidates, cvarReference, readReport, type ArduinoGlobal, type GlobalsReport } from './arduinoVars';
import { commitRule } from './commit';

const v = (name: string, cls: ArduinoGlobal['class'], isConst = false): ArduinoGlobal => ({ name, ctype: cls, class: cls, isConst, tab: 'main', line: 1 });
const report: GlobalsReport = {
  vars: [v('running', 'bit'), v('flags', 'byte'), v('speed', 'word'), v('ratio', 'float'), v('LIMIT', 'word', true), v('done', 'bit', true), v('blob', 'unsupported')],
  skipped: [],
  functionNames: [],
};

describe('Arduino variables', () => {
  it.each<[string, ReturnType<typeof cvarReference>]>([
    ['speed', { base: 'speed' }], ['flags.3', { base: 'flags', bit: 3 }], ['M0', null], ['a.b', null], ['', null], ['2x', null],
  ])('reference of %j', (text, ref) => expect(cvarReference(text)).toEqual(ref));

  it.each<[string, string, string]>([
    ['ContactA', 'running', 'ok'], ['ContactA', 'running.1', 'bitOnBool'], ['ContactA', 'flags.3', 'ok'], ['ContactA', 'flags.8', 'bitOutOfRange'],
    ['ContactA', 'speed', 'notABit'], ['OutCoil', 'speed', 'notACoil'], ['ContactA', 'ratio.1', 'bitOnFloat'], ['OutCoil', 'done', 'readOnly'],
    ['ContactA', 'done', 'ok'], ['ContactA', 'blob', 'unsupportedType'], ['ContactA', 'nothing', 'none'], ['LineH', 'running', 'none'],
  ])('%s with %s', (type, text, expected) => {
    const c = checkCvar(type as never, text, report);
    expect(c.kind === 'invalid' ? c.problem : c.kind).toBe(expected);
  });

  it('completion offers bits by name, wider variables with a bit still to type, no floats, no clash with a symbol', () => {
    const contact = cvarCandidates(report, [{ address: 'M0', name: 'Running' }], 'contact').map((c) => c.commit);
    expect(contact).toEqual(['flags.', 'speed.', 'LIMIT.', 'done']);
    expect(cvarCandidates(report, [], 'coil').map((c) => c.commit)).toEqual(['running', 'flags.', 'speed.']);
  });

  it('the commit rule takes a usable variable as the code and refuses a misuse', () => {
    expect(commitRule('running', 'ContactA', [], report)).toEqual({ kind: 'resolved', code: 'running' });
    expect(commitRule('speed', 'OutCoil', [], report)).toMatchObject({ kind: 'invalid', check: { problem: 'notACoil' } });
    expect(commitRule('later', 'ContactA', [], report)).toEqual({ kind: 'resolved', code: '', pending: 'later' });
  });

  it('a malformed report reads as no variables', () => {
    expect(readReport(null)).toEqual({ vars: [], skipped: [], functionNames: [] });
    expect(readReport({ vars: [{ nope: 1 }], skipped: 3 }).vars).toEqual([]);
  });
});

describe('commit rule', () => {
  const symbols = [{ address: 'P1', name: 'Stop' }];
  it.each<[string, string | null, ReturnType<typeof commitRule>]>([
    ['p0', 'ContactA', { kind: 'resolved', code: 'P0' }],
    ['stop', 'ContactB', { kind: 'resolved', code: 'P1', pending: 'stop' }],
    ['D0 > 100', 'ContactA', { kind: 'resolved', code: 'D0 > 100' }],
    ['true', 'ContactA', { kind: 'resolved', code: 'true' }],
    ['', 'OutCoil', { kind: 'resolved', code: '' }],
    ['m5', 'None', { kind: 'merge', code: 'M5' }],
    ['label', 'None', { kind: 'reject' }],
    ['label', null, { kind: 'reject' }],
    ['MOV Stop D1', 'Func', { kind: 'merge', code: 'MOV P1 D1' }],
  ])('%j in %s', (text, type, expected) => {
    expect(commitRule(text, type as never, symbols)).toEqual(expected);
  });
});

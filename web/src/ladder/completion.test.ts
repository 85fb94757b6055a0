import { describe, expect, it } from 'vitest';
import {
  boxOptions, callSlots, callText, completionPins, rungCallableFunctions, contactOptions, pinDescription, usedDoneBits,
  type Sources,
} from './completion';
import { readPins } from '../boards/boardData';
import type { ArduinoGlobal } from './arduinoVars';

const t = (k: string) => k;
const pin = (ldindex: string, usepin = true, extra: Record<string, string> = {}) => ({ ldindex, name: `pin ${ldindex}`, arduino_pin: '2', kind: 'DIGITAL', description: `desc ${ldindex}`, usepin, ...extra });
const v = (name: string, cls: ArduinoGlobal['class'], isConst = false): ArduinoGlobal => ({ name, ctype: cls, class: cls, isConst, tab: 'main', line: 3 });

const sources = (over: Partial<Sources> = {}): Sources => ({
  pins: completionPins(readPins([pin('P10'), pin('M0'), pin('P1'), pin('P2', false), pin(''), pin('P11')])),
  symbols: [{ address: 'M5', name: 'p1Start' }, { address: 'D10', name: 'Speed' }, { address: 'T3', name: 'Delay' }, { address: 'C1', name: 'Count' }],
  report: { vars: [v('P1flag', 'bit'), v('level', 'word'), v('LIMIT', 'word', true), v('ratio', 'float')], skipped: [], functionNames: [] },
  doneBits: ['T0', 'T4', 'C2'],
  functions: rungCallableFunctions(['int readSensor(int pin, int avg) {\n  return 0;\n}\nvoid setup() {}\nint digitalRead(int p) { return 0; }\n']),
  language: 'en',
  ...over,
});

const commits = (list: { commit: string }[]) => list.map((o) => o.commit);

describe('contact editor options', () => {
  it.each<[string, 'contact' | 'coil' | null, string[]]>([
    ['P1', 'contact', ['P1', 'p1Start', 'P10', 'P11', 'P1flag']],
    ['p', 'contact', ['p1Start', 'P1', 'P10', 'P11', 'P1flag']],
    ['M', 'coil', ['M0']],
    ['le', 'contact', ['level.']],
    ['LI', 'coil', []],
    ['t', 'contact', ['T0', 'T4']],
    ['C', 'contact', ['Count', 'C2']],
    ['P1f', 'contact', ['P1flag']],
    ['', 'contact', []],
  ])('%j as %s', (f, role, expected) => {
    expect(commits(contactOptions(f, sources(), role, t))).toEqual(expected);
  });

  it('shows pin descriptions in the interface language, falling back to the Korean text', () => {
    const p = readPins([pin('P0', true, { description_en: 'Start button', description_ja: '' })])[0];
    expect([pinDescription(p, 'en'), pinDescription(p, 'ja'), pinDescription(p, 'ko')]).toEqual(['Start button', 'desc P0', 'desc P0']);
    expect(contactOptions('P0', sources({ pins: [p], language: 'en' }), 'contact', t)[0].title).toBe('2\nStart button');
  });
});

describe('box-function editor options', () => {
  it.each<[string, string[]]>([
    ['to', ['plc:TON', 'plc:TOFF', 'function:tone']],
    ['TON T0 S', ['symbol:Speed']],
    ['TON De', ['symbol:Delay', 'function:delay', 'function:delayMicroseconds', 'function:detachInterrupt']],
    ['TON T0 l', []],
    ['MOV l', ['cvar:level', 'cvar:LIMIT', 'function:lowByte']],
    ['MOV D0 l', ['cvar:level', 'function:lowByte']],
    ['SHL D0 2 l', ['function:lowByte']],
    ['SET P', ['symbol:p1Start', 'cvar:P1flag', 'function:pinMode', 'function:pulseIn', 'function:pow']],
    ['D0 = read', ['function:readSensor']],
    ['D0 = digitalR', ['function:digitalRead']],
  ])('%j', (text, expected) => {
    const shown = boxOptions(text, text.length, sources(), t).map((o) => `${o.type}:${o.type === 'plc' ? o.keyword : o.commit}`);
    expect(shown).toEqual(expected);
  });

  it('offers a function defined in a tab once, as the user\'s, before the built-ins', () => {
    const fns = rungCallableFunctions(['int digitalRead(int p) { return 0; }']);
    expect(fns.filter((f) => f.name === 'digitalRead')).toEqual([{ name: 'digitalRead', detail: '(int p)', source: 'ino' }]);
    expect(fns[0].name).toBe('digitalRead');
    // The built-ins read as calls; the sketch's entry points are not offered.
    expect(fns.find((f) => f.name === 'map')).toEqual({ name: 'map', detail: '(value, fromLow, fromHigh, toLow, toHigh)', source: 'builtin' });
    expect(fns.filter((f) => f.name === 'setup' || f.name === 'loop')).toEqual([]);
  });
});

describe('calls and their argument slots', () => {
  it.each<[string, string, string, string]>([
    ['readSensor', '(int pin, int avg)', 'readSensor(pin, avg)', 'pin'],
    ['millis', '()', 'millis()', ''],
    ['f', 'no parens', 'f()', ''],
    ['g', '(const char *name, int (*cb)(int), byte buf[4])', 'g(name, int, buf)', 'name'],
  ])('%s%s', (name, detail, text, selected) => {
    const c = callText(name, detail);
    expect(c.text).toBe(text);
    expect(c.text.slice(c.select[0], c.select[1])).toBe(selected);
  });

  it('steps through call arguments, nested commas staying inside one argument', () => {
    const text = 'D0 = f(a, g(b, c), x[1, 2])';
    const call = callSlots(text, text.indexOf('('))!;
    expect(call.slots.map((s) => text.slice(s.start, s.end))).toEqual(['a', 'g(b, c)', 'x[1, 2]']);
    expect(call.close).toBe(text.length - 1);
  });
});

describe('used timer and counter done bits', () => {
  it('collects every keyword\'s T/C operand, drops the D prefix, merges and sorts', () => {
    const cells = ['TON T10 100', 'ton t2 5', 'CTU DC3 4', 'MOV T5 D0', 'T9 = 1', 'TON D0 1', 'CTU C3 1'].map((code, i) => ({ row: i, col: 0, type: 'Func' as const, code }));
    expect(usedDoneBits([{ cells }, { cells: [{ row: 0, col: 1, type: 'ContactA', code: 'TON T1 1' }] }])).toEqual(['C3', 'T2', 'T5', 'T10']);
  });
});

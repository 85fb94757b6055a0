import { afterEach, describe, expect, it } from 'vitest';
import { arduinoDoc } from '../i18n/texts/arduinoDoc';
import {
  ARDUINO_API, callableFunctions, clearRecentLabels, docKeyOf, leadingIdentifier, offeredRecently, recordRecentLabel,
  scanUserFunctions,
} from './arduinoApi';

describe('Arduino completion table', () => {
  it('has 46 functions, 23 constants, 14 types and 16 keywords, in that order, each documented in every language', () => {
    const kinds = ARDUINO_API.map((e) => e.kind);
    const runs = kinds.reduce<Array<[string, number]>>((acc, k) => {
      if (acc.length && acc[acc.length - 1][0] === k) acc[acc.length - 1][1] += 1;
      else acc.push([k, 1]);
      return acc;
    }, []);
    expect(runs).toEqual([['function', 46], ['constant', 23], ['type', 14], ['keyword', 16]]);
    for (const lang of ['ko', 'en', 'ja'] as const) {
      const docs = arduinoDoc[lang].doc as Record<string, string>;
      expect(ARDUINO_API.map((e) => e.docKey.slice(4)).sort()).toEqual(Object.keys(docs).sort());
    }
    expect(new Set(ARDUINO_API.map((e) => e.label)).size).toBe(99);
  });

  it.each([
    ['digitalWrite', 'digitalWrite(${1:pin}, ${2:value})', true, 'void digitalWrite(pin, value)'],
    ['setup', 'void setup() {\n\t$0\n}', true, 'void setup()'],
    ['Serial.begin', 'Serial.begin(${1:9600})', true, 'void Serial.begin(speed)'],
    ['millis', 'millis()', true, 'unsigned long millis()'],
    ['HIGH', 'HIGH', false, 'HIGH'],
    ['unsigned long', 'unsigned long', false, 'unsigned long'],
  ])('%s inserts %j', (label, insertText, snippet, detail) => {
    expect(ARDUINO_API.find((e) => e.label === label)).toMatchObject({ insertText, snippet, detail });
  });

  it.each([
    ['Serial.begin', 'doc.Serial_begin'], ['unsigned int', 'doc.unsigned_int'], ['pinMode', 'doc.pinMode'],
  ])('%s is documented under %s', (label, key) => {
    expect(docKeyOf(label)).toBe(key);
  });
});

describe('functions of the open tabs', () => {
  const main = 'void setup() {\n}\nvoid loop() {\n  if (x) {\n  }\n  while (true) { }\n}\nint f(int a) { return a; }\n';
  const second = 'void setLed(int a, int b)\n{\n}\nvoid setup( ) {}\nstatic int scale( long v ) { return v; }\n';

  it('are found once each, first definition first, without control words and one-letter names', () => {
    expect(scanUserFunctions([main, second])).toEqual([
      { name: 'setup', params: '' },
      { name: 'loop', params: '' },
      { name: 'setLed', params: 'int a, int b' },
      { name: 'scale', params: 'long v' },
    ]);
  });

  it.each([
    ['// void old(int a) {\n/* int older() { */\nvoid kept(int a) {}', ['kept']],
    ['const char *s = "fake(int x) {";\nchar c = \'(\';\nint real(char c) { return c; }', ['real']],
    ['#define BODY(x) { x; }\n#define TWO(a) \\\n  { a; }\nvoid after() {}', ['after']],
    ['void spliced(int a, \\\n  int b) /* note */ {\n}', ['spliced']],
    ['void outer(int inner(int) {}', ['inner']],
    ['struct S { int get() const { return 1; } };\nvoid S2::run(long v)\n// the body\n{ }', ['run']],
  ])('read as the compiler reads %j', (text, names) => {
    expect(scanUserFunctions([text]).map((f) => f.name)).toEqual(names);
  });

  it('give the parameters on one line', () => {
    expect(scanUserFunctions(['void setLed(int a,\n             int b) {}'])).toEqual([{ name: 'setLed', params: 'int a, int b' }]);
  });

  it('come before the built-in functions that they do not define, for the box-function editor', () => {
    const list = callableFunctions([second]);
    expect(list.slice(0, 3)).toEqual([
      { name: 'setLed', detail: '(int a, int b)', source: 'ino' },
      { name: 'setup', detail: '()', source: 'ino' },
      { name: 'scale', detail: '(long v)', source: 'ino' },
    ]);
    expect(list.filter((f) => f.name === 'setup')).toHaveLength(1);
    expect(list.find((f) => f.name === 'loop')).toEqual({ name: 'loop', detail: 'void loop()', source: 'builtin' });
    expect(list).toHaveLength(3 + 45);
  });
});

describe('names the language server offered', () => {
  afterEach(() => clearRecentLabels());

  it('hide the same user function for 800 ms', () => {
    recordRecentLabel('setLed', 1000);
    expect(offeredRecently('setLed', 1800)).toBe(true);
    expect(offeredRecently('setLed', 1801)).toBe(false);
    expect(offeredRecently('other', 1000)).toBe(false);
    clearRecentLabels();
    expect(offeredRecently('setLed', 1000)).toBe(false);
  });

  it.each([
    [' setLed(int a, int b)', 'setLed'], ['digitalWrite', 'digitalWrite'], ['•fill_setpoint', null], ['Serial', 'Serial'],
  ])('%j leads with %j', (label, name) => {
    expect(leadingIdentifier(label)).toBe(name);
  });
});

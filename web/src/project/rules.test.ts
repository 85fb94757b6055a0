import { beforeAll, describe, expect, it } from 'vitest';
import { initCatalogue } from '../i18n/catalogue';
import {
  addIncludeBlock, definesSetup, fileName, fileStem, hasIncludeBlock, INCLUDE_BLOCK, includeBlockLines, includeBlockRange, injectLoopCall, mainContent, newProject,
  normaliseOnOpen, openNotices, removeIncludeBlock, removeLoopCall, renameCalls, saveAsPath,
} from './rules';
import type { Code, Project } from './types';

beforeAll(() => {
  initCatalogue('en');
});

const SETUP = 'void setup() {\n}\n\nvoid loop() {\n}\n';

function project(code: Code[], ladders: string[] = []): Project {
  return { ...newProject(), code, ladders: ladders.map((name) => ({ name, cells: [] })) };
}

describe('file names', () => {
  it.each([
    ['C:\\work\\Pump.vk2', 'Pump.vk2', 'Pump'],
    ['/home/a/pump.tar.vk2', 'pump.tar.vk2', 'pump.tar'],
    ['/home/a/.vk2', '.vk2', '.vk2'],
    ['/home/a/noext', 'noext', 'noext'],
    ['mixed/dir\\x.vk2', 'x.vk2', 'x'],
  ])('%s: name %s, stem %s', (path, name, stem) => {
    expect(fileName(path)).toBe(name);
    expect(fileStem(path)).toBe(stem);
  });
  it('an unsaved project is Untitled', () => expect(fileName(undefined)).toBe('Untitled'));

  it.each([
    ['/d/pump', '/d/pump.vk2'],
    ['/d/pump.vk2', '/d/pump.vk2'],
    ['/d/pump.VK2', '/d/pump.VK2'],
    ['/d/pump. ', '/d/pump.vk2'],
    ['/d/pump.vk2. . ', '/d/pump.vk2'],
    ['C:\\d\\pump', 'C:\\d\\pump.vk2'],
    ['/d/...', '/d/...'],
  ])('save as %j writes %j', (chosen, path) => {
    expect(saveAsPath(chosen)).toBe(path);
  });
});

describe('include block', () => {
  const B = INCLUDE_BLOCK;
  const BOM = '\ufeff';
  // Tab texts of each shape the user meets, and where the generated block
  // stands in them: lines [start, end), or null when the tab has none.
  const SHAPES: Array<[string, string, { start: number; end: number } | null]> = [
    ['the block at the top', B + SETUP, { start: 0, end: 5 }],
    ['one generated include, a blank line', '#include "ino_shared.h"\n\nint x;\n', { start: 0, end: 2 }],
    ['one generated include, no blank line', '#include "ino_shared.h"\nint x;\n', { start: 0, end: 1 }],
    ['spaces around the parts', '  #  include   "symbols_generated.h"  \nint x;\n', { start: 0, end: 1 }],
    ['CR LF line ends', B.replace(/\n/g, '\r\n') + 'int x;\r\n', { start: 0, end: 5 }],
    ['a library above the block', '#include <Arduino.h>\n' + B + SETUP, { start: 1, end: 6 }],
    ['a define, then a library, then the block', '#define X 1\n#include <Lib.h>\n' + B + SETUP, { start: 2, end: 7 }],
    ['a comment above the block', '// header\n' + B + SETUP, { start: 1, end: 6 }],
    ['a copyright block comment above the block', '/* (c) 2024\n * Pump works\n */\n' + B + SETUP, { start: 3, end: 8 }],
    ['a comment closed on the next line', '#include <Wire.h>  /* I2C bus: SDA 20,\n   SCL 21 */\n' + B + SETUP, { start: 2, end: 7 }],
    ['a quoted include above the block', '#include "cfg.h"\n' + B + SETUP, { start: 1, end: 6 }],
    ['a #pragma and a conditional that closed', '#pragma once\n#ifdef X\n#define Y\n#endif\n' + B, { start: 4, end: 9 }],
    ['a leading BOM', BOM + B + SETUP, { start: 0, end: 5 }],
    ['a BOM, then a define', BOM + '#define X 1\n' + B + SETUP, { start: 1, end: 6 }],
    ['the block inside a block comment', '/*\n' + B + '*/\n' + SETUP, null],
    ['an include on a directive line that opens a block comment', '#define A 1 /*\n#include "velka_runtime.h"\n*/\n' + SETUP, null],
    ['a line comment ending in a backslash', '// see \\\n#include "velka_runtime.h"\n' + SETUP, null],
    ['a directive ending in a backslash', '#define LONG 1 + \\\n#include "velka_runtime.h"\n' + SETUP, null],
    ['a backslash and spaces before the line end', '// see \\  \n#include "velka_runtime.h"\n' + SETUP, null],
    ['the block under #if 0', '#if 0\n' + B + '#endif\n' + SETUP, null],
    ['the block under #if 0 after a comment on its line', '/* off */ #if 0\n' + B + '#endif\n' + SETUP, null],
    ['the block under #if 0 after a comment begun a line before', '/* off\n */ #if 0\n' + B + '#endif\n' + SETUP, null],
    ['the block under #if 0 after a line comment that a lone CR ends', '// old\r#if 0\n' + B + '#endif\n' + SETUP, null],
    ['a line comment that a backslash before a lone CR continues', '// old \\\r#if 0\n' + B + '#endif\n' + SETUP, { start: 1, end: 6 }],
    ['the block after code', 'int x;\n' + B + SETUP, null],
    ['the block after a raw string', 'const char* s = R"(\n#include "ino_shared.h"\n)";\n', null],
    ['the header named in a string', '#define H "#include \\"ino_shared.h\\""\n' + SETUP, null],
    ['a library only', '#include <Arduino.h>\n' + SETUP, null],
    ['another quoted header', '#include "other.h"\n', null],
    ['a BOM alone on the line of U+FEFF', BOM + '\n' + SETUP, null],
    ['an empty tab', '', null],
  ];

  it.each(SHAPES)('%s: the block is %j', (_what, text, range) => {
    expect(includeBlockRange(text)).toEqual(range);
    expect(hasIncludeBlock(text)).toBe(range !== null);
    expect(includeBlockLines(text)).toBe(range !== null && range.start === 0 ? range.end : 0);
  });

  /** The lines of `after` equal those of `before` but for `lines` inserted at `at`. */
  function onlyInserted(before: string, after: string, at: number, lines: string[]): void {
    const b = before.split('\n');
    const a = after.split('\n');
    expect(a.slice(0, at)).toEqual(b.slice(0, at));
    expect(a.slice(at, at + lines.length)).toEqual(lines);
    expect(a.slice(at + lines.length)).toEqual(b.slice(at));
  }

  it.each(SHAPES)('%s: adding and removing the block changes only its own lines', (_what, text, range) => {
    const added = addIncludeBlock(text);
    const blockLines = B.split('\n').slice(0, 5);
    if (range !== null) {
      expect(added).toBe(text);
    } else if (text.startsWith(BOM)) {
      onlyInserted(text.slice(1), added.slice(1), 0, blockLines);
      expect(added.startsWith(BOM + '#include "velka_runtime.h"')).toBe(true);
    } else {
      onlyInserted(text, added, 0, blockLines);
    }
    expect(addIncludeBlock(added)).toBe(added);
    expect(includeBlockRange(added)).not.toBeNull();
    const removed = removeIncludeBlock(added);
    const { start, end } = includeBlockRange(added)!;
    const n = added.split('\n');
    const withoutBom = (t: string) => (t.startsWith(BOM) ? t.slice(1) : t);
    expect(withoutBom(removed).split('\n')).toEqual(withoutBom([...n.slice(0, start), ...n.slice(end)].join('\n')).split('\n'));
    expect(removed.startsWith(BOM)).toBe(text.startsWith(BOM));
    // Switching the ladder off and on again gives back a tab that had the block in front.
    if (range === null) expect(removed).toBe(text);
    if (text.replace(BOM, '').startsWith(B)) expect(addIncludeBlock(removed)).toBe(text);
  });

  it('removes exactly the detected lines and leaves a text without a block as it is', () => {
    expect(removeIncludeBlock(B + SETUP)).toBe(SETUP);
    expect(removeIncludeBlock('#include "ino_shared.h"\n\nint x;\n')).toBe('int x;\n');
    expect(removeIncludeBlock('#define X 1\n#include <Lib.h>\n' + B + SETUP)).toBe('#define X 1\n#include <Lib.h>\n' + SETUP);
    expect(removeIncludeBlock('/*\n' + B + '*/\n')).toBe('/*\n' + B + '*/\n');
    expect(removeIncludeBlock(BOM + B + SETUP)).toBe(BOM + SETUP);
  });

  it('the blank line after the block is blank by White_Space, as the compiler reads it', () => {
    // U+FEFF is no white space; U+0085 and U+3000 are.
    expect(includeBlockRange('#include "ino_shared.h"\n\ufeff\nint x;\n')).toEqual({ start: 0, end: 1 });
    expect(includeBlockRange('#include "ino_shared.h"\n\u0085\u3000\nint x;\n')).toEqual({ start: 0, end: 2 });
  });

  it('a new project has the block and calls its ladder only with the ladder enabled', () => {
    expect(newProject({ ladderEnabled: true }).code[0].content).toBe(
      `${INCLUDE_BLOCK}void setup() {\n}\n\nvoid loop() {\n    ladderLoop();\n}\n`);
    expect(newProject({ ladderEnabled: false }).code[0].content).toBe(SETUP);
    const p = newProject({ boardId: 'plc2560', modules: { x: 2 }, pinOverrides: [] });
    expect(p.board.target).toBe('plc2560');
    expect(p.modules).toEqual({ x: 2 });
    expect(p.pin_overrides).toBeUndefined();
    expect(newProject().board.target).toBe('plc2560');
  });
});

describe('normalisation on open', () => {
  it('renames tab 0 to the file stem', () => {
    const p = normaliseOnOpen(project([{ name: 'main', language: 'ino', content: INCLUDE_BLOCK + SETUP }]), '/d/Pump.vk2', true);
    expect(p.code[0].name).toBe('Pump');
    expect(p.code[0].content).toBe(INCLUDE_BLOCK + SETUP);
  });

  it.each([
    ['a define, then a library, then the block', '#define X 1\n#include <Lib.h>\n' + INCLUDE_BLOCK + SETUP],
    ['a library, then the block', '#include <ArduinoJson.h>\n' + INCLUDE_BLOCK + SETUP],
    ['the block, then a library', INCLUDE_BLOCK + '#include <ArduinoJson.h>\n' + SETUP],
    ['a copyright comment, then the block', '/* (c)\n */\n' + INCLUDE_BLOCK + SETUP],
    ['a BOM, then the block', '\ufeff' + INCLUDE_BLOCK + SETUP],
  ])('keeps every line of a main tab that holds the block: %s', (_what, content) => {
    const kept = project([{ name: 'Pump', language: 'ino', content }, { name: 'more', language: 'ino', content: '#include "ino_shared.h"\n\nint y;\n' }]);
    expect(normaliseOnOpen(kept, '/d/Pump.vk2', true).code).toBe(kept.code);
    expect(normaliseOnOpen(kept, '/d/Pump.vk2', false).code).toBe(kept.code);
  });

  it('returns the same record when nothing changes', () => {
    const given = project([{ name: 'Pump', language: 'ino', content: INCLUDE_BLOCK + SETUP }]);
    expect(normaliseOnOpen(given, '/d/Pump.vk2', true).code).toBe(given.code);
  });

  it('adds a main tab that calls every ladder when there is no code', () => {
    const p = normaliseOnOpen(project([], ['a', 'b']), '/d/x.vk2', true);
    expect(p.code).toEqual([{
      name: 'x', language: 'ino', content: `${INCLUDE_BLOCK}void setup() {\n}\n\nvoid loop() {\n    a();\n    b();\n}\n`,
    }]);
    expect(normaliseOnOpen(project([], ['a']), '/d/x.vk2', false).code[0].content).toBe(mainContent(false, []));
  });

  it('brings the first ino tab, holding setup(), to the front past tabs of other languages', () => {
    const p = normaliseOnOpen(project([
      { name: 'util', language: 'h', content: 'int f();' },
      { name: 'main', language: 'ino', content: 'void  setup ( )\n{\n}\n' },
      { name: 'helpers', language: 'ino', content: 'int g() {}' },
    ]), '/d/m.vk2', false);
    expect(p.code.map((c) => c.name)).toEqual(['m', 'util', 'helpers']);
    expect(openNotices(p)).toEqual([]);
  });

  it('takes C\'s setup(void) for setup() too', () => {
    const p = normaliseOnOpen(project([
      { name: 'util', language: 'h', content: 'int f();' },
      { name: 'main', language: 'ino', content: 'void setup( void ) {\n}\n' },
    ]), '/d/m.vk2', false);
    expect(p.code.map((c) => c.name)).toEqual(['m', 'util']);
  });

  // The build joins the ino tabs from the first on: a later ino tab never
  // comes to the front, and the user is told what to move.
  it.each([
    ['the file named like the main tab', '/d/drum.vk2', ['drum', 'beats', 'motors'], ['drum', 'beats', 'motors']],
    ['another file name', '/d/robot.vk2', ['drum', 'beats', 'motors'], ['robot', 'beats', 'motors']],
    ['a header first', '/d/m.vk2', ['pins', 'drum', 'motors'], ['m', 'drum', 'motors']],
  ])('keeps the order of a sketch whose setup() is in a later ino tab: %s', (_what, path, names, want) => {
    const content = (name: string) => (name === 'motors' ? 'void setup() {\n  pinMode(pins[0], OUTPUT);\n}\n' : `int ${name}_x;\n`);
    const given = project(names.map((name) => ({ name, language: name === 'pins' ? 'h' as const : 'ino' as const, content: content(name) })));
    const p = normaliseOnOpen(given, path, false);
    expect(p.code.map((c) => c.name)).toEqual(want);
    expect(p.code.map((c) => c.content)).toEqual(given.code.map((c) => c.content));
    const main = want[names[0] === 'pins' ? 1 : 0];
    expect(openNotices(p)).toEqual([
      `setup() is in the code tab 'motors', not in the main tab '${main}'. The tabs keep their order, so the build sees the sketch as it was written. `
      + `The ladder and the PLC memory (M, D, R, monitoring) need setup() in the main tab: to use them, move the setup() function from 'motors' into '${main}'.`,
    ]);
  });

  // Where setup() is decides the notice and which tab may come to the
  // front: a definition at file scope, read token by token as the build
  // finds it.
  it.each([
    ['a plain definition', 'void setup() {\n}\n', true],
    ['C\'s (void)', 'void setup(void){}', true],
    ['comments and blanks between the tokens', 'void /* a */ setup // b\n ( /* c */ ) // d\n{}', true],
    ['line splices between the tokens', 'void \\\nsetup\\\r\n(\\  \n)\\\n{}', true],
    ['a splice that joins void and setup into one word', 'void\\\nsetup() {}', false],
    ['a name cut by a splice', 'void set\\\nup() {}', true],
    ['after a byte-order mark', '\ufeffvoid setup() {}', true],
    ['after a raw string holding a brace', 'const char* s = R"x(})x";\nvoid setup() {}', true],
    ['in a line comment', '// void setup() {\nint x;\n', false],
    ['in a line comment that a splice continues', '// old \\\nvoid setup() {}\n', false],
    ['in a block comment', '/*\nvoid setup() {\n}\n*/\n', false],
    ['in a string', 'const char* s = "void setup() {}";\n', false],
    ['in a raw string', 'const char* s = R"(\nvoid setup() {\n)";\n', false],
    ['in a character literal', "char c = 'void setup() {}';\n", false],
    ['on a #define line', '#define BODY void setup() {}\n', false],
    ['on a #define line that a splice continues', '#define BODY \\\n  void setup() {}\n', false],
    ['a declaration only', 'void setup();\nvoid loop() {}\n', false],
    ['a call', 'void loop() { setup(); }\n', false],
    ['with a parameter', 'void setup(int mode) {}\n', false],
    ['another return type', 'int setup() { return 0; }\n', false],
    ['a member function in a class', 'struct Rig {\n  void setup() {}\n};\n', false],
    ['a function in a namespace', 'namespace rig {\nvoid setup() {}\n}\n', false],
    ['an out-of-class member definition', 'struct Rig { void setup(); };\nvoid Rig::setup() {}\n', false],
    ['after a class with a member setup()', 'struct Rig { void setup() {} };\nvoid setup() {}\n', true],
  ])('setup() %s: defined %s', (_what, content, defined) => {
    expect(definesSetup(content)).toBe(defined);
  });

  it.each([
    ['mentions it only in a comment', '// void setup() { is in motors\nint drum_x;\n', 1],
    ['declares it only', 'void setup();\nint drum_x;\n', 1],
    ['holds it in a class only', 'struct Rig { void setup() {} };\n', 1],
    ['mentions it in a comment and defines it too', '// void setup() {\nvoid setup() {\n}\n', 0],
  ])('a main tab that %s: %i notices of setup() in a later tab', (_what, main, notices) => {
    const given = project([
      { name: 'drum', language: 'ino', content: main },
      { name: 'motors', language: 'ino', content: 'void setup() {\n}\n' },
    ]);
    const p = normaliseOnOpen(given, '/d/drum.vk2', false);
    expect(p.code).toBe(given.code);
    expect(openNotices(p).filter((n) => n.startsWith('setup() is in'))).toHaveLength(notices);
  });

  it('brings no later ino tab forward when setup() in the first one stands only in a comment', () => {
    const p = normaliseOnOpen(project([
      { name: 'util', language: 'h', content: 'int f();' },
      { name: 'main', language: 'ino', content: '/* void setup() { */\n' },
      { name: 'helpers', language: 'ino', content: 'void setup() {}' },
    ]), '/d/m.vk2', false);
    expect(p.code.map((c) => c.name)).toEqual(['m', 'main', 'helpers']);
  });

  it('tells every stored tab whose name a sketch file cannot take, and opens it', () => {
    const p = normaliseOnOpen(project([
      { name: 'main', language: 'ino', content: SETUP },
      { name: 'a:b', language: 'ino', content: '' },
      { name: 'say"hi', language: 'cpp', content: '' },
      { name: 'fine', language: 'ino', content: '' },
    ]), '/d/p|q.vk2', false);
    expect(p.code.map((c) => c.name)).toEqual(['p|q', 'a:b', 'say"hi', 'fine']);
    expect(openNotices(p)).toEqual([
      "The project file's name 'p|q', which names the main code tab, contains `|`, which a sketch file cannot take. Save the project under a name without it (Save As).",
      "The code tab 'a:b' has a name that a sketch file cannot take (it contains `:`). Rename the tab; until then code assistance leaves it out.",
      'The code tab \'say"hi\' has a name that a sketch file cannot take (it contains `"`). Rename the tab; until then code assistance leaves it out.',
    ]);
  });

  it('adds the include block to the first ino tab with the ladder enabled, not otherwise', () => {
    const code: Code[] = [{ name: 'm', language: 'ino', content: SETUP }];
    expect(normaliseOnOpen(project(code), '/d/m.vk2', true).code[0].content).toBe(INCLUDE_BLOCK + SETUP);
    expect(normaliseOnOpen(project(code), '/d/m.vk2', false).code[0].content).toBe(SETUP);
  });

  it.each([
    ['/d/helper.vk2', "A code with the same name already exists, so main cannot be synced to 'helper'. Rename the 'helper' code first."],
    ['/d/.vk2', "File name '.vk2' is not suitable as the main name (starts with a dot or contains a path separator)."],
    ['/d/', "Cannot extract a file name from path '/d/'."],
  ])('opening %s fails with %j', (path, message) => {
    const given = project([
      { name: 'main', language: 'ino', content: SETUP },
      { name: 'x', language: 'ino', content: '' },
      { name: 'helper', language: 'cpp', content: '' },
    ]);
    expect(() => normaliseOnOpen(given, path, true)).toThrow(message);
  });
});

describe('loop() calls', () => {
  const main = `${INCLUDE_BLOCK}void setup() {\n}\n\nvoid loop() {\n  first();\n  if (x) { y(); }\n}\n`;
  it('adds a call with the indent of the last body line, once', () => {
    const added = injectLoopCall(main, 'second');
    expect(added).toBe(`${INCLUDE_BLOCK}void setup() {\n}\n\nvoid loop() {\n  first();\n  if (x) { y(); }\n  second();\n}\n`);
    expect(injectLoopCall(added, 'second')).toBe(added);
    expect(injectLoopCall('void loop() {\n}\n', 'a')).toBe('void loop() {\n    a();\n}\n');
    expect(injectLoopCall('int x;\n', 'a')).toBe('int x;\n');
  });
  it('removes every line that reads the call', () => {
    expect(removeLoopCall('void loop() {\n  a();\n  b();\n   a();  \n}\n', 'a')).toBe('void loop() {\n  b();\n}\n');
  });
  it('renames whole-word calls only', () => {
    expect(renameCalls('a(); a (1); ba(); a_b(); x = a;', 'a', 'z')).toBe('z(); z (1); ba(); a_b(); x = a;');
  });
});

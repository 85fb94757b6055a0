import { beforeAll, describe, expect, it } from 'vitest';
import { initCatalogue } from '../i18n/catalogue';
import {
  addIncludeBlock, fileName, fileStem, hasIncludeBlock, INCLUDE_BLOCK, includeBlockLines, injectLoopCall, mainContent, newProject,
  normaliseOnOpen, removeIncludeBlock, removeLoopCall, renameCalls, saveAsPath,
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
  it.each([
    [INCLUDE_BLOCK + SETUP, true],
    ['#include "ino_shared.h"\n\nint x;\n', true],
    ['  #  include   "symbols_generated.h"  \nint x;\n', true],
    ['#include <Arduino.h>\n' + INCLUDE_BLOCK, true],
    ['#include <Arduino.h>\n#include <Wire.h>\n#include "ino_shared.h"\n', true],
    ['#include <Arduino.h>\n// c\n' + INCLUDE_BLOCK, false],
    ['// header\n' + INCLUDE_BLOCK, false],
    ['#include "other.h"\n', false],
    ['', false],
  ])('%j holds the block: %s', (text, holds) => {
    expect(hasIncludeBlock(text)).toBe(holds);
  });

  it('adds the block in front once and removes exactly the detected lines', () => {
    expect(addIncludeBlock(SETUP)).toBe(INCLUDE_BLOCK + SETUP);
    expect(addIncludeBlock(INCLUDE_BLOCK + SETUP)).toBe(INCLUDE_BLOCK + SETUP);
    expect(removeIncludeBlock(INCLUDE_BLOCK + SETUP)).toBe(SETUP);
    expect(removeIncludeBlock('#include "ino_shared.h"\n\nint x;\n')).toBe('int x;\n');
    expect(removeIncludeBlock('#include "ino_shared.h"\nint x;\n')).toBe('int x;\n');
    expect(removeIncludeBlock('// c\n' + INCLUDE_BLOCK)).toBe('// c\n' + INCLUDE_BLOCK);
  });

  // The order a build reads the tab in: the libraries the tab includes
  // before the generated headers, whose memory macros are for the
  // project's own code; the number of lines stays.
  const LIB = '#include <ArduinoJson.h>\n#include <Wire.h>\n';
  it.each([
    ['block, then libraries', INCLUDE_BLOCK + LIB + SETUP, LIB + INCLUDE_BLOCK + SETUP],
    ['libraries, then block', LIB + INCLUDE_BLOCK + SETUP, LIB + INCLUDE_BLOCK + SETUP],
    ['libraries, no block', LIB + SETUP, LIB + INCLUDE_BLOCK + SETUP],
    ['a library as the whole text', '#include <Wire.h>\n', '#include <Wire.h>\n' + INCLUDE_BLOCK],
    ['own header stays below the block', INCLUDE_BLOCK + '#include "own.h"\n' + LIB + SETUP,
      LIB + INCLUDE_BLOCK + '#include "own.h"\n' + SETUP],
    ['a library after code stays', INCLUDE_BLOCK + 'int x;\n#include <Wire.h>\n', INCLUDE_BLOCK + 'int x;\n#include <Wire.h>\n'],
    ['a library option is not crossed', INCLUDE_BLOCK + '#define OPT 1\n#include <Wire.h>\n',
      INCLUDE_BLOCK + '#define OPT 1\n#include <Wire.h>\n'],
  ])('adds the block to %s in the build order', (_what, text, added) => {
    expect(addIncludeBlock(text)).toBe(added);
    expect(addIncludeBlock(added)).toBe(added);
    expect(added.split('\n').length - text.split('\n').length).toBe(hasIncludeBlock(text) ? 0 : 5);
  });

  it('removes the block below the libraries, and the editor hides a block only at the top', () => {
    expect(removeIncludeBlock(LIB + INCLUDE_BLOCK + SETUP)).toBe(LIB + SETUP);
    expect(includeBlockLines(INCLUDE_BLOCK + LIB)).toBe(5);
    expect(includeBlockLines(LIB + INCLUDE_BLOCK)).toBe(0);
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

  it('keeps the libraries of the main tab above the block, in the build order', () => {
    const lib = '#include <ArduinoJson.h>\n';
    const kept = project([{ name: 'Pump', language: 'ino', content: lib + INCLUDE_BLOCK + SETUP }]);
    expect(normaliseOnOpen(kept, '/d/Pump.vk2', true).code).toBe(kept.code);
    const below = project([{ name: 'Pump', language: 'ino', content: INCLUDE_BLOCK + lib + SETUP }]);
    expect(normaliseOnOpen(below, '/d/Pump.vk2', true).code[0].content).toBe(lib + INCLUDE_BLOCK + SETUP);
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

  it('moves the first later ino tab with setup() to the front', () => {
    const p = normaliseOnOpen(project([
      { name: 'util', language: 'h', content: 'int f();' },
      { name: 'helpers', language: 'ino', content: 'int g() {}' },
      { name: 'main', language: 'ino', content: 'void  setup ( )\n{\n}\n' },
    ]), '/d/m.vk2', false);
    expect(p.code.map((c) => c.name)).toEqual(['m', 'util', 'helpers']);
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

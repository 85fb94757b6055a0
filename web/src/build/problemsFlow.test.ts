import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initCatalogue } from '../i18n/catalogue';
import { INCLUDE_BLOCK, newProject } from '../project/rules';
import type { Project } from '../project/types';
import { useLayoutStore } from '../services/layoutStore';
import { buildTabUri, flattenProblems, problemLocation, problemsText, useProblemsStore } from './problemsStore';
import {
  editorProblem, buildTabProblems, memoryAreaClashText, memoryNameOfServerMessage, withMemoryClash, gutterNumberedLog, hiddenLinesOf, ladderProblem, openProblem, parseLadderCode, problemTarget, setLadderGroups,
} from './problemsFlow';
import { monitoringConflict } from './conflicts';
import { createCatalogue, LANGUAGES } from '../i18n/catalogue';

beforeAll(() => { initCatalogue('en'); });
beforeEach(() => {
  useProblemsStore.getState().clear();
  useLayoutStore.setState({ activeTab: { kind: 'code', index: 0 } });
});

const diag = (ladder: number | null, row: number | null, col: number | null, severity = 'error', kind = 'empty-node') =>
  ({ severity, message: `m${ladder}:${row}:${col}`, ladder_index: ladder, row, col, kind });

function project(): Project {
  const p = newProject();
  return {
    ...p,
    code: [{ name: 'util', language: 'cpp', content: '' }, { name: 'main', language: 'ino', content: 'x' }],
    ladders: [0, 1, 2].map((i) => ({ name: `L${i}`, cells: [] })) as unknown as Project['ladders'],
  };
}

describe('ladder groups from a validation', () => {
  it('groups by ladder and a later validation removes the groups it no longer names', () => {
    setLadderGroups([diag(0, 1, 0), diag(2, 3, 4), diag(0, 2, 0), diag(0, 5, 1, 'warning')]);
    const groups = useProblemsStore.getState().groups;
    expect([...groups.keys()]).toEqual(['ladder://0', 'ladder://2']);
    expect(groups.get('ladder://0')!.items.map((i) => i.message)).toEqual(['m0:1:0', 'm0:2:0', 'm0:5:1']);
    expect(groups.get('ladder://0')!.label).toBe('Ladder');
    useProblemsStore.getState().setForUri('file:///main.ino', 'main', [{ severity: 'error', message: 'x', line: 0, character: 0 }]);
    setLadderGroups([diag(2, 1, 1)]);
    expect([...useProblemsStore.getState().groups.keys()]).toEqual(['ladder://2', 'file:///main.ino']);
  });

  it.each([['not a list', { nope: 1 }], ['null', null], ['an empty list', []]])('%s removes every ladder group', (_n, answer) => {
    setLadderGroups([diag(0, 1, 0), diag(null, null, null)]);
    setLadderGroups(answer);
    expect(useProblemsStore.getState().groups.size).toBe(0);
  });

  it.each([
    [diag(2, 5, 3), 'ladder://2', { line: 4, character: 3, code: '2:5:3:empty-node', source: 'ladder' }],
    [diag(null, null, null, 'warning', 'model'), 'ladder://_', { line: 0, character: 0, code: ':::model', severity: 'warning' }],
    [diag(1, null, null), 'ladder://1', { line: 0, character: 0, code: '1:::empty-node' }],
  ])('%j converts', (d, key, item) => {
    expect(ladderProblem(d)).toMatchObject({ key, item });
  });
});

describe('navigation from a problem', () => {
  it.each([
    ['2:5:3:empty-node', { ladderIndex: 2, row: 5, col: 3, kind: 'empty-node' }],
    [':::model', { ladderIndex: null, row: null, col: null, kind: 'model' }],
    ['1:2:3:a:b', { ladderIndex: 1, row: 2, col: 3, kind: 'a:b' }],
    ['1:2:3', null],
    ['x:2:3:k', null],
    ['1:2.5:3:k', null],
    [undefined, null],
  ])('code %j parses to %j', (code, target) => {
    expect(parseLadderCode(code)).toEqual(target);
  });

  const flat = () => flattenProblems(useProblemsStore.getState().groups, 'Build');

  it('a ladder problem with a cell switches to that ladder and asks for the cell', () => {
    setLadderGroups([diag(2, 5, 3)]);
    const [p] = flat();
    expect(problemTarget(p)).toBe('ladder');
    openProblem(p, project());
    expect(useLayoutStore.getState().activeTab).toEqual({ kind: 'ladder', index: 2 });
    expect(useProblemsStore.getState().ladderReveal).toMatchObject({ ladderIndex: 2, row: 5, col: 3 });
  });

  it('the same target asked twice gets a new request', () => {
    setLadderGroups([diag(2, 5, 3)]);
    const [p] = flat();
    openProblem(p, project());
    const first = useProblemsStore.getState().ladderReveal!.seq;
    openProblem(p, project());
    expect(useProblemsStore.getState().ladderReveal!.seq).toBe(first + 1);
  });

  it.each([
    ['a ladder without a row switches only the tab', diag(1, null, null), { kind: 'ladder', index: 1 }],
    ['no ladder at all changes nothing', diag(null, null, null), { kind: 'code', index: 0 }],
    ['a ladder that no longer exists changes nothing', diag(7, 1, 1), { kind: 'code', index: 0 }],
  ])('%s', (_n, d, tab) => {
    setLadderGroups([d]);
    openProblem(flat()[0], project());
    expect(useLayoutStore.getState().activeTab).toEqual(tab);
    expect(useProblemsStore.getState().ladderReveal).toBeNull();
  });

  it('a build problem is inert', () => {
    useProblemsStore.getState().setSramProblem('SRAM over');
    const [p] = flat();
    expect(problemTarget(p)).toBe('none');
    openProblem(p, project());
    expect(useLayoutStore.getState().activeTab).toEqual({ kind: 'code', index: 0 });
    expect(useProblemsStore.getState().reveal).toBeNull();
  });

  it('a code problem opens the first ino tab and asks for its line, 1-based', () => {
    useLayoutStore.setState({ activeTab: { kind: 'ladder', index: 0 } });
    useProblemsStore.getState().setForUri('file:///main.ino', 'main', [{ severity: 'error', message: 'x', line: 11, character: 4 }]);
    openProblem(flat()[0], project());
    expect(useLayoutStore.getState().activeTab).toEqual({ kind: 'code', index: 1 });
    expect(useProblemsStore.getState().reveal).toMatchObject({ uri: 'file:///main.ino', lineNumber: 12, column: 5 });
  });

  it.each([
    ['a second ino tab', 'file:///workspace/velka/editor-2.cpp', 'panel', 2],
    ['a header tab, by its name', 'velka-code:util', 'util', 0],
    ['a file that is no tab', 'file:///sketch/velka_runtime.h', 'file:///sketch/velka_runtime.h', 1],
  ])('a code problem of %s opens the tab it names', (_n, uri, label, index) => {
    const p = project();
    p.code.push({ name: 'panel', language: 'ino', content: '' });
    useProblemsStore.getState().setForUri(uri, label, [{ severity: 'error', message: 'x', line: 2, character: 9 }]);
    openProblem(flat()[0], p);
    expect(useLayoutStore.getState().activeTab).toEqual({ kind: 'code', index });
    expect(useProblemsStore.getState().reveal).toMatchObject({ uri, lineNumber: 3, column: 10 });
  });
});

describe('locations as the gutter numbers them', () => {
  // The main tab opens with the five lines of the include block, which its
  // editor hides while the ladder is on; the second tab has no block.
  const main = INCLUDE_BLOCK + 'void setup() {\n}\n\nvoid loop() {\n  motor();\n  typo();\n}\n';
  const code = [
    { name: 'main', language: 'ino' as const, content: main },
    { name: 'panel', language: 'ino' as const, content: '// panel\n\nint x = y;\n' },
  ];
  const publish = () => {
    const at = (line: number, character: number, message: string) => ({ severity: 'error' as const, message, line, character });
    useProblemsStore.getState().setForUri('file:///main', 'main', [at(10, 2, 'typo'), at(0, 9, 'in the block')]);
    useProblemsStore.getState().setForUri('velka-code:panel', 'panel', [at(2, 8, 'y')]);
    useProblemsStore.getState().setSramProblem('SRAM over');
    useProblemsStore.getState().setForUri('ladder://0', 'Ladder', [at(6, 1, 'coil')]);
  };
  const severity = () => 'Error';

  it.each([
    ['on', true, ['Build', 'main', 'panel:3:9', 'Ladder R7 C1', 'main:6:3'],
      '[Error] SRAM over (Build:1:1)\n[Error] in the block (main)\n[Error] y (panel:3:9)\n[Error] coil (Ladder R7 C1)\n[Error] typo (main:6:3)'],
    ['off', false, ['Build', 'main:1:10', 'panel:3:9', 'Ladder R7 C1', 'main:11:3'],
      '[Error] SRAM over (Build:1:1)\n[Error] in the block (main:1:10)\n[Error] y (panel:3:9)\n[Error] coil (Ladder R7 C1)\n[Error] typo (main:11:3)'],
  ])('with the ladder %s, rows and copy text give the line the tab shows', (_n, ladderOn, rows, text) => {
    publish();
    const list = flattenProblems(useProblemsStore.getState().groups, 'Build');
    const hidden = hiddenLinesOf(code, ladderOn);
    expect(list.map((p) => (p.uri.startsWith('build://') ? p.label : problemLocation(p, hidden(p))))).toEqual(rows);
    expect(problemsText(list, severity, hidden)).toBe(text);
  });

  // The compiler's lines in the Build Output, as the sketch folder's files number them.
  const LOG = [
    ['/tmp/velka/main/main.ino:11:3: error: \'typo\' was not declared in this scope', 'main.ino:6:3: error'],
    ['main.ino:11: warning: unused', 'main.ino:6: warning'],
    ['In file included from /tmp/velka/main/main.ino:3:0:', 'main/main.ino:\n'],
    ['C:\\sketch\\main.ino:7:1: note: here', 'main.ino:2:1: note'],
    ['/tmp/velka/main/panel.ino:3:9: error: \'y\' was not declared', 'panel.ino:3:9: error'],
    ['/tmp/velka/main/main.ino.cpp:11:3: error: a copy of the builder\'s', 'main.ino.cpp:11:3: error'],
    ['Sketch uses 4000 bytes (1%) of program storage space; main.ino:20 is no location', 'main.ino:20 is'],
  ] as const;

  it.each(LOG)('with the ladder on the log reads %j with %j', (line, shown) => {
    expect(gutterNumberedLog(`Compiled\n${line}\n`, code, true)).toContain(shown);
    expect(gutterNumberedLog(line, code, false)).toBe(line);
  });

  it('the click still reveals the line of the whole text', () => {
    publish();
    const p = flattenProblems(useProblemsStore.getState().groups, 'Build').find((q) => q.message === 'typo')!;
    openProblem(p, { ...project(), code });
    expect(useLayoutStore.getState().activeTab).toEqual({ kind: 'code', index: 0 });
    expect(useProblemsStore.getState().reveal).toMatchObject({ uri: 'file:///main', lineNumber: 11, column: 3 });
  });
});

describe('editor diagnostics', () => {
  const range = { start: { line: 3, character: 7 } };
  it.each([
    [{ severity: 1, range, message: 'a' }, { severity: 'warning', line: 3, character: 7 }],
    [{ severity: 2, range, message: 'a', source: 'clang' }, { severity: 'info', source: 'clang' }],
    [{ severity: 3, range, message: 'a', code: 12 }, { severity: 'hint', code: '12' }],
    [{ severity: 0, range, message: 'a', code: { value: 'unused' } }, { severity: 'error', code: 'unused' }],
    [{ range, message: 'a' }, { severity: 'error' }],
  ])('%j', (d, expected) => {
    const item = editorProblem(d);
    expect(item).toMatchObject(expected);
    if (!('code' in d)) expect(item).not.toHaveProperty('code');
  });
});

describe("the build's errors and warnings on the code tabs' lines", () => {
  const SKETCH = '/tmp/velka-studio/projects/77/tank';
  const code = [
    { name: 'tank', language: 'ino', content: `${INCLUDE_BLOCK}void setup() {\n  take(D0);\n}\n` },
    { name: 'cfg', language: 'h', content: '#include "symbols_generated.h"\nint cfg = no_such_h_name;\n' },
    { name: 'util', language: 'cpp', content: '' },
    { name: 'logic', language: 'c', content: '// «Ölstand» prüfen\nint level(void) {\n  return no_such_c_name; /* ä */ x;\n}\n' },
    { name: 'aux', language: 'ino', content: 'void helper() {\n  nope();\n}\n' },
  ] as Project['code'];
  const folder = `Sketch directory: ${SKETCH}\n\n`;
  type Row = [string, number, number, string, string];
  // The compilers' own output (avr-g++ 5.4, and g++ 12's form with source
  // lines and no include column), with the sketch folder's paths.
  const cases: Array<[string, string, Row[]]> = [
    ['a template in the runtime header, at the line that uses it',
      `In file included from ${SKETCH}/tank.ino:1:0:\n`
      + `${SKETCH}/velka_runtime.h: In instantiation of 'void take(T) [with T = cell<int>]':\n`
      + `${SKETCH}/tank.ino:6:19:   required from here\n`
      + `${SKETCH}/velka_runtime.h:3:37: error: static assertion failed: write the element, D[0], or the value, (int)D0\n`
      + ' template <class T> void take(T x) { static_assert(sizeof(T) == 0, "..."); }\n'
      + '                                     ^\n',
      [['tank', 5, 18, 'error', 'static assertion failed: write the element, D[0], or the value, (int)D0']]],
    ['the same in g++ 12\'s form, lines ended by CR LF',
      `In file included from ${SKETCH}/tank.ino:1:\r\n`
      + `${SKETCH}/velka_runtime.h: In instantiation of 'void take(T) [with T = cell<int>]':\r\n`
      + `${SKETCH}/tank.ino:6:7:   required from here\r\n`
      + `${SKETCH}/velka_runtime.h:3:61: error: static assertion failed: advice\r\n`
      + '    3 | template <class T> void take(T x) { static_assert(sizeof(T) == 0, "advice"); }\r\n'
      + '      |                                                   ~~~~~~~~~~^~~~\r\n'
      + `${SKETCH}/velka_runtime.h:3:61: note: the comparison reduces to '(4 == 0)'\r\n`,
      [['tank', 5, 6, 'error', 'static assertion failed: advice']]],
    ['an include chain through a header tab, a second error without a chain of its own',
      `In file included from ${SKETCH}/build/sketch/cfg.h:1:0,\n`
      + `                 from ${SKETCH}/tank.ino:5:\n`
      + `${SKETCH}/build/sketch/symbols_generated.h:4:14: error: 'thing' was not declared in this scope\n`
      + ' int broken = thing;\n              ^\n'
      + `${SKETCH}/build/sketch/symbols_generated.h:5:1: error: expected ';' before '}' token\n`,
      [['cfg', 0, 0, 'error', "'thing' was not declared in this scope"], ['cfg', 0, 0, 'error', "expected ';' before '}' token"]]],
    ['the chain of another file does not lead to a later header\'s error; a library\'s error is Build Output\'s',
      `In file included from ${SKETCH}/tank.ino:2:0:\n`
      + `${SKETCH}/ladder_generated.h:9:1: warning: unused variable 'x'\n`
      + `/usr/share/arduino/libraries/Wire/src/Wire.h:3:1: error: 'y' does not name a type\n`
      + `${SKETCH}/build/sketch/velka_runtime.cpp:1:0:\n`
      + `${SKETCH}/velka_runtime.h:4:2: error: 'z' was not declared in this scope\n`,
      [['tank', 1, 0, 'warning', "unused variable 'x'"]]],
    ['an error in a .c tab at its own line, the column counted in bytes by the compiler',
      `${folder}${SKETCH}/logic.c: In function 'level':\n`
      + `${SKETCH}/logic.c:3:10: error: 'no_such_c_name' undeclared (first use in this function)\n`
      + `${SKETCH}/logic.c:3:10: note: each undeclared identifier is reported only once for each function it appears in\n`
      + `${SKETCH}/logic.c:3:35: error: expected ';' before 'x'\n`
      + `${SKETCH}/logic.c:1:6: warning: a word in a comment\n`,
      [['logic', 2, 9, 'error', "'no_such_c_name' undeclared (first use in this function)"],
        ['logic', 2, 33, 'error', "expected ';' before 'x'"],
        ['logic', 0, 4, 'warning', 'a word in a comment']]],
    ['an error in a .h tab included by the sketch, in an .ino tab and the main tab, each at its own line',
      `${folder}In file included from ${SKETCH}/tank.ino:5:0:\n`
      + `${SKETCH}/cfg.h:2:11: error: 'no_such_h_name' was not declared in this scope\n`
      + `${SKETCH}/aux.ino: In function 'void helper()':\n`
      + `${SKETCH}/aux.ino:2:8: error: 'nope' was not declared in this scope\n`
      + `${SKETCH}/tank.ino:7:1: fatal error: expected '}' at end of input\n`
      + `${SKETCH}/tank.ino:40:1: error: past the end\n`,
      [['cfg', 1, 10, 'error', "'no_such_h_name' was not declared in this scope"],
        ['aux', 1, 7, 'error', "'nope' was not declared in this scope"],
        ['tank', 6, 0, 'error', "expected '}' at end of input"],
        ['tank', 8, 0, 'error', 'past the end']]],
    ['a .cpp tab\'s error in its build copy, with the sketch folder\'s paths out of the text; the same twice is listed once',
      `${folder}${SKETCH}/build/sketch/util.cpp:1:1: error: '${SKETCH}/build/sketch/x.h' names no file in ${SKETCH}/\n`
      + `${SKETCH}/build/sketch/util.cpp:1:1: error: '${SKETCH}/build/sketch/x.h' names no file in ${SKETCH}/\n`,
      [['util', 0, 0, 'error', "'x.h' names no file in "]]],
    ['Windows paths',
      `Sketch directory: C:\\Users\\a\\tank\r\n\r\nC:\\Users\\a\\tank\\logic.c:3:10: error: 'no_such_c_name' undeclared\r\n`
      + 'C:\\Users\\a\\tank\\build\\sketch\\util.cpp:1:1: error: in C:\\Users\\a\\tank\\build\\sketch\\util.cpp\r\n',
      [['logic', 2, 9, 'error', "'no_such_c_name' undeclared"], ['util', 0, 0, 'error', 'in util.cpp']]],
    ['a library\'s file named like a tab is no tab\'s, nor is a generated header\'s name outside the sketch',
      `${folder}/usr/share/arduino/libraries/Logic/logic.c:3:10: error: 'q' undeclared\n`
      + `In file included from ${SKETCH}/tank.ino:2:0:\n`
      + `/usr/share/arduino/libraries/Board/board_pins.h:1:1: error: 'r' does not name a type\n`,
      []],
  ];
  it.each(cases)('%s', (_what, log, rows) => {
    const found = buildTabProblems(log, code);
    expect([...found].flatMap(([tab, items]) => items.map((i) => [tab, i.line, i.character, i.severity, i.message]))).toEqual(rows);
    for (const items of found.values()) for (const i of items) expect(i.source).toBe('build');
  });

  // The compiler's shapes of a clash with a memory area's earlier
  // declaration: gcc's C++ of the Arduino build and a newer one with
  // typographic quotes, a function named like an area, a C tab, and M, D
  // and R, which the board core's Arduino.h declares.
  const clash = (area: string) => `<${area}>`;
  const clashCases: Array<[string, string, Array<[string, number, string]>]> = [
    ['an anonymous struct array named T (gcc 5)',
      `${SKETCH}/tank.ino:9:18: error: conflicting declaration '<anonymous struct> T [4]'\n`
      + ` struct { int a; } T[4];\n                  ^\n`
      + `In file included from ${SKETCH}/tank.ino:1:0:\n`
      + `${SKETCH}/velka_runtime.h:16:16: note: previous declaration as 'int16_t T [16]'\n extern int16_t T[16];\n`,
      [['tank', 8, "conflicting declaration '<anonymous struct> T [4]' \u2014 <T>"]]],
    ['typographic quotes (gcc 12)',
      `${SKETCH}/aux.ino:2:7: error: conflicting declaration \u2018float P\u2019\n`
      + `${SKETCH}/velka_runtime.h:14:16: note: previous declaration as \u2018uint8_t P [64]\u2019\n`,
      [['aux', 1, 'conflicting declaration \u2018float P\u2019 \u2014 <P>']]],
    ['a function named C',
      `${SKETCH}/aux.ino:3:6: error: 'void C()' redeclared as different kind of symbol\n`
      + `${SKETCH}/velka_runtime.h:15:16: note: previous declaration 'int16_t C [100]'\n`,
      [['aux', 2, "'void C()' redeclared as different kind of symbol \u2014 <C>"]]],
    ['a C tab',
      `${SKETCH}/logic.c:1:5: error: conflicting types for 'T'\n`
      + `${SKETCH}/velka_runtime.h:16:16: note: previous declaration of 'T' was here\n`,
      [['logic', 0, "conflicting types for 'T' \u2014 <T>"]]],
    ['D of the board core',
      `${SKETCH}/tank.ino:4:5: error: conflicting declaration 'int D'\n`
      + `/x/hardware/velka/avr/cores/velka/Arduino.h:40:17: note: previous declaration as 'int16_t* D'\n`,
      [['tank', 3, "conflicting declaration 'int D' \u2014 <D>"]]],
    ['a clash with another name, or with a header of the user\'s, is told as the compiler tells it',
      `${SKETCH}/tank.ino:4:5: error: conflicting declaration 'int Tx'\n`
      + `${SKETCH}/velka_runtime.h:40:17: note: previous declaration as 'int16_t Tx'\n`
      + `${SKETCH}/tank.ino:5:5: error: conflicting declaration 'int T'\n`
      + `${SKETCH}/cfg.h:2:5: note: previous declaration as 'long int T'\n`,
      [['tank', 3, "conflicting declaration 'int Tx'"], ['tank', 4, "conflicting declaration 'int T'"]]],
    ['an enumerator named like a cell of M, ambiguous with the runtime\'s (gcc 5)',
      `${SKETCH}/tank.ino:3:18: error: reference to \u2018M101\u2019 is ambiguous\n int f() { return M101; }\n                  ^\n`
      + `${SKETCH}/tank.ino:2:20: note: candidates are: Items M101\n enum Items { M100, M101, M102 };\n                    ^\n`
      + `In file included from ${SKETCH}/tank.ino:1:0:\n`
      + `${SKETCH}/velka_runtime.h:5:14: note:                 bool& velka_memory::M101\n extern bool& M101;\n`,
      [['tank', 2, 'reference to \u2018M101\u2019 is ambiguous \u2014 <M101>']]],
    ['the runtime\'s cell named first among the candidates',
      `${SKETCH}/tank.ino:3:18: error: reference to 'D7' is ambiguous\n`
      + `${SKETCH}/velka_runtime.h:5:14: note: candidates are: int16_t& velka_memory::D7\n`
      + `${SKETCH}/tank.ino:2:20: note:                 Items D7\n`,
      [['tank', 2, "reference to 'D7' is ambiguous \u2014 <D7>"]]],
    ['a library\'s type with a member named like a cell is no clash',
      `${SKETCH}/tank.ino:3:18: error: reference to 'D7' is ambiguous\n`
      + `${SKETCH}/tank.ino:2:20: note: candidates are: Items D7\n`
      + `/x/libraries/Menu/Menu.h:5:14: note:                 int Menu::D7\n`,
      [['tank', 2, "reference to 'D7' is ambiguous"]]],
  ];
  it.each(clashCases)('a name that clashes with a memory area: %s', (_what, log, rows) => {
    const found = buildTabProblems(`Sketch directory: ${SKETCH}\n${log}`, code, clash);
    expect([...found].flatMap(([tab, items]) => items.map((i) => [tab, i.line, i.message]))).toEqual(rows);
  });

  it('tells the memory area clash in each language, naming the area and its kind', () => {
    const said = LANGUAGES.map((l) => memoryAreaClashText('T', createCatalogue(l).t));
    expect(said).toEqual([
      'T은(는) 모든 코드 탭에서 쓰는 PLC 메모리 영역 T(타이머)의 이름입니다. 이 탭에서 이름을 바꾸세요.',
      'T is the name of the PLC memory area T (timers), which every code tab uses. Rename it in this tab.',
      'T は、すべてのコードタブで使う PLC メモリ領域 T(タイマー)の名前です。このタブで名前を変えてください。',
    ]);
    for (const area of ['P', 'M', 'D', 'C', 'R']) {
      for (const l of LANGUAGES) expect(memoryAreaClashText(area, createCatalogue(l).t)).not.toContain('memoryAreaKind');
    }
  });

  it('tells a clash with a cell of a memory area in each language', () => {
    expect(LANGUAGES.map((l) => memoryAreaClashText('M101', createCatalogue(l).t))).toEqual([
      'M101은(는) 모든 코드 탭에서 쓰는 PLC 메모리 영역 M(내부 비트)의 셀 이름입니다. 이 탭에서 이름을 바꾸세요.',
      'M101 is the name of a cell of the PLC memory area M (internal bits), which every code tab uses. Rename it in this tab.',
      'M101 は、すべてのコードタブで使う PLC メモリ領域 M(内部ビット)のセルの名前です。このタブで名前を変えてください。',
    ]);
  });

  // clangd's messages, its notes added after an empty line each (a note in
  // another file than the document with its path, then a line break).
  const RUNTIME = '/home/u/.local/share/lsp-sketch/1/tank/velka_runtime.h';
  const ARDUINO = '/x/hardware/velka/avr/cores/velka/Arduino.h';
  it.each([
    ['a type named M', `Redefinition of 'M' with a different type: 'MD_Menu' vs 'bool *'\n\n${ARDUINO}:40:14:\nnote: Previous declaration is here`, 'M'],
    ['an enumerator named M101', `Reference to 'M101' is ambiguous\n\ntank.ino:2:20: note: Candidate found by name lookup is 'M101'\n\n${RUNTIME}:5:14:\nnote: Candidate found by name lookup is 'velka_memory::M101'`, 'M101'],
    ['an array named T', `Redefinition of 'T' with a different type: 'struct (unnamed) [4]' vs 'int16_t [16]'\n\n${RUNTIME}:16:16:\nnote: Previous declaration is here`, 'T'],
    ['a clash with a header of the user\'s', `Redefinition of 'M' with a different type: 'int' vs 'long'\n\ncfg.h:2:5:\nnote: Previous declaration is here`, null],
    ['a name that is no memory area', `Redefinition of 'Mx' with a different type: 'int' vs 'long'\n\n${ARDUINO}:2:5:\nnote: Previous declaration is here`, null],
    ['no notes', "Use of undeclared identifier 'M101x'", null],
  ])('reads a server diagnostic that clashes with the memory: %s', (_what, message, name) => {
    expect(memoryNameOfServerMessage(message)).toBe(name);
    const told = withMemoryClash(message, (n) => `<${n}>`);
    if (name === null) expect(told).toBe(message);
    else expect(told).toBe(message.replace(/^([^\n]*)/, `$1 \u2014 <${name}>`));
  });

  // The compiler's shapes read with each language's own texts: the row is
  // the compiler's words, then the area in the user's.
  const clashLog = clashCases[0][1] + clashCases[2][1] + clashCases[4][1];
  const clashRows: Array<[string, string[]]> = [
    ['ko', [
      "tank:8:conflicting declaration '<anonymous struct> T [4]' \u2014 T은(는) 모든 코드 탭에서 쓰는 PLC 메모리 영역 T(타이머)의 이름입니다. 이 탭에서 이름을 바꾸세요.",
      "tank:3:conflicting declaration 'int D' \u2014 D은(는) 모든 코드 탭에서 쓰는 PLC 메모리 영역 D(데이터 워드)의 이름입니다. 이 탭에서 이름을 바꾸세요.",
      "aux:2:'void C()' redeclared as different kind of symbol \u2014 C은(는) 모든 코드 탭에서 쓰는 PLC 메모리 영역 C(카운터)의 이름입니다. 이 탭에서 이름을 바꾸세요.",
    ]],
    ['en', [
      "tank:8:conflicting declaration '<anonymous struct> T [4]' \u2014 T is the name of the PLC memory area T (timers), which every code tab uses. Rename it in this tab.",
      "tank:3:conflicting declaration 'int D' \u2014 D is the name of the PLC memory area D (data words), which every code tab uses. Rename it in this tab.",
      "aux:2:'void C()' redeclared as different kind of symbol \u2014 C is the name of the PLC memory area C (counters), which every code tab uses. Rename it in this tab.",
    ]],
    ['ja', [
      "tank:8:conflicting declaration '<anonymous struct> T [4]' \u2014 T は、すべてのコードタブで使う PLC メモリ領域 T(タイマー)の名前です。このタブで名前を変えてください。",
      "tank:3:conflicting declaration 'int D' \u2014 D は、すべてのコードタブで使う PLC メモリ領域 D(データワード)の名前です。このタブで名前を変えてください。",
      "aux:2:'void C()' redeclared as different kind of symbol \u2014 C は、すべてのコードタブで使う PLC メモリ領域 C(カウンター)の名前です。このタブで名前を変えてください。",
    ]],
  ];
  it.each(clashRows)("tells the compiler's clashes with a memory area in the user's words (%s)", (language, rows) => {
    const translate = createCatalogue(language).t;
    const found = buildTabProblems(`Sketch directory: ${SKETCH}\n${clashLog}`, code, (area) => memoryAreaClashText(area, translate));
    expect([...found].flatMap(([tab, items]) => items.map((i) => `${tab}:${i.line}:${i.message}`))).toEqual(rows);
  });

  it("are listed on the tab's line as its gutter numbers it, lead to it, and go with the next build", () => {
    const store = useProblemsStore.getState();
    const log = cases[0][1];
    store.setBuildTabProblems(buildTabProblems(log, code));
    store.publish();
    const [row] = flattenProblems(useProblemsStore.getState().published, 'Build');
    expect([row.uri, row.label]).toEqual([buildTabUri('tank'), 'tank']);
    const p = { ...project(), code };
    expect(problemLocation(row, hiddenLinesOf(p.code, true)(row))).toBe('tank:1:19');
    expect(problemTarget(row)).toBe('code');
    openProblem(row, p);
    expect(useLayoutStore.getState().activeTab).toEqual({ kind: 'code', index: 0 });
    expect(useProblemsStore.getState().reveal).toMatchObject({ uri: buildTabUri('tank'), lineNumber: 6, column: 19 });
    // A project switch takes them with the other build problems; so does the next build.
    store.setBuildTabProblems(new Map());
    expect(useProblemsStore.getState().groups.size).toBe(0);
    store.setBuildTabProblems(buildTabProblems(log, code));
    useProblemsStore.getState().clearBuildOwned();
    expect(useProblemsStore.getState().groups.size).toBe(0);
  });
});

describe('monitoring-port conflict', () => {
  const base = newProject();
  const with_ = (monitoring: Project['monitoring'], code: string, comm?: Project['comm']): Project =>
    ({ ...base, monitoring, comm, code: [{ name: 'main', language: 'ino', content: code }] });
  it.each([
    ['monitoring off', with_({ enabled: false }, 'Serial.begin(9600);'), null],
    ['Serial.begin on the default port', with_({ enabled: true }, 'Serial.begin(9600);'), { kind: 'code-usage', port: 'serial' }],
    ['a longer name is no use', with_({ enabled: true }, 'MySerial.begin(1); Serial1.begin(2);'), null],
    ['the channel set up as a slave wins over code',
      with_({ enabled: true, port: 'serial2' }, 'KmodbusRTUInit(Serial2, 1);', { serial2: { protocol: 'cnet_slave' } }),
      { kind: 'comm-config', port: 'serial2', protocol: 'cnet_slave' }],
    ['a master channel is no conflict by itself',
      with_({ enabled: true, port: 'serial2' }, '', { serial2: { protocol: 'modbus_rtu_master' } }), null],
    ['the first of the calls names the conflict',
      with_({ enabled: true, port: 'serial1' }, 'KMcInit(Serial1, 2);\nKCnetInit ( Serial1 , 3);'),
      { kind: 'code-comm', port: 'serial1', call: 'KCnetInit' }],
    ['a call on another object is a plain use',
      with_({ enabled: true, port: 'serial1' }, 'XKCnetInit(Serial1, 3); KCnetInit(Serial2, 1);'), { kind: 'code-usage', port: 'serial1' }],
  ])('%s', (_n, p, expected) => {
    expect(monitoringConflict(p)).toEqual(expected);
  });
});

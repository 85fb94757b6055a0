import { describe, expect, it } from 'vitest';
import {
  boardArchitecture, classifySelection, isCompatible, libraryNameProblem, rankResults, shownSearchList,
  type LibrarySearchResult,
} from './rules';

const lib = (name: string, types: string[] = [], architectures: string[] = ['*']): LibrarySearchResult => ({
  name, types, architectures, author: '', latest_version: '1.0.0', sentence: '', category: '', website: '',
});

describe('search ranking', () => {
  it.each([
    ['the Arduino group first, then exact, prefix and substring matches', 'servo',
      [lib('MyServo'), lib('ServoEasing'), lib('Servo', ['Arduino'])], ['Servo', 'ServoEasing', 'MyServo']],
    ['classes inside each group, answer order inside a class', ' SERVO ',
      [lib('Zeta'), lib('servoB'), lib('Alpha', ['Arduino']), lib('servoA'), lib('MyServo', ['Arduino']), lib('SERVO')],
      ['MyServo', 'Alpha', 'SERVO', 'servoB', 'servoA', 'Zeta']],
    ['an empty query keeps the answer order', '  ', [lib('B'), lib('A', ['Arduino'])], ['B', 'A']],
    ['a type that only contains the word does not count', 'x',
      [lib('x1', ['Contributed']), lib('x2', ['arduino']), lib('x3', ['Arduino', 'Retired'])], ['x3', 'x1', 'x2']],
  ])('%s', (_name, query, answer, expected) => {
    expect(rankResults(answer, query).map((r) => r.name)).toEqual(expected);
  });
});

describe('board compatibility', () => {
  it.each([
    ['arduino:avr:mega', 'avr'], ['velka:megaavr:orion:cpu=x', 'megaavr'], ['arduino:avr', null], ['a::b', null],
    ['', null], [undefined, null],
  ])('FQBN %s has the architecture %s', (fqbn, arch) => {
    expect(boardArchitecture(fqbn)).toBe(arch);
  });

  it.each([
    [[], 'avr', true], [['*'], 'avr', true], [['samd', 'avr'], 'avr', true], [['samd'], 'avr', false],
    [['AVR'], 'avr', false], [['samd'], null, true],
  ])('architectures %j on %s: %s', (archs, arch, compatible) => {
    expect(isCompatible(archs, arch)).toBe(compatible);
  });

  it('shows installed names first, and hides incompatible ones only when asked', () => {
    const ranked = [lib('A', [], ['samd']), lib('B'), lib('C', [], ['avr']), lib('D', [], ['samd'])];
    const installed = [{ name: 'D', version: '', install_dir: '', location: 'user', architectures: [] }];
    expect(shownSearchList(ranked, installed, false, 'avr').map((r) => r.name)).toEqual(['D', 'A', 'B', 'C']);
    expect(shownSearchList(ranked, installed, true, 'avr').map((r) => r.name)).toEqual(['B', 'C']);
    expect(shownSearchList(ranked, installed, true, null).map((r) => r.name)).toEqual(['D', 'A', 'B', 'C']);
  });
});

describe('file selection for an import', () => {
  it.each([
    [[], { kind: 'none' }],
    [['/a/One.ZIP', '/b/two.zip'], { kind: 'zips', paths: ['/a/One.ZIP', '/b/two.zip'] }],
    [['/a/one.zip', '/a/x.h'], { kind: 'mixed' }],
    [['/s/foo.cpp', 'C:\\s\\Bar.HPP'], { kind: 'sources', paths: ['/s/foo.cpp', 'C:\\s\\Bar.HPP'], defaultName: 'Bar' }],
    [['/s/foo.cpp', '/s/x.c'], { kind: 'sources', paths: ['/s/foo.cpp', '/s/x.c'], defaultName: 'foo' }],
    [['/s/.hidden.h'], { kind: 'sources', paths: ['/s/.hidden.h'], defaultName: '.hidden' }],
    [['/s/.h'], { kind: 'sources', paths: ['/s/.h'], defaultName: '.h' }],
    [['/s/my.lib.tar.h'], { kind: 'sources', paths: ['/s/my.lib.tar.h'], defaultName: 'my.lib.tar' }],
  ])('%j', (paths, expected) => {
    expect(classifySelection(paths)).toEqual(expected);
  });

  it.each([
    ['Bar', null], ['  Bar  ', null], ['', 'panels:library.nameRequired'], ['   ', 'panels:library.nameRequired'],
    ['a/b', 'panels:library.nameInvalid'], ['a\\b', 'panels:library.nameInvalid'], ['C:', 'panels:library.nameInvalid'],
    ['x*', 'panels:library.nameInvalid'], ['x?', 'panels:library.nameInvalid'], ['"x"', 'panels:library.nameInvalid'],
    ['<x>', 'panels:library.nameInvalid'], ['x|y', 'panels:library.nameInvalid'], [' .. ', 'panels:library.nameInvalid'],
    ['...', null],
  ])('library name %j: %s', (name, problem) => {
    expect(libraryNameProblem(name)).toBe(problem);
  });
});

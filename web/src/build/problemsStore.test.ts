import { beforeEach, describe, expect, it } from 'vitest';
import {
  buildTabUri, faultKey, flattenProblems, isBuildOwned, problemCount, problemsText, useProblemsStore, type ProblemItem, type Severity,
} from './problemsStore';
import { installProblemsAutoOpen } from './problemsAutoOpen';
import { useLayoutStore } from '../services/layoutStore';

const item = (severity: Severity, line = 0, character = 0, message = `${severity}@${line}:${character}`): ProblemItem =>
  ({ severity, message, line, character });
const store = () => useProblemsStore.getState();

beforeEach(() => {
  store().clear();
});

describe('one row per fault', () => {
  it('tells a fault by the header it misses, else the first name it quotes', () => {
    expect([
      "'NoSuchLib.h' file not found", "In included file: 'NoSuchLib.h' file not found", 'NoSuchLib.h: No such file or directory',
      "Use of undeclared identifier 'recipe'", "'recipe' was not declared in this scope", '\u2018recipe\u2019 was not declared in this scope',
      "Redefinition of 'T' with a different type: 'struct (unnamed) [4]' vs 'int16_t [16]'",
      "conflicting declaration '<anonymous struct> T [4]'", "'void C()' redeclared as different kind of symbol",
      "expected ';' before '}' token", 'expected expression',
    ].map(faultKey)).toEqual([
      'header:NoSuchLib.h', 'header:NoSuchLib.h', 'header:NoSuchLib.h', 'name:recipe', 'name:recipe', 'name:recipe',
      'name:T', 'name:T', 'name:C', null, null,
    ]);
  });

  it("lists a fault that the build and the language server both tell on the tab's line once, the build's row in the compiler's words", () => {
    const server = { ...item('error', 2, 9, "'NoSuchLib.h' file not found"), source: 'clang' };
    const unused = { ...item('warning', 2, 4, "Unused variable 'y'"), source: 'clang' };
    const build = { ...item('error', 2, 22, 'NoSuchLib.h: No such file or directory'), source: 'build' };
    const other = { ...item('error', 2, 0, "'x' was not declared in this scope"), source: 'build' };
    store().setForUri('file:///model-1', 'aux', [server, unused]);
    store().setBuildTabProblems(new Map([['aux', [build, other]], ['tank', [{ ...build }]]]));
    const rows = () => flattenProblems(store().groups, 'Build').map((p) => [p.label, p.line, p.character, p.message]);
    expect(rows()).toEqual([
      ['aux', 2, 0, "'x' was not declared in this scope"],
      ['aux', 2, 22, 'NoSuchLib.h: No such file or directory'],
      ['tank', 2, 22, 'NoSuchLib.h: No such file or directory'],
      ['aux', 2, 4, "Unused variable 'y'"],
    ]);
    expect(problemCount(store().groups).count).toBe(4);
    // Without the build's rows the server's is listed.
    store().setBuildTabProblems(new Map());
    expect(rows()).toEqual([['aux', 2, 9, "'NoSuchLib.h' file not found"], ['aux', 2, 4, "Unused variable 'y'"]]);
  });

  it("a build row that tells a memory area's name is listed in the place of the server's row of that fault", () => {
    store().setForUri('file:///model-1', 'aux', [item('error', 3, 23, "Redefinition of 'T' with a different type")]);
    store().setBuildTabProblems(new Map([['aux', [{ ...item('error', 3, 24, "conflicting declaration '<anonymous struct> T [4]' \u2014 T is…"), code: 'memory-area-name' }]]]));
    expect(flattenProblems(store().groups, 'Build').map((p) => p.message)).toEqual(["conflicting declaration '<anonymous struct> T [4]' \u2014 T is…"]);
  });

  it("a renamed tab's rows, listed and shown, go under its new name", () => {
    store().setForUri('file:///model-2', 'aux', [item('warning', 1, 0)]);
    store().setBuildTabProblems(new Map([['aux', [item('error', 4, 2)]], ['tank', [item('error', 0, 0)]]]));
    store().publish();
    store().renameTab('aux', 'pump');
    for (const groups of [store().groups, store().published]) {
      expect([...groups!.values()].map((g) => [g.uri, g.label])).toEqual([
        ['file:///model-2', 'pump'], [buildTabUri('pump'), 'pump'], [buildTabUri('tank'), 'tank'],
      ]);
    }
  });
});

describe('problem groups', () => {
  it('a group is replaced by its items and removed when they are none', () => {
    store().setForUri('file:///a.ino', 'a', [item('error')]);
    store().setForUri('file:///a.ino', 'a', [item('warning'), item('hint')]);
    expect(store().groups.get('file:///a.ino')?.items.map((i) => i.severity)).toEqual(['warning', 'hint']);
    const before = store().groups;
    store().setForUri('file:///b.ino', 'b', []);
    expect(store().groups).toBe(before);
    store().setForUri('file:///a.ino', 'a', []);
    expect(store().groups.size).toBe(0);
  });

  it('the panel sees only what was published', () => {
    store().setForUri('ladder://0', 'Ladder', [item('error')]);
    expect(store().published).toBeNull();
    store().publish();
    store().setForUri('file:///a.ino', 'a', [item('error')]);
    expect([...store().published!.keys()]).toEqual(['ladder://0']);
  });

  it("a published code document's rows follow the language server; a ladder group waits for the next publish", () => {
    store().setForUri('ladder://0', 'Ladder', [item('error')]);
    store().setForUri('file:///a.ino', 'a', [item('error')]);
    store().setForUri('file:///b.ino', 'b', [item('error')]);
    store().publish();
    store().setForUri('file:///a.ino', 'a', [item('warning')]);
    store().setForUri('file:///b.ino', 'b', []);
    store().setForUri('ladder://0', 'Ladder', []);
    expect([...store().published!.values()].map((g) => [g.uri, g.items.map((i) => i.severity)])).toEqual([
      ['ladder://0', ['error']], ['file:///a.ino', ['warning']],
    ]);
  });

  it.each([
    ['ladder://0', true], ['ladder://_', true], ['build://sram', true], ['file:///main.ino', false], ['inmemory://x', false],
  ])('%s is build-owned: %s', (uri, owned) => expect(isBuildOwned(uri)).toBe(owned));

  it('a project switch drops the build-owned groups and the snapshot, and keeps the language server groups', () => {
    store().setForUri('ladder://0', 'Ladder', [item('error')]);
    store().setSramProblem('SRAM overflow');
    store().setForUri('file:///a.ino', 'a', [item('warning')]);
    store().publish();
    store().clearBuildOwned();
    expect([...store().groups.keys()]).toEqual(['file:///a.ino']);
    expect(store().published).toBeNull();
  });

  it('the build warnings are warnings at Build; none removes the group', () => {
    store().setBuildWarnings(['library header PCF8574.h defines the memory name P7 as its own']);
    expect(flattenProblems(store().groups, 'Build')).toEqual([
      { severity: 'warning', message: 'library header PCF8574.h defines the memory name P7 as its own', line: 0, character: 0,
        source: 'build', uri: 'build://warnings', label: 'Build' },
    ]);
    expect(isBuildOwned('build://warnings')).toBe(true);
    store().setBuildWarnings([]);
    expect(store().groups.size).toBe(0);
  });

  it('a build warning that the editor lists at a tab\'s line is not listed again at Build', () => {
    const text = (name: string) => `library header PCF8574.h defines the memory name ${name} as its own`;
    store().setForUri('velka-code:cfg', 'cfg', [{ severity: 'warning', message: text('P7'), line: 1, character: 0 }]);
    store().setBuildWarnings([text('P7'), text('D9')]);
    expect(flattenProblems(store().groups, 'Build').map((p) => [p.label, p.message])).toEqual([
      ['Build', text('D9')], ['cfg', text('P7')],
    ]);
  });

  it('an empty SRAM text removes the build group, any other is one error at Build', () => {
    store().setSramProblem('too big');
    expect(flattenProblems(store().groups, 'Build')).toEqual([
      { severity: 'error', message: 'too big', line: 0, character: 0, source: 'build', uri: 'build://sram', label: 'Build' },
    ]);
    store().setSramProblem('');
    expect(store().groups.size).toBe(0);
  });
});

describe('badge, order and copy text', () => {
  it.each([
    [[item('warning'), item('warning'), item('info')], 2, 'warning'],
    [[item('error'), ...Array.from({ length: 10 }, () => item('hint'))], 1, 'error'],
    [[item('info'), item('hint')], 0, null],
  ] as [ProblemItem[], number, string | null][])('%# counts %i with severity %s', (items, count, severity) => {
    expect(problemCount(new Map([['x', { uri: 'x', label: 'x', items }]]))).toEqual({ count, severity });
  });

  it('lists by severity, then line, then character, ties in their order', () => {
    const groups = new Map([
      ['ladder://0', { uri: 'ladder://0', label: 'Ladder', items: [item('warning', 2, 0), item('error', 5, 1, 'first'), item('error', 5, 1, 'second')] }],
      ['file:///a', { uri: 'file:///a', label: 'main', items: [item('error', 1, 9), item('error', 1, 2)] }],
    ]);
    expect(flattenProblems(groups, 'Build').map((p) => p.message)).toEqual(['error@1:2', 'error@1:9', 'first', 'second', 'warning@2:0']);
  });

  it('copies one line per item with its 1-based location', () => {
    store().setSramProblem('SRAM overflow');
    store().setForUri('ladder://1', 'Ladder', [item('warning', 3, 4, 'coil twice')]);
    const labels: Record<Severity, string> = { error: 'Error', warning: 'Warning', info: 'Info', hint: 'Hint' };
    expect(problemsText(flattenProblems(store().groups, 'Build'), (s) => labels[s]))
      .toBe('[Error] SRAM overflow (Build:1:1)\n[Warning] coil twice (Ladder R4 C4)');
  });
});

describe('problems auto-open', () => {
  it('opens the Problems tab when the published count rises, never when it falls or stays', () => {
    const stop = installProblemsAutoOpen();
    const layout = () => useLayoutStore.getState();
    const publish = (n: number) => {
      store().setForUri('ladder://0', 'Ladder', Array.from({ length: n }, () => item('error')));
      store().publish();
    };
    publish(2);
    if (layout().panelOpen) layout().togglePanel();
    layout().setBottomPanelTab('build');
    publish(3);
    expect([layout().panelOpen, layout().bottomPanelTab]).toEqual([true, 'problems']);
    layout().setBottomPanelTab('build');
    publish(1);
    publish(1);
    expect(layout().bottomPanelTab).toBe('build');
    store().setForUri('file:///a', 'a', [item('warning'), item('warning')]);
    expect(layout().bottomPanelTab).toBe('build');
    stop();
    publish(5);
    expect(layout().bottomPanelTab).toBe('build');
  });

  it("opens it on a build's publish whose new error the language server's rows had already shown", () => {
    const stop = installProblemsAutoOpen();
    const layout = () => useLayoutStore.getState();
    store().setForUri('file:///tank', 'tank', [item('error', 1)]);
    store().publish();
    layout().setBottomPanelTab('build');
    // Typing adds an error to a published group: the shown rows follow, the panel stays.
    store().setForUri('file:///tank', 'tank', [item('error', 1), item('error', 8)]);
    expect(problemCount(store().published).count).toBe(2);
    expect(layout().bottomPanelTab).toBe('build');
    // The build then publishes the same rows: more than the last publish had.
    store().publish();
    expect([layout().panelOpen, layout().bottomPanelTab]).toEqual([true, 'problems']);
    stop();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { newProject } from '../../project/rules';
import type { ProblemItem } from '../../build/problemsStore';
import { LspClient, type Diagnostic, type DocumentHost, type SyncedDocument } from './client';
import type { MessageTransport } from './jsonrpc';
import { LspSession, libraryWarnings, problemItem, type ClientRequest, type SessionDeps, type StartParams } from './session';

/** A transport whose far end is the test: it sees every message and answers what it likes. */
function fakeTransport() {
  const sent: Array<Record<string, unknown>> = [];
  let handlers: Parameters<MessageTransport['listen']>[0] | null = null;
  const transport: MessageTransport = {
    listen(h) { handlers = h; },
    async send(msg) { sent.push(msg as Record<string, unknown>); },
    dispose() { handlers = null; },
  };
  return {
    transport,
    sent,
    methods: () => sent.map((m) => m.method ?? `answer:${String(m.id)}`),
    serverSays: (msg: unknown) => handlers?.message(msg),
    close: () => handlers?.close(),
    answerLast(method: string, result: unknown) {
      const req = [...sent].reverse().find((m) => m.method === method);
      handlers?.message({ jsonrpc: '2.0', id: req!.id, result });
    },
  };
}

const MAIN_MODEL = 'file:///workspace/velka/editor-1.cpp';
const SECOND_MODEL = 'file:///workspace/velka/editor-2.cpp';
const MAIN_DOC = 'file:///data/sketch/Tank/Tank.ino';
const SECOND_DOC = 'file:///data/sketch/Tank/panel.ino';

const host = (docs: SyncedDocument[]): DocumentHost => ({
  documents: () => docs,
  onOpen: () => ({ dispose() {} }),
  onChange: () => ({ dispose() {} }),
  onClose: () => ({ dispose() {} }),
});

// A `.h` tab's editor is not part of the shadow sketch.
const EDITORS: SyncedDocument[] = [{ uri: MAIN_MODEL, version: 3, text: () => 'void setup() {}' }, { uri: 'file:///workspace/velka/editor-3.cpp', version: 1, text: () => 'int helper();' }];

function harness(overrides: Partial<SessionDeps> = {}, modelText = 'void setup() { edited(); }', editors = EDITORS) {
  const wire = fakeTransport();
  const calls: string[] = [];
  const groups: Array<[string, string, ProblemItem[]]> = [];
  const markers: Array<Map<string, ProblemItem[]>> = [];
  const headers: Array<[string, string, string]> = [];
  let opener: ((uri: string, line: number, column: number) => Promise<boolean>) | null = null;
  const revealed: unknown[] = [];
  const payloads = [
    { uri: 'file:///data/sketch/Tank/velka_runtime.h', content: 'int x;' },
    { uri: 'file:///data/sketch/Tank/symbols_generated.h', content: '#define level_pct R[0]' },
  ];
  const deps: SessionDeps = {
    prepareSketch: async () => { calls.push('prepare'); return { root_uri: 'file:///data/sketch/Tank', doc_uri: MAIN_DOC, inos: [{ name: 'Tank', doc_uri: MAIN_DOC }, { name: 'panel', doc_uri: SECOND_DOC }] }; },
    startServer: async () => { calls.push('start'); },
    stopServer: async () => { calls.push('stop'); },
    headerPayloads: async () => payloads.map((p) => ({ ...p })),
    readScopedFile: async (uri) => {
      if (uri.includes('/outside/')) throw new Error('not allowed');
      return `// ${uri}`;
    },
    createClient: (request: ClientRequest) => {
      const client = new LspClient(wire.transport, {
        name: 'Arduino LSP', rootUri: request.rootUri, workspaceName: request.workspaceName,
        toServer: request.toServer, fromServer: request.fromServer,
        host: host(editors),
        serves: request.serves, openOrder: request.openOrder,
        onDiagnostics: request.onDiagnostics, onFailure: () => calls.push('failure'),
      });
      // The handshake answers as soon as it is asked.
      const start = client.start.bind(client);
      client.start = async () => {
        const done = start();
        await Promise.resolve();
        wire.answerLast('initialize', { capabilities: {} });
        return done;
      };
      return client;
    },
    setForUri: (uri, label, items) => groups.push([uri, label, items]),
    clearLspGroups: () => calls.push('clearLsp'),
    setTabMarkers: (byTab) => markers.push(byTab),
    giveUp: () => calls.push('giveUp'),
    editor: {
      withdrawFallback: () => calls.push('withdraw'),
      renewFallback: () => calls.push('renew'),
      clearRecentLabels: () => calls.push('clearRecent'),
      model: () => ({ version: 7, text: modelText }),
      registerOpener: (open) => { opener = open; return () => { opener = null; }; },
      openHeader: (uri, content, label) => headers.push([uri, content, label]),
      shownTabName: () => 'Tank',
      revealInTab: (...args) => { revealed.push(args); return true; },
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    ...overrides,
  };
  const params: StartParams = {
    mainName: 'Tank', mainContent: 'void setup() {}', mainModelUri: MAIN_MODEL,
    inos: [{ name: 'Tank', modelUri: MAIN_MODEL }, { name: 'panel', modelUri: SECOND_MODEL }],
    project: newProject(), boardId: 'plc2560',
  };
  return { session: new LspSession(deps), wire, calls, groups, markers, headers, revealed, params, payloads, opener: () => opener };
}

describe('a language-server run', () => {
  it('prepares the sketch, starts the server, shakes hands, opens the main document under its sketch URI (not other tabs) and then the headers', async () => {
    const h = harness();
    await h.session.start(h.params);
    expect(h.calls).toEqual(['prepare', 'start']);
    expect(h.wire.methods()).toEqual(['initialize', 'initialized', 'textDocument/didOpen', 'textDocument/didOpen', 'textDocument/didOpen']);
    const opens = h.wire.sent.filter((m) => m.method === 'textDocument/didOpen').map((m) => (m.params as { textDocument: { uri: string; version: number } }).textDocument);
    expect(opens).toEqual([
      expect.objectContaining({ uri: MAIN_DOC, version: 3 }),
      expect.objectContaining({ uri: 'file:///data/sketch/Tank/velka_runtime.h', version: 1 }),
      expect.objectContaining({ uri: 'file:///data/sketch/Tank/symbols_generated.h', version: 1 }),
    ]);
    expect(h.opener()).not.toBeNull();
  });

  it('opens every document once, the tabs in the order the build reads them, and counts one version per document', async () => {
    // Three .ino tabs whose editors were made in another order than the build's.
    const docs = ['Tank', 'alpha', 'panel'].map((n) => `file:///data/sketch/Tank/${n}.ino`);
    const models = ['editor-5', 'editor-1', 'editor-4'].map((m) => `file:///workspace/velka/${m}.cpp`);
    const versions = [2, 4, 6];
    const editors = [2, 0, 1].map((i) => ({ uri: models[i], version: versions[i], text: () => `// ${i}` }));
    const h = harness({
      prepareSketch: async () => ({ root_uri: 'file:///data/sketch/Tank', doc_uri: docs[0], inos: [0, 1, 2].map((i) => ({ name: ['Tank', 'alpha', 'panel'][i], doc_uri: docs[i] })) }),
    }, 'void setup() { edited(); }', editors);
    // The native side's payloads end with the further tabs' shadow files.
    h.payloads.push({ uri: docs[1], content: '// 1' }, { uri: docs[2], content: '// 2' });
    const params = { ...h.params, mainModelUri: models[0], inos: [0, 1, 2].map((i) => ({ name: ['Tank', 'alpha', 'panel'][i], modelUri: models[i] })) };
    await h.session.start(params);
    const doc = (m: Record<string, unknown>) => (m.params as { textDocument: { uri: string; version?: number } }).textDocument;
    const opened = h.wire.sent.filter((m) => m.method === 'textDocument/didOpen').map((m) => [doc(m).uri, doc(m).version]);
    expect(opened).toEqual([
      [docs[0], 2], [docs[1], 4], [docs[2], 6],
      ['file:///data/sketch/Tank/velka_runtime.h', 1], ['file:///data/sketch/Tank/symbols_generated.h', 1],
    ]);
    // A resync whose payload of a further tab changed sends nothing for that tab;
    // the main document goes again with a version above the last it got.
    h.wire.sent.length = 0;
    h.payloads[3].content = '// 1 edited';
    await h.session.resync('Tank', params.project);
    expect(h.wire.sent.map((m) => [m.method, doc(m).uri, doc(m).version])).toEqual([['textDocument/didChange', docs[0], 7]]);
    await h.session.resync('Tank', params.project);
    expect(h.wire.sent.map((m) => doc(m).version)).toEqual([7, 8]);
  });

  it('puts diagnostics into the problems store under the editor URI; the first set of the main tab withdraws the fallback', async () => {
    const h = harness();
    await h.session.start(h.params);
    const diag: Diagnostic = { range: { start: { line: 4, character: 2 }, end: { line: 4, character: 9 } }, severity: 1, message: "use of undeclared identifier 'levl'", source: 'clang', code: 'undeclared_var_use' };
    h.wire.serverSays({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { uri: MAIN_DOC, diagnostics: [diag] } });
    h.wire.serverSays({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { uri: MAIN_DOC, diagnostics: [] } });
    h.wire.serverSays({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { uri: 'file:///data/sketch/Tank/velka_runtime.h', diagnostics: [] } });
    expect(h.groups).toEqual([
      [MAIN_MODEL, 'Tank', [{ severity: 'error', message: "use of undeclared identifier 'levl'", line: 4, character: 2, source: 'clang', code: 'undeclared_var_use' }]],
      [MAIN_MODEL, 'Tank', []],
    ]);
    expect(h.calls.filter((c) => c === 'withdraw')).toHaveLength(1);
  });

  it('lists the diagnostics of every tab under the tab\'s name, never under an editor URI', async () => {
    const h = harness();
    const project = newProject();
    project.code = [
      { name: 'Tank', language: 'ino', content: 'void setup() {}' },
      { name: 'panel', language: 'ino', content: '' },
      { name: 'cfg', language: 'h', content: '' },
      { name: 'util', language: 'cpp', content: '' },
    ];
    await h.session.start({ ...h.params, project });
    const diag: Diagnostic = { range: { start: { line: 2, character: 9 }, end: { line: 2, character: 20 } }, severity: 1, message: "'NoSuchLib.h' file not found" };
    for (const uri of [SECOND_DOC, 'file:///data/sketch/Tank/cfg.h', 'file:///data/sketch/Tank/util.cpp', 'file:///data/sketch/Tank/velka_runtime.h']) {
      h.wire.serverSays({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { uri, diagnostics: [diag] } });
    }
    expect(h.groups.map(([uri, label, items]) => [uri, label, items[0].line])).toEqual([
      [SECOND_MODEL, 'panel', 2],
      ['velka-code:cfg', 'cfg', 2],
      ['velka-code:util', 'util', 2],
    ]);
  });

  it("names a note's place by the tab and the line its gutter shows", async () => {
    // The main tab hides five lines (its include block).
    const h = harness({ hiddenLines: (tab) => (tab === 'Tank' ? 5 : 0) });
    const project = newProject();
    project.code = [{ name: 'Tank', language: 'ino', content: '' }, { name: 'panel', language: 'ino', content: '' }];
    await h.session.start({ ...h.params, project });
    const message = "expected ')'\n\nTank.ino:8:10: note: to match this '('\n\n/data/sketch/Tank/panel.ino:3:1:\nnote: declared here";
    const diag: Diagnostic = { range: { start: { line: 7, character: 12 }, end: { line: 7, character: 13 } }, severity: 1, message };
    h.wire.serverSays({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { uri: MAIN_DOC, diagnostics: [diag] } });
    const shown = "expected ')'\n\nTank:3:10: note: to match this '('\n\npanel:3:1: note: declared here";
    expect(h.groups[h.groups.length - 1][2].map((i) => i.message)).toEqual([shown]);
  });

  // What the server tells of a file that is no tab has no row; on a tab,
  // a problem it reports on the include of the shared declarations header
  // comes from another tab's directive and has none either.
  it.each([
    ['a generated header of the sketch', 'file:///data/sketch/Tank/ino_shared.h', 5, "'NoSuchLib.h' file not found", []],
    ['the sketch under its temporary folder', 'file:///home/u/.local/share/velka/lsp-sketch/4242/Tank/velka_runtime.h', 0, 'x', []],
    ['a library header', 'file:///usr/share/arduino/libraries/Wire/src/Wire.h', 3, 'x', []],
    ['the main tab, on its include of ino_shared.h', MAIN_DOC, 1, "In included file: 'NoSuchLib.h' file not found", []],
    ['the main tab, on its include of a library', MAIN_DOC, 2, "In included file: unknown type name 'uint9_t'", [[MAIN_MODEL, 'Tank', 2]]],
    ['the main tab, on its own line', MAIN_DOC, 3, "use of undeclared identifier 'SPI'", [[MAIN_MODEL, 'Tank', 3]]],
  ])('lists no row for %s unless it is the tab\'s own', async (_what, uri, line, message, rows) => {
    const h = harness({}, '// tank\n#include "ino_shared.h"\n#include <Lib.h>\nvoid setup() { SPI.begin(); }\n');
    await h.session.start(h.params);
    const diag: Diagnostic = { range: { start: { line, character: 0 }, end: { line, character: 4 } }, severity: 1, message };
    h.wire.serverSays({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { uri, diagnostics: [diag] } });
    expect(h.groups.filter(([, , items]) => items.length > 0).map(([key, label, items]) => [key, label, items[0].line])).toEqual(rows);
  });

  it("lists the build's library warnings on the include lines, with the tab's diagnostics, from the start on", async () => {
    const warning = (tab: string, line: number, name: string) => ({
      tab, line, message: `library header Shapes.h defines the memory name ${name} as its own`,
    });
    const h = harness({
      prepareSketch: async () => ({
        root_uri: 'file:///data/sketch/Tank', doc_uri: MAIN_DOC,
        inos: [{ name: 'Tank', doc_uri: MAIN_DOC }, { name: 'panel', doc_uri: SECOND_DOC }],
        warnings: [warning('Tank', 3, 'P7'), warning('cfg', 2, 'D9'), { tab: 'Tank', line: 0, message: 'no line' }],
      }),
    });
    const project = newProject();
    project.code = [
      { name: 'Tank', language: 'ino', content: 'void setup() {}' },
      { name: 'panel', language: 'ino', content: '' },
      { name: 'cfg', language: 'h', content: '' },
    ];
    await h.session.start({ ...h.params, project });
    const item = (line: number, name: string) => ({
      severity: 'warning', message: `library header Shapes.h defines the memory name ${name} as its own`, line, character: 0,
      source: 'velka', code: 'library-name-hides-memory',
    });
    expect(h.groups).toEqual([[MAIN_MODEL, 'Tank', [item(2, 'P7')]], ['velka-code:cfg', 'cfg', [item(1, 'D9')]]]);
    // The editor marks them on those lines as soon as the sketch is prepared.
    expect(h.markers).toEqual([new Map([['Tank', [item(2, 'P7')]], ['cfg', [item(1, 'D9')]]])]);
    const diag: Diagnostic = { range: { start: { line: 4, character: 2 }, end: { line: 4, character: 9 } }, severity: 1, message: 'm' };
    h.wire.serverSays({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { uri: MAIN_DOC, diagnostics: [diag] } });
    h.wire.serverSays({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { uri: 'file:///data/sketch/Tank/cfg.h', diagnostics: [] } });
    expect(h.groups.slice(2)).toEqual([
      [MAIN_MODEL, 'Tank', [{ severity: 'error', message: 'm', line: 4, character: 2 }, item(2, 'P7')]],
      ['velka-code:cfg', 'cfg', [item(1, 'D9')]],
    ]);
  });

  // One row per include that hides names, as the preparation answers it:
  // on the include's line (1-based in the answer), under the tab's name.
  const P07 = 'library header PCF8574.h defines the memory names P0\u2013P7 as its own';
  it.each([
    ['one include, eight names in one row', [{ tab: 'io', line: 2, message: P07 }], [['io', 1, P07]]],
    ['two includes of one tab, and one of another', [
      { tab: 'io', line: 2, message: P07 }, { tab: 'io', line: 3, message: 'b' }, { tab: 'Tank', line: 1, message: 'c' },
    ], [['io', 1, P07], ['io', 2, 'b'], ['Tank', 0, 'c']]],
    ['no line, a line that is no number, no tab or no text: no row', [
      { tab: 'io', line: 0, message: 'a' }, { tab: 'io', line: 1.5, message: 'a' }, { line: 2, message: 'a' }, { tab: 'io', line: 2 },
    ], []],
    ['no list at all', undefined, []],
  ])('library warnings: %s', (_what, warnings, rows) => {
    const reply = { root_uri: 'file:///s', doc_uri: MAIN_DOC, inos: [], warnings } as unknown as Parameters<typeof libraryWarnings>[0];
    const found = libraryWarnings(reply);
    expect([...found].flatMap(([tab, items]) => items.map((i) => [tab, i.line, i.message]))).toEqual(rows);
    for (const items of found.values()) {
      for (const i of items) expect(i).toMatchObject({ severity: 'warning', character: 0, source: 'velka', code: 'library-name-hides-memory' });
    }
  });

  it.each([
    [{ severity: 2, code: 7 }, { severity: 'warning', code: '7' }],
    [{ severity: 3, code: { value: 'x1' } }, { severity: 'info', code: 'x1' }],
    [{ severity: 4 }, { severity: 'hint' }],
    [{}, { severity: 'error' }],
  ])('converts %j', (given, expected) => {
    const item = problemItem({ range: { start: { line: 1, character: 2 }, end: { line: 1, character: 3 } }, message: 'm', ...given } as Diagnostic);
    expect(item).toEqual({ message: 'm', line: 1, character: 2, ...expected });
  });

  it('a failed step stops the server, clears the problems and leaves no client', async () => {
    const h = harness({ startServer: async () => { throw 'no clangd'; } });
    await expect(h.session.start(h.params)).rejects.toBe('no clangd');
    expect(h.calls).toEqual(['prepare', 'clearLsp', 'stop']);
    expect(h.session.currentClient).toBeNull();
  });

  it('resync sends the headers that changed as changes, then the main document whole with its current version', async () => {
    const h = harness();
    await h.session.start(h.params);
    h.wire.sent.length = 0;
    h.payloads[1].content = '#define tank_level R[0]';
    await h.session.resync('Tank', h.params.project);
    const doc = (m: Record<string, unknown>) => (m.params as { textDocument: { uri: string; version?: number } }).textDocument;
    // Every tab reads the changed header: each is read again.
    expect(h.wire.sent.map((m) => [m.method, doc(m).uri, doc(m).version])).toEqual([
      ['textDocument/didChange', 'file:///data/sketch/Tank/symbols_generated.h', 2],
      ['textDocument/didChange', MAIN_DOC, 7],
      ['textDocument/didOpen', SECOND_DOC, 7],
    ]);
    expect(h.wire.sent[0].params).toMatchObject({ contentChanges: [{ text: '#define tank_level R[0]' }] });
    // Not closed and opened again: the server may drop a reopened document's diagnostics.
    expect(h.wire.sent[1].params).toEqual({ textDocument: { uri: MAIN_DOC, version: 7 }, contentChanges: [{ text: 'void setup() { edited(); }' }] });
    // Nothing changed since: only the main document is read again; a later change counts on.
    h.wire.sent.length = 0;
    await h.session.resync('Tank', h.params.project);
    expect(h.wire.sent.map((m) => doc(m).uri)).toEqual([MAIN_DOC]);
    h.payloads[1].content = '#define level R[0]';
    h.wire.sent.length = 0;
    await h.session.resync('Tank', h.params.project);
    expect(doc(h.wire.sent[0]).version).toBe(3);
  });

  it('resync also sends the shown tab again, which reads the refreshed files of the tabs before it', async () => {
    const editors = [...EDITORS, { uri: SECOND_MODEL, version: 2, text: () => '// panel' }];
    const h = harness({ editor: { ...harness().session['deps'].editor, model: (uri: string) => ({ version: 7, text: uri === SECOND_MODEL ? '// panel' : 'main' }), shownTabName: () => 'panel' } }, 'main', editors);
    await h.session.start(h.params);
    h.wire.sent.length = 0;
    await h.session.resync('Tank', h.params.project);
    const doc = (m: Record<string, unknown>) => (m.params as { textDocument: { uri: string } }).textDocument.uri;
    expect(h.wire.sent.map((m) => [m.method, doc(m)])).toEqual([
      ['textDocument/didChange', MAIN_DOC],
      ['textDocument/didChange', SECOND_DOC],
    ]);
  });

  it('an edit of an ino tab is written on the next resync, and the tabs after it in the build order are read again', async () => {
    const names = ['Tank', 'alpha', 'panel', 'beta'];
    const docs = names.map((n) => `file:///data/sketch/Tank/${n}.ino`);
    const models = names.map((_, i) => `file:///workspace/velka/editor-${i + 1}.cpp`);
    const editors = models.map((uri, i) => ({ uri, version: 1, text: () => `// ${names[i]}` }));
    const h = harness({
      prepareSketch: async () => ({ root_uri: 'file:///data/sketch/Tank', doc_uri: docs[0], inos: [0, 1, 3, 2].map((i) => ({ name: names[i], doc_uri: docs[i] })) }),
    }, 'x', editors);
    const project = { ...newProject(), code: names.map((name) => ({ name, language: 'ino' as const, content: `// ${name}` })) };
    await h.session.start({ ...h.params, project, mainModelUri: models[0], inos: names.map((name, i) => ({ name, modelUri: models[i] })) });
    expect(h.session.inoTabsChanged(project)).toBe(false);
    // alpha (second in the build's order: Tank, alpha, beta, panel) is edited.
    const edited = { ...project, code: project.code.map((c) => (c.name === 'alpha' ? { ...c, content: 'int extra = 2;' } : c)) };
    expect(h.session.inoTabsChanged(edited)).toBe(true);
    h.wire.sent.length = 0;
    await h.session.resync('Tank', edited);
    const doc = (m: Record<string, unknown>) => (m.params as { textDocument: { uri: string } }).textDocument.uri;
    expect(h.wire.sent.map((m) => [m.method, doc(m)])).toEqual([
      ['textDocument/didChange', docs[0]],
      ['textDocument/didChange', docs[3]],
      ['textDocument/didChange', docs[2]],
    ]);
    expect(h.session.inoTabsChanged(edited)).toBe(false);
    // An edit inside a function's body: the later tabs see nothing new.
    const withBody = (body: string) => ({ ...project, code: project.code.map((c) => (c.name === 'alpha' ? { ...c, content: `int extra = 2;\nvoid f() { ${body} }` } : c)) });
    expect(h.session.inoTabsChanged(withBody('a();'))).toBe(true);
    await h.session.resync('Tank', withBody('a();'));
    expect(h.session.inoTabsChanged(withBody('b(); c();'))).toBe(false);
  });

  it('definitions outside the readable folders are dropped; a generated header opens in the viewer by its file name', async () => {
    const h = harness();
    await h.session.start(h.params);
    const range = { start: { line: 9, character: 4 }, end: { line: 9, character: 8 } };
    const kept = await h.session.filterDefinitions([
      { uri: 'file:///data/sketch/Tank/velka_runtime.h', range },
      { uri: 'file:///outside/avr/io.h', range },
      { uri: SECOND_MODEL, range },
    ]);
    expect(kept.map((l) => l.uri)).toEqual(['file:///data/sketch/Tank/velka_runtime.h', SECOND_MODEL]);
    expect(await h.opener()!('file:///data/sketch/Tank/velka_runtime.h', 10, 5)).toBe(true);
    expect(h.headers).toEqual([['file:///data/sketch/Tank/velka_runtime.h', '// file:///data/sketch/Tank/velka_runtime.h', 'velka_runtime.h']]);
    // Another .ino tab becomes active at the definition; the shown tab is left to the editor.
    expect(await h.opener()!(SECOND_MODEL, 10, 5)).toBe(true);
    expect(h.revealed).toEqual([['panel', SECOND_MODEL, 9, 4]]);
    expect(await h.opener()!(MAIN_MODEL, 1, 1)).toBe(false);
  });
});

describe('a server that exits by itself', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('is restarted after 1, 2 and 4 s; the fourth exit shows the give-up message once and restarts nothing', async () => {
    const h = harness();
    const restarts: number[] = [];
    const start = Date.now();
    const restart = () => restarts.push(Date.now() - start);
    let clock = 0;
    for (const delay of [1000, 2000, 4000]) {
      h.session.handleExit(restart);
      // A second exit report while the restart waits changes nothing.
      h.session.handleExit(restart);
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(restarts).toHaveLength([1000, 2000, 4000].indexOf(delay));
      await vi.advanceTimersByTimeAsync(1);
      clock += delay;
      expect(restarts[restarts.length - 1]).toBe(clock);
    }
    expect(restarts).toEqual([1000, 3000, 7000]);
    h.session.handleExit(restart);
    h.session.handleExit(restart);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(restarts).toHaveLength(3);
    expect(h.calls.filter((c) => c === 'giveUp')).toHaveLength(1);
    expect(h.calls.filter((c) => c === 'renew')).toHaveLength(8);
  });

  it('counts from the start again after a run that stays up for 30 s', async () => {
    const h = harness();
    const restarts: number[] = [];
    for (let i = 0; i < 3; i += 1) {
      h.session.handleExit(() => restarts.push(i));
      await vi.advanceTimersByTimeAsync(4000);
    }
    expect(h.session.restarts).toBe(3);
    await h.session.start(h.params);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(h.session.restarts).toBe(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.session.restarts).toBe(0);
    h.session.handleExit(() => restarts.push(99));
    await vi.advanceTimersByTimeAsync(1000);
    expect(restarts[restarts.length - 1]).toBe(99);
    expect(h.calls).not.toContain('giveUp');
  });

  it('the end of a server the session stopped itself is no crash, until the next run has started', async () => {
    const h = harness();
    const restarts: number[] = [];
    await h.session.start(h.params);
    // The server quits on the session's shutdown and exit messages (this
    // one does not answer the shutdown in time).
    const stopped = h.session.stop();
    await vi.advanceTimersByTimeAsync(1000);
    await stopped;
    const stops = h.calls.filter((c) => c === 'stop').length;
    // Reported once the host has been told to stop it: the server had
    // already quit on the session's own exit message.
    h.session.handleExit(() => restarts.push(1));
    await vi.advanceTimersByTimeAsync(5000);
    expect(restarts).toEqual([]);
    expect(h.calls.filter((c) => c === 'stop')).toHaveLength(stops);
    await h.session.start(h.params);
    h.session.handleExit(() => restarts.push(2));
    await vi.advanceTimersByTimeAsync(1000);
    expect(restarts).toEqual([2]);
  });

  it('a stop clears a restart that is still waiting', async () => {
    const h = harness();
    const restarts: number[] = [];
    h.session.handleExit(() => restarts.push(1));
    await h.session.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(restarts).toEqual([]);
  });
});

describe('the protocol connection', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('gives no completion items for an answer later than the limit, and cancels the request', async () => {
    const h = harness();
    await h.session.start(h.params);
    const client = h.session.currentClient!;
    const late = client.completion(MAIN_MODEL, { line: 1, character: 3 }, 800);
    const outcome = late.then(() => 'items', () => 'none');
    await vi.advanceTimersByTimeAsync(800);
    expect(await outcome).toBe('none');
    expect(h.wire.methods().slice(-2)).toEqual(['textDocument/completion', '$/cancelRequest']);
    const inTime = client.completion(MAIN_MODEL, { line: 1, character: 3 }, 800);
    h.wire.answerLast('textDocument/completion', { isIncomplete: false, items: [{ label: 'fill_setpoint' }] });
    expect(await inTime).toEqual([{ label: 'fill_setpoint' }]);
  });

  it('answers the server requests it knows and ends on a closed connection', async () => {
    const h = harness();
    await h.session.start(h.params);
    h.wire.serverSays({ jsonrpc: '2.0', id: 'c1', method: 'workspace/configuration', params: { items: [{}, {}] } });
    h.wire.serverSays({ jsonrpc: '2.0', id: 'c2', method: 'something/unknown', params: {} });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.wire.sent.filter((m) => m.id === 'c1' || m.id === 'c2')).toEqual([
      { jsonrpc: '2.0', id: 'c2', error: { code: -32601, message: 'unhandled method something/unknown' } },
      { jsonrpc: '2.0', id: 'c1', result: [null, null] },
    ]);
    const pending = h.session.currentClient!.definition(MAIN_MODEL, { line: 0, character: 0 });
    h.wire.close();
    await expect(pending).rejects.toThrow('connection closed');
    expect(h.calls).toContain('failure');
  });
});

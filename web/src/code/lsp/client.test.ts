import { describe, expect, it } from 'vitest';
import { CHANGE_DELAY_MS, LspClient, type ChangeTimers, type DocumentHost, type SyncedDocument } from './client';
import type { MessageTransport } from './jsonrpc';

type Message = { id?: number; method?: string; params?: Record<string, unknown> };

/** A model of the editor: its text and version change with each edit, and
 * each edit is reported as the editor reports it. */
function editor(uri: string, text: string) {
  let version = 1;
  let reads = 0;
  const listeners: Array<(d: SyncedDocument) => void> = [];
  const doc = (): SyncedDocument => ({ uri, version, text: () => { reads += 1; return text; } });
  return {
    doc,
    reads: () => reads,
    type(more: string) {
      text += more;
      version += 1;
      for (const l of listeners) l(doc());
    },
    listen: (l: (d: SyncedDocument) => void) => listeners.push(l),
  };
}

function harness(served = ['file:///m/1.cpp', 'file:///m/2.cpp']) {
  const sent: Message[] = [];
  let handlers: Parameters<MessageTransport['listen']>[0] | null = null;
  const transport: MessageTransport = {
    listen(h) { handlers = h; },
    async send(msg) { sent.push(msg as Message); },
    dispose() { handlers = null; },
  };
  const pending: Array<{ fn: () => void; at: number; live: boolean }> = [];
  let now = 0;
  const timers: ChangeTimers = {
    set: (fn, ms) => { const t = { fn, at: now + ms, live: true }; pending.push(t); return t; },
    clear: (t) => { (t as { live: boolean }).live = false; },
  };
  const advance = (ms: number) => {
    now += ms;
    for (const t of pending.filter((p) => p.live && p.at <= now)) {
      t.live = false;
      t.fn();
    }
  };
  const editors = served.map((uri, i) => editor(uri, `// tab ${i}\n`));
  const closers: Array<(uri: string) => void> = [];
  const host: DocumentHost = {
    documents: () => editors.map((e) => e.doc()),
    onOpen: () => ({ dispose() {} }),
    onChange: (cb) => { for (const e of editors) e.listen(cb); return { dispose() {} }; },
    onClose: (cb) => { closers.push(cb); return { dispose() {} }; },
  };
  const client = new LspClient(transport, {
    name: 'test', rootUri: 'file:///s', workspaceName: 's', serves: (uri) => served.includes(uri),
    toServer: (uri) => uri.replace('file:///m/', 'file:///s/'), fromServer: (uri) => uri,
    host, onDiagnostics: () => {}, onFailure: () => {}, timers,
  });
  const answer = (method: string, result: unknown) => {
    const req = [...sent].reverse().find((m) => m.method === method);
    handlers?.message({ jsonrpc: '2.0', id: req!.id, result });
  };
  const start = async () => {
    const done = client.start();
    await Promise.resolve();
    answer('initialize', { capabilities: {} });
    await done;
    sent.length = 0;
  };
  const changes = () => sent.filter((m) => m.method === 'textDocument/didChange').map((m) => {
    const p = m.params as { textDocument: { uri: string; version: number }; contentChanges: Array<{ text: string }> };
    return [p.textDocument.uri, p.textDocument.version, p.contentChanges[0].text];
  });
  return {
    client, sent, editors, advance, start, answer, changes,
    close: (uri: string) => closers.forEach((c) => c(uri)),
    connectionLost: () => handlers?.close(),
  };
}

describe('the edits the server is given', () => {
  it('a burst of typing goes as one change with the last text once the typing pauses, the text read once', async () => {
    const h = harness();
    await h.start();
    const before = h.editors[0].reads();
    for (const ch of 'abc') {
      h.editors[0].type(ch);
      h.advance(CHANGE_DELAY_MS - 1);
    }
    expect(h.sent).toEqual([]);
    h.advance(1);
    expect(h.changes()).toEqual([['file:///s/1.cpp', 4, '// tab 0\nabc']]);
    expect(h.editors[0].reads() - before).toBe(1);
    h.advance(CHANGE_DELAY_MS * 4);
    expect(h.changes()).toHaveLength(1);
  });

  it.each([
    ['a completion request', (h: ReturnType<typeof harness>) => { void h.client.completion('file:///m/2.cpp', { line: 0, character: 1 }, 800); }, 'textDocument/completion'],
    ['a definition request', (h: ReturnType<typeof harness>) => { void h.client.definition('file:///m/2.cpp', { line: 0, character: 1 }); }, 'textDocument/definition'],
    ['a notification', (h: ReturnType<typeof harness>) => { void h.client.notify('textDocument/didClose', { textDocument: { uri: 'file:///s/x.h' } }); }, 'textDocument/didClose'],
    ['a document closed', (h: ReturnType<typeof harness>) => h.close('file:///m/2.cpp'), 'textDocument/didClose'],
    ['a stop', (h: ReturnType<typeof harness>) => { void h.client.stop(); }, 'shutdown'],
  ])('%s sends the held edits first, every edited document once, in the order they were first edited', async (_name, act, method) => {
    const h = harness();
    await h.start();
    h.editors[1].type('x');
    h.editors[0].type('y');
    h.editors[1].type('z');
    act(h);
    expect(h.sent.map((m) => m.method)).toEqual(['textDocument/didChange', 'textDocument/didChange', method]);
    expect(h.changes()).toEqual([['file:///s/2.cpp', 3, '// tab 1\nxz'], ['file:///s/1.cpp', 2, '// tab 0\ny']]);
    h.advance(CHANGE_DELAY_MS);
    expect(h.changes()).toHaveLength(2);
  });

  it('a reopen of an edited document sends it once, with a version above the last', async () => {
    const h = harness();
    await h.start();
    h.editors[0].type('a');
    h.client.reopen(h.editors[0].doc());
    expect(h.changes()).toEqual([['file:///s/1.cpp', 2, '// tab 0\na'], ['file:///s/1.cpp', 3, '// tab 0\na']]);
    h.advance(CHANGE_DELAY_MS);
    expect(h.changes()).toHaveLength(2);
  });

  it('edits still held when the connection is lost send nothing', async () => {
    const h = harness();
    await h.start();
    h.editors[0].type('a');
    h.connectionLost();
    h.advance(CHANGE_DELAY_MS);
    expect(h.changes()).toEqual([]);
  });
});

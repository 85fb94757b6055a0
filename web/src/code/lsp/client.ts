// The protocol side of the language server: the initialise handshake,
// full-text document synchronisation of the editor's documents (under the
// URIs the server knows them by; the edits of a burst of typing go as one
// change once the typing pauses, and always before anything else is sent),
// diagnostics, completion and definition requests. It knows nothing of the editor component: documents come from
// a host, and URIs are converted by the functions it is given.
import { RpcConnection, type MessageTransport } from './jsonrpc';

export interface Disposable {
  dispose(): void;
}

export interface SyncedDocument {
  uri: string;
  version: number;
  text(): string;
}

export interface DocumentHost {
  documents(): SyncedDocument[];
  onOpen(cb: (d: SyncedDocument) => void): Disposable;
  onChange(cb: (d: SyncedDocument) => void): Disposable;
  onClose(cb: (uri: string) => void): Disposable;
}

export interface Position {
  line: number;
  character: number;
}

export interface Range {
  start: Position;
  end: Position;
}

export interface Diagnostic {
  range: Range;
  severity?: number;
  code?: string | number | { value: string | number };
  source?: string;
  message: string;
}

export interface Location {
  uri: string;
  range: Range;
}

export interface CompletionItem {
  label: string;
  kind?: number;
  detail?: string;
  documentation?: string | { kind: string; value: string };
  sortText?: string;
  filterText?: string;
  insertText?: string;
  insertTextFormat?: number;
  textEdit?: { range?: Range; insert?: Range; replace?: Range; newText: string };
  command?: { title: string; command: string; arguments?: unknown[] };
}

export interface ClientOptions {
  name: string;
  /** The editor documents the server is given; the others stay with the editor. */
  serves(uri: string): boolean;
  /** Where a served document comes among those opened at the start (lower first). */
  openOrder?(uri: string): number;
  rootUri: string;
  workspaceName: string;
  /** Editor URI to the server's URI, and back. */
  toServer(uri: string): string;
  fromServer(uri: string): string;
  host: DocumentHost;
  /** Called with the editor-side URI. */
  onDiagnostics(uri: string, diagnostics: Diagnostic[]): void;
  /** Called once when the connection fails (transport error or close). */
  onFailure(why: string): void;
  /** The timer that holds back edits (tests give their own). */
  timers?: ChangeTimers;
}

export interface ChangeTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

/** How long after an edit of a document its text goes to the server, unless
 * another edit or a message comes first. Each change carries the whole text,
 * which the page reads, encodes and hands to the native side, and the server
 * then reads anew: at every key of a long tab that took the page some
 * milliseconds and kept the server busy beside it. The server waits longer
 * than this before it checks a text again. */
export const CHANGE_DELAY_MS = 150;

const windowTimers: ChangeTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const CAPABILITIES = {
  textDocument: {
    synchronization: { dynamicRegistration: false, willSave: false, willSaveWaitUntil: false, didSave: false },
    completion: {
      completionItem: { snippetSupport: true, documentationFormat: ['markdown', 'plaintext'], insertReplaceSupport: false },
      contextSupport: true,
    },
    definition: { linkSupport: false },
    publishDiagnostics: { relatedInformation: false },
  },
  workspace: { workspaceFolders: true, configuration: true },
  window: { workDoneProgress: true },
};

export class LspClient {
  private readonly rpc: RpcConnection;
  /** Each open editor document: its URI on the server's side and the last version sent. */
  private readonly open = new Map<string, { uri: string; version: number }>();
  private readonly subscriptions: Disposable[] = [];
  private running = false;
  /** The documents edited since their text last went, by editor URI, in the order of their first edit. */
  private readonly edited = new Map<string, SyncedDocument>();
  private editTimer: unknown = null;
  private readonly timers: ChangeTimers;

  constructor(transport: MessageTransport, private readonly options: ClientOptions) {
    this.timers = options.timers ?? windowTimers;
    this.rpc = new RpcConnection(transport, (why) => {
      this.detach();
      options.onFailure(why);
    });
    this.rpc.onNotification('textDocument/publishDiagnostics', (p) => {
      const params = p as { uri: string; diagnostics?: Diagnostic[] };
      if (typeof params?.uri !== 'string') return;
      options.onDiagnostics(options.fromServer(params.uri), Array.isArray(params.diagnostics) ? params.diagnostics : []);
    });
    this.rpc.onRequest('workspace/configuration', (p) => ((p as { items?: unknown[] })?.items ?? []).map(() => null));
    for (const m of ['window/workDoneProgress/create', 'client/registerCapability', 'client/unregisterCapability', 'window/showMessageRequest']) {
      this.rpc.onRequest(m, () => null);
    }
  }

  get isRunning(): boolean {
    return this.running && !this.rpc.isClosed;
  }

  /** The handshake, then every document of the host is opened and followed. */
  async start(): Promise<void> {
    const { rootUri, workspaceName } = this.options;
    await this.rpc.request('initialize', {
      processId: null,
      clientInfo: { name: this.options.name },
      rootUri,
      capabilities: CAPABILITIES,
      initializationOptions: {},
      workspaceFolders: [{ uri: rootUri, name: workspaceName }],
    });
    await this.rpc.notify('initialized', {});
    this.running = true;
    const host = this.options.host;
    const order = this.options.openOrder ?? (() => 0);
    const served = host.documents().filter((d) => this.options.serves(d.uri));
    for (const d of served.map((d, i) => ({ d, i })).sort((a, b) => order(a.d.uri) - order(b.d.uri) || a.i - b.i)) {
      this.didOpen(d.d);
    }
    this.subscriptions.push(
      host.onOpen((d) => this.didOpen(d)),
      host.onChange((d) => this.edit(d)),
      host.onClose((uri) => this.didClose(uri)),
    );
  }

  notify(method: string, params: unknown): Promise<void> {
    this.flush();
    return this.rpc.notify(method, params);
  }

  /** Sends one editor document whole again, so that the server reads its
   * includes afresh. Not a close and an open: the server can drop the
   * diagnostics of a document opened again at once, leaving the old ones. */
  reopen(d: SyncedDocument): void {
    this.flush();
    if (!this.open.has(d.uri)) return this.didOpen(d);
    this.didChange(d);
  }

  /** Sends the edits held back, so that the server has the texts as the editor has them. */
  flush(): void {
    if (this.editTimer !== null) this.timers.clear(this.editTimer);
    this.editTimer = null;
    const edited = [...this.edited.values()];
    this.edited.clear();
    for (const d of edited) this.didChange(d);
  }

  async completion(uri: string, position: Position, timeoutMs: number): Promise<CompletionItem[]> {
    this.flush();
    const answer = await this.rpc.request<CompletionItem[] | { items?: CompletionItem[] } | null>(
      'textDocument/completion',
      { textDocument: { uri: this.options.toServer(uri) }, position },
      timeoutMs,
    );
    if (Array.isArray(answer)) return answer;
    return answer?.items ?? [];
  }

  async definition(uri: string, position: Position): Promise<Location[]> {
    this.flush();
    const answer = await this.rpc.request<Location | Location[] | null>('textDocument/definition', {
      textDocument: { uri: this.options.toServer(uri) },
      position,
    });
    const list = answer === null ? [] : Array.isArray(answer) ? answer : [answer];
    return list
      .map((l) => {
        const link = l as Location & { targetUri?: string; targetSelectionRange?: Range };
        const target = link.targetUri ?? link.uri;
        const range = link.targetSelectionRange ?? link.range;
        return typeof target === 'string' && range ? { uri: this.options.fromServer(target), range } : null;
      })
      .filter((l): l is Location => l !== null);
  }

  /** Shutdown and exit, then the connection goes; errors do not matter here. */
  async stop(): Promise<void> {
    const wasRunning = this.isRunning;
    if (wasRunning) this.flush();
    this.detach();
    if (wasRunning) {
      try {
        await this.rpc.request('shutdown', null, 1000);
        await this.rpc.notify('exit', null);
      } catch {
        // The native side stops the process anyway.
      }
    }
    this.rpc.dispose();
  }

  private detach(): void {
    this.running = false;
    if (this.editTimer !== null) this.timers.clear(this.editTimer);
    this.editTimer = null;
    this.edited.clear();
    for (const s of this.subscriptions.splice(0)) s.dispose();
    this.open.clear();
  }

  /** An edit: its text goes once the typing pauses. */
  private edit(d: SyncedDocument): void {
    if (!this.options.serves(d.uri) && !this.open.has(d.uri)) return;
    this.edited.set(d.uri, d);
    if (this.editTimer !== null) this.timers.clear(this.editTimer);
    this.editTimer = this.timers.set(() => {
      this.editTimer = null;
      this.flush();
    }, CHANGE_DELAY_MS);
  }

  private didOpen(d: SyncedDocument): void {
    if (this.open.has(d.uri) || !this.options.serves(d.uri)) return;
    this.flush();
    const uri = this.options.toServer(d.uri);
    this.open.set(d.uri, { uri, version: d.version });
    void this.rpc.notify('textDocument/didOpen', { textDocument: { uri, languageId: 'cpp', version: d.version, text: d.text() } });
  }

  // The editor's version, unless the document went again without an edit
  // (a reopen): each change the server gets counts up from the last.
  private didChange(d: SyncedDocument): void {
    const open = this.open.get(d.uri);
    if (open === undefined) return this.didOpen(d);
    open.version = Math.max(d.version, open.version + 1);
    void this.rpc.notify('textDocument/didChange', {
      textDocument: { uri: open.uri, version: open.version }, contentChanges: [{ text: d.text() }],
    });
  }

  private didClose(editorUri: string): void {
    const open = this.open.get(editorUri);
    if (open === undefined) {
      this.edited.delete(editorUri);
      return;
    }
    this.flush();
    this.open.delete(editorUri);
    void this.rpc.notify('textDocument/didClose', { textDocument: { uri: open.uri } });
  }
}

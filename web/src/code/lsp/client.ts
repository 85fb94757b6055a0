// The protocol side of the language server: the initialise handshake,
// full-text document synchronisation of the editor's documents (under the
// URIs the server knows them by), diagnostics, completion and definition
// requests. It knows nothing of the editor component: documents come from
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
}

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

  constructor(transport: MessageTransport, private readonly options: ClientOptions) {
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
      host.onChange((d) => this.didChange(d)),
      host.onClose((uri) => this.didClose(uri)),
    );
  }

  notify(method: string, params: unknown): Promise<void> {
    return this.rpc.notify(method, params);
  }

  /** Sends one editor document whole again, so that the server reads its
   * includes afresh. Not a close and an open: the server can drop the
   * diagnostics of a document opened again at once, leaving the old ones. */
  reopen(d: SyncedDocument): void {
    if (!this.open.has(d.uri)) return this.didOpen(d);
    this.didChange(d);
  }

  async completion(uri: string, position: Position, timeoutMs: number): Promise<CompletionItem[]> {
    const answer = await this.rpc.request<CompletionItem[] | { items?: CompletionItem[] } | null>(
      'textDocument/completion',
      { textDocument: { uri: this.options.toServer(uri) }, position },
      timeoutMs,
    );
    if (Array.isArray(answer)) return answer;
    return answer?.items ?? [];
  }

  async definition(uri: string, position: Position): Promise<Location[]> {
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
    for (const s of this.subscriptions.splice(0)) s.dispose();
    this.open.clear();
  }

  private didOpen(d: SyncedDocument): void {
    if (this.open.has(d.uri) || !this.options.serves(d.uri)) return;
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
    if (open === undefined) return;
    this.open.delete(editorUri);
    void this.rpc.notify('textDocument/didClose', { textDocument: { uri: open.uri } });
  }
}

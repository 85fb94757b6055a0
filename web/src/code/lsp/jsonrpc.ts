// A small JSON-RPC 2.0 layer over a message transport: requests with an
// optional time limit, notifications both ways, and answers to the few
// requests a server sends to its client. No network: the transport is
// whatever the caller gives (the native bridge in the studio, a fake in
// the tests).

export interface MessageTransport {
  /** Starts delivering messages; errors and the close arrive through the callbacks. */
  listen(handlers: { message(msg: unknown): void; error(e: unknown): void; close(): void }): void;
  send(msg: unknown): Promise<void>;
  dispose(): void;
}

export class RpcError extends Error {
  constructor(message: string, readonly code?: number) {
    super(message);
  }
}

export class RpcTimeout extends Error {}

interface Pending {
  resolve(v: unknown): void;
  reject(e: unknown): void;
  timer?: ReturnType<typeof setTimeout>;
}

type NotificationHandler = (params: unknown) => void;
type RequestHandler = (params: unknown) => unknown;

export class RpcConnection {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly notifications = new Map<string, NotificationHandler>();
  private readonly requests = new Map<string, RequestHandler>();
  private closed = false;

  /** `failed` is told once, on the first transport error or close. */
  constructor(private readonly transport: MessageTransport, private readonly failed: (why: string) => void) {
    transport.listen({
      message: (msg) => this.receive(msg),
      error: (e) => this.fail(`transport error: ${String(e)}`),
      close: () => this.fail('connection closed'),
    });
  }

  get isClosed(): boolean {
    return this.closed;
  }

  onNotification(method: string, handler: NotificationHandler): void {
    this.notifications.set(method, handler);
  }

  onRequest(method: string, handler: RequestHandler): void {
    this.requests.set(method, handler);
  }

  request<T>(method: string, params: unknown, timeoutMs?: number): Promise<T> {
    if (this.closed) return Promise.reject(new RpcError('connection closed'));
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      const entry: Pending = { resolve: resolve as (v: unknown) => void, reject };
      if (timeoutMs !== undefined) {
        entry.timer = setTimeout(() => {
          this.pending.delete(id);
          reject(new RpcTimeout(`${method} took longer than ${timeoutMs} ms`));
          // The server may still be working on it; it is told to stop.
          void this.notify('$/cancelRequest', { id });
        }, timeoutMs);
      }
      this.pending.set(id, entry);
      this.transport.send({ jsonrpc: '2.0', id, method, params }).catch((e: unknown) => {
        this.settle(id)?.reject(e);
        this.fail(`writer error: ${String(e)}`);
      });
    });
  }

  notify(method: string, params: unknown): Promise<void> {
    if (this.closed) return Promise.resolve();
    return this.transport.send({ jsonrpc: '2.0', method, params }).catch((e: unknown) => {
      this.fail(`writer error: ${String(e)}`);
    });
  }

  dispose(): void {
    if (this.closed) return;
    this.closed = true;
    this.transport.dispose();
    for (const id of [...this.pending.keys()]) this.settle(id)?.reject(new RpcError('connection closed'));
  }

  private fail(why: string): void {
    if (this.closed) return;
    this.dispose();
    this.failed(why);
  }

  private settle(id: number): Pending | undefined {
    const entry = this.pending.get(id);
    if (!entry) return undefined;
    this.pending.delete(id);
    if (entry.timer !== undefined) clearTimeout(entry.timer);
    return entry;
  }

  private receive(raw: unknown): void {
    if (this.closed || raw === null || typeof raw !== 'object') return;
    const msg = raw as { id?: number | string; method?: string; params?: unknown; result?: unknown; error?: { message?: string; code?: number } };
    if (typeof msg.method === 'string') {
      if (msg.id === undefined) {
        this.notifications.get(msg.method)?.(msg.params);
        return;
      }
      this.answer(msg.id, msg.method, msg.params);
      return;
    }
    if (typeof msg.id !== 'number') return;
    const entry = this.settle(msg.id);
    if (!entry) return;
    if (msg.error) entry.reject(new RpcError(msg.error.message ?? 'request failed', msg.error.code));
    else entry.resolve(msg.result ?? null);
  }

  private answer(id: number | string, method: string, params: unknown): void {
    const handler = this.requests.get(method);
    if (!handler) {
      void this.transport.send({ jsonrpc: '2.0', id, error: { code: -32601, message: `unhandled method ${method}` } }).catch(() => {});
      return;
    }
    Promise.resolve()
      .then(() => handler(params))
      .then(
        (result) => this.transport.send({ jsonrpc: '2.0', id, result: result ?? null }),
        (e: unknown) => this.transport.send({ jsonrpc: '2.0', id, error: { code: -32603, message: String(e) } }),
      )
      .catch(() => {});
  }
}

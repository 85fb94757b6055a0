// The language server's message transport over the native bridge: each
// `lsp:message` event is one JSON text from the server, `lsp:exit` closes
// the connection, and each outgoing message goes out with `lsp_send`.
import { lspSend, onLspExit, onLspMessage } from '../../native/commands';
import type { MessageTransport } from './jsonrpc';

export function nativeTransport(): MessageTransport & { consecutiveErrors(): number } {
  let disposed = false;
  let errors = 0;
  const unsubscribe: Array<() => void> = [];
  // A subscription that completes after disposal is dropped at once.
  const keep = (pending: Promise<() => void>) => {
    pending.then((off) => (disposed ? off() : unsubscribe.push(off)), () => {});
  };
  return {
    listen(handlers) {
      keep(onLspMessage((text) => {
        if (disposed) return;
        let parsed: unknown;
        try {
          parsed = JSON.parse(text);
        } catch (e) {
          handlers.error(`invalid JSON from the server: ${String(e)}`);
          return;
        }
        handlers.message(parsed);
      }));
      keep(onLspExit(() => {
        if (!disposed) handlers.close();
      }));
    },
    async send(msg) {
      try {
        await lspSend(JSON.stringify(msg));
        errors = 0;
      } catch (e) {
        errors += 1;
        throw new Error(`lsp_send failed (${errors} in a row): ${String(e)}`);
      }
    },
    dispose() {
      disposed = true;
      for (const off of unsubscribe.splice(0)) off();
    },
    consecutiveErrors: () => errors,
  };
}

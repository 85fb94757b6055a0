// A stand-in for the native bridge in unit tests: a table of answers, a
// record of what was sent and the listeners of each event, so that a test
// answers commands and emits events as the studio would. Importing this
// module installs it as the page's bridge, so it must be imported before
// the modules under test are loaded.
export type Handler = (args: Record<string, unknown>) => unknown;
type Listener = (e: { event: string; payload: unknown }) => void;

/** Every command sent, in order. */
export const sent: { cmd: string; args: Record<string, unknown> }[] = [];
/** The answers by command; a command without one is not available. */
export const handlers: Record<string, Handler> = {};
const listeners = new Map<string, Set<Listener>>();

(globalThis as unknown as { window: unknown }).window = {
  __velka: {
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      sent.push({ cmd, args });
      const h = handlers[cmd];
      if (!h) throw `${cmd}: not available in this build`;
      return h(args);
    },
    listen: (event: string, cb: Listener) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(cb);
      return () => { listeners.get(event)?.delete(cb); };
    },
  },
  addEventListener() {},
};

/** Delivers an event to its listeners as the native side would. */
export function emit(event: string, payload: unknown): void {
  for (const cb of [...(listeners.get(event) ?? [])]) cb({ event, payload });
}

export function listenerCount(event: string): number {
  return listeners.get(event)?.size ?? 0;
}

/** Forgets what was sent and who listened, and answers with `answers` from now on. */
export function resetBridge(answers: Record<string, Handler>): void {
  sent.length = 0;
  listeners.clear();
  for (const cmd of Object.keys(handlers)) delete handlers[cmd];
  Object.assign(handlers, answers);
}

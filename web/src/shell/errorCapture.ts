// Uncaught errors and unhandled rejections go to the native side's report
// outbox, each message at most once in 5 seconds.
import { recordJsError, type JsErrorPayload } from '../native/commands';

/** A value described as text for an error report. */
export function describe(value: unknown, depth = 0, seen: Set<object> = new Set()): string {
  if (value === null || value === undefined) return '';
  switch (typeof value) {
    case 'string': return value;
    case 'number': case 'boolean': case 'bigint': return String(value);
    case 'symbol': return value.toString();
    case 'function': return `function ${value.name || 'anonymous'}`;
    case 'object': break;
    default: return '';
  }
  if (depth >= 4) return '';
  const obj = value as Record<string, unknown>;
  if (value instanceof Error) return value.message ? `${value.name || 'Error'}: ${value.message}` : value.name || 'Error';
  if ('reason' in obj && obj.reason !== value) {
    const text = describe(obj.reason, depth + 1, seen);
    if (text) return text;
  }
  if (typeof obj.message === 'string' && obj.message !== '') return obj.message;
  if ('error' in obj && obj.error !== value) {
    const text = describe(obj.error, depth + 1, seen);
    if (text) return text;
  }
  try {
    const stack: object[] = [];
    const json = JSON.stringify(value, function replacer(this: unknown, _key, v) {
      if (v && typeof v === 'object') {
        while (stack.length > 0 && stack[stack.length - 1] !== this) stack.pop();
        if (stack.includes(v)) return '[circular]';
        stack.push(v);
      }
      return v;
    });
    if (json && json !== '{}') return json;
  } catch {
    /* not serialisable */
  }
  const ctor = (value as { constructor?: { name?: string } }).constructor?.name;
  return ctor && ctor !== 'Object' ? `<${ctor}>` : 'Unknown value';
}

const REPEAT_MS = 5000;

/** Drops a message reported less than 5 s ago; keeps the table small. */
export class RepeatGuard {
  private last = new Map<string, number>();
  allow(message: string, now: number): boolean {
    const before = this.last.get(message);
    if (before !== undefined && now - before < REPEAT_MS) return false;
    this.last.set(message, now);
    if (this.last.size > 64) {
      for (const [m, when] of this.last) if (now - when >= REPEAT_MS) this.last.delete(m);
    }
    return true;
  }
}

export function report(payload: JsErrorPayload): void {
  recordJsError(payload).catch(() => {});
}

export function isEditorCancellation(reason: unknown): boolean {
  return reason instanceof Error && reason.name === 'Canceled' && reason.message === 'Canceled';
}

let installed = false;

export function installErrorCapture(): void {
  if (installed) return;
  installed = true;
  const guard = new RepeatGuard();
  window.addEventListener('error', (event) => {
    const message = describe(event.error ?? event.message) || 'Unknown error';
    if (!guard.allow(message, Date.now())) return;
    const payload: JsErrorPayload = { message, kind: 'error' };
    if (event.error instanceof Error && event.error.stack) payload.stack = event.error.stack;
    if (event.filename) payload.source = `${event.filename}:${event.lineno}:${event.colno}`;
    report(payload);
  });
  window.addEventListener('unhandledrejection', (event) => {
    // The code editor cancels work it no longer needs (a closed model, a
    // superseded request) by rejecting with its cancellation error: not a fault.
    if (isEditorCancellation(event.reason)) {
      event.preventDefault();
      return;
    }
    const message = describe(event.reason) || 'Unhandled rejection';
    if (!guard.allow(message, Date.now())) return;
    const payload: JsErrorPayload = { message, kind: 'unhandled_rejection' };
    if (event.reason instanceof Error && event.reason.stack) payload.stack = event.reason.stack;
    report(payload);
  });
}

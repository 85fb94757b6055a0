// The page side of the native bridge: the platform serves /__velka/bridge.js,
// which defines window.__velka over whichever transport the page runs on
// (the web view's script messages, or loopback HTTP in a browser).

export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}

interface VelkaBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, callback: (e: NativeEvent) => void): () => void;
  window: string;
  transport: 'webview' | 'loopback';
}

declare global {
  interface Window {
    __velka?: VelkaBridge;
    VELKA_APP?: { name: string; version: string };
  }
}

const NO_BRIDGE = 'The native bridge is not loaded';

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = window.__velka;
  if (!bridge) return Promise.reject(NO_BRIDGE);
  return bridge.invoke(cmd, args ?? {}) as Promise<T>;
}

export function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const bridge = window.__velka;
  if (!bridge) return Promise.reject(NO_BRIDGE);
  return Promise.resolve(bridge.listen(event, (e) => handler(e.payload as T)));
}

/** Whether the page runs in the desktop window (not in a browser over loopback). */
export function inDesktopWindow(): boolean {
  return window.__velka?.transport === 'webview';
}

export function appInfo(): { name: string; version: string } {
  return window.VELKA_APP ?? { name: 'VELKA Studio 2', version: '' };
}

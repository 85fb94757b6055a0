// The language-server session restarts whenever the set of libraries has
// changed, so that completion and diagnostics see them. The language-server
// client registers its restart here; until it does, a request does nothing.
let restart: (() => void) | null = null;

export function setLspSessionRestart(fn: (() => void) | null): () => void {
  restart = fn;
  return () => { if (restart === fn) restart = null; };
}

export function requestLspSessionRestart(): void {
  try {
    restart?.();
  } catch (e) {
    console.error('language server restart:', e);
  }
}

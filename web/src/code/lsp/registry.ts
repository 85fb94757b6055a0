// The model URIs of the mounted `.ino` editors by tab name, with a
// generation that a restart request raises: any change of the snapshot
// text stops the running server and starts it again.
type Listener = () => void;

const uris = new Map<string, string>();
const listeners = new Set<Listener>();
let generation = 0;

function changed(): void {
  for (const l of [...listeners]) l();
}

export function registerInoModelUri(name: string, uri: string): void {
  if (uris.get(name) === uri) return;
  uris.set(name, uri);
  changed();
}

export function pruneInoModelUri(name: string, uri?: string): void {
  if (!uris.has(name) || (uri !== undefined && uris.get(name) !== uri)) return;
  uris.delete(name);
  changed();
}

export function clearInoModelUris(): void {
  if (uris.size === 0) return;
  uris.clear();
  changed();
}

export function getInoModelUri(name: string): string | undefined {
  return uris.get(name);
}

export function registrySnapshot(): string {
  const entries = [...uris.entries()].sort(([a], [b]) => a.localeCompare(b)).map(([n, u]) => `${n}=${u}`);
  return [`gen=${generation}`, ...entries].join('\n');
}

export function subscribeRegistry(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Stops the current run and starts a new one. */
export function requestLspSessionRestart(): void {
  generation += 1;
  changed();
}

/** The reveal address of a code tab by its name, for requests that know
 * the tab but not its editor's model. */
export const codeTabUri = (name: string) => `velka-code:${name}`;

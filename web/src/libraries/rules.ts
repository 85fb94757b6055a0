// The library panel's pure rules: ranking of search answers, compatibility
// with the board, the list the panel shows, how a file selection is
// imported, and the check of a typed library name.

export interface LibrarySearchResult {
  name: string;
  author: string;
  latest_version: string;
  sentence: string;
  architectures: string[];
  category: string;
  website: string;
  types: string[];
}

export interface InstalledLibrary {
  name: string;
  version: string;
  install_dir: string;
  location: string;
  architectures: string[];
}

/** Arduino-typed libraries first; inside each group exact name, prefix,
 * substring, then the rest, each class in the answer's order. */
export function rankResults(results: readonly LibrarySearchResult[], query: string): LibrarySearchResult[] {
  const q = query.trim().toLowerCase();
  if (q === '') return results.slice();
  const classOf = (r: LibrarySearchResult): number => {
    const group = (r.types ?? []).includes('Arduino') ? 0 : 4;
    const name = r.name.toLowerCase();
    const match = name === q ? 0 : name.startsWith(q) ? 1 : name.includes(q) ? 2 : 3;
    return group + match;
  };
  return results
    .map((r, i) => ({ r, i, c: classOf(r) }))
    .sort((a, b) => a.c - b.c || a.i - b.i)
    .map((e) => e.r);
}

/** The second field of an FQBN with at least three fields, when it is not empty. */
export function boardArchitecture(fqbn: unknown): string | null {
  if (typeof fqbn !== 'string') return null;
  const fields = fqbn.split(':');
  return fields.length >= 3 && fields[1] !== '' ? fields[1] : null;
}

export function isCompatible(architectures: readonly string[] | undefined, arch: string | null): boolean {
  const list = architectures ?? [];
  return list.length === 0 || list.includes('*') || arch === null || list.includes(arch);
}

/** The search rows as shown: ranked, compatible ones only when asked, the
 * installed names first, each part in its previous order. */
export function shownSearchList(
  ranked: readonly LibrarySearchResult[], installed: readonly InstalledLibrary[], compatibleOnly: boolean, arch: string | null,
): LibrarySearchResult[] {
  const names = new Set(installed.map((l) => l.name));
  const list = compatibleOnly ? ranked.filter((r) => isCompatible(r.architectures, arch)) : ranked.slice();
  return [...list.filter((r) => names.has(r.name)), ...list.filter((r) => !names.has(r.name))];
}

export type FileSelection =
  | { kind: 'none' }
  | { kind: 'zips'; paths: string[] }
  | { kind: 'mixed' }
  | { kind: 'sources'; paths: string[]; defaultName: string };

function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1];
}

/** A file name without its last extension; a name whose only dot leads keeps it. */
function withoutExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export function classifySelection(paths: readonly string[]): FileSelection {
  if (paths.length === 0) return { kind: 'none' };
  const zips = paths.filter((p) => p.toLowerCase().endsWith('.zip'));
  if (zips.length === paths.length) return { kind: 'zips', paths: paths.slice() };
  if (zips.length > 0) return { kind: 'mixed' };
  const header = paths.find((p) => /\.(h|hpp)$/i.test(p)) ?? paths[0];
  return { kind: 'sources', paths: paths.slice(), defaultName: withoutExtension(baseName(header)) };
}

/** The catalogue key of the problem of a typed library name, or null. */
export function libraryNameProblem(value: string): string | null {
  const name = value.trim();
  if (name === '') return 'panels:library.nameRequired';
  if (/[\\/:*?"<>|]/.test(name) || name === '..') return 'panels:library.nameInvalid';
  return null;
}

/** Search answers with missing fields read as empty ones. */
export function readSearchResults(answer: unknown): LibrarySearchResult[] {
  if (!Array.isArray(answer)) return [];
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  return answer.filter((r) => r && typeof r === 'object' && typeof r.name === 'string').map((r) => ({
    name: r.name, author: text(r.author), latest_version: text(r.latest_version), sentence: text(r.sentence),
    architectures: texts(r.architectures), category: text(r.category), website: text(r.website), types: texts(r.types),
  }));
}

export function readInstalled(answer: unknown): InstalledLibrary[] {
  if (!Array.isArray(answer)) return [];
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return answer.filter((r) => r && typeof r === 'object' && typeof r.name === 'string').map((r) => ({
    name: r.name, version: text(r.version), install_dir: text(r.install_dir), location: text(r.location),
    architectures: Array.isArray(r.architectures) ? r.architectures.filter((x: unknown): x is string => typeof x === 'string') : [],
  }));
}

// Checks of the catalogue against its key list: per namespace and language
// the keys that are missing, the keys that should not be there, the entries
// of the wrong shape (a list where a text belongs, or the reverse), and the
// keys whose placeholders differ from the Korean text's.
import type { Language } from './catalogue';

export interface NamespaceGaps {
  missing: string[];
  extra: string[];
  wrongShape: string[];
}

type Tree = Record<string, unknown>;

/** Every leaf path of a text tree (texts and lists of texts are leaves). */
export function leafPaths(tree: unknown, prefix = ''): string[] {
  if (tree === null || typeof tree !== 'object' || Array.isArray(tree)) return prefix ? [prefix] : [];
  return Object.entries(tree as Tree).flatMap(([k, v]) => leafPaths(v, prefix ? `${prefix}.${k}` : k));
}

export function leaf(tree: unknown, path: string): unknown {
  let node = tree;
  for (const part of path.split('.')) {
    if (node === null || typeof node !== 'object' || Array.isArray(node)) return undefined;
    node = (node as Tree)[part];
  }
  return node;
}

/** A list entry is only right where the key is a box function's `args`. */
export const isListKey = (ns: string, key: string) => ns === 'boxfnDesc' && /^[A-Z0-9]+\.args$/.test(key);

const isTextList = (v: unknown) => Array.isArray(v) && v.every((x) => typeof x === 'string');

export function namespaceGaps(ns: string, expected: readonly string[], texts: unknown): NamespaceGaps {
  const have = leafPaths(texts);
  const want = new Set(expected);
  const present = new Set(have);
  return {
    missing: expected.filter((k) => !present.has(k)),
    extra: have.filter((k) => !want.has(k)),
    wrongShape: expected.filter((k) => {
      if (!present.has(k)) return false;
      const v = leaf(texts, k);
      return isListKey(ns, k) ? !isTextList(v) : typeof v !== 'string';
    }),
  };
}

export function placeholders(value: unknown): string[] {
  const text = Array.isArray(value) ? value.join('\n') : String(value ?? '');
  return [...new Set([...text.matchAll(/\{\{\s*([^}\s]+)\s*\}\}/g)].map((m) => m[1]))].sort();
}

/** Keys whose placeholders in `lang` differ from Korean, as readable lines. */
export function placeholderMismatches(ns: string, keys: readonly string[], byLanguage: Partial<Record<Language, unknown>>): string[] {
  const out: string[] = [];
  for (const key of keys) {
    const ko = leaf(byLanguage.ko, key);
    if (ko === undefined) continue;
    const want = placeholders(ko).join(', ');
    for (const lang of ['en', 'ja'] as const) {
      const v = leaf(byLanguage[lang], key);
      if (v === undefined) continue;
      const got = placeholders(v).join(', ');
      if (got !== want) out.push(`${ns}:${key} ${lang} {${got}} but ko {${want}}`);
    }
  }
  return out;
}

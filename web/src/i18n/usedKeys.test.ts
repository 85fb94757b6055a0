// Every text key the interface names literally exists in the catalogue, so
// that no screen shows a bare key path.
import { describe, expect, it } from 'vitest';
import { NAMESPACES } from './catalogue';
import { MENUS } from '../shell/menus';

// The interface's own sources as text (the ladder editor keeps its own texts).
const SOURCES = import.meta.glob(
  ['../**/*.ts', '../**/*.tsx', '!../**/*.test.ts', '!../i18n/texts/**', '!../ladder/**'],
  { query: '?raw', import: 'default', eager: true },
) as Record<string, string>;

function exists(ns: string, key: string): boolean {
  let node: unknown = (NAMESPACES as Record<string, { en: unknown }>)[ns]?.en;
  for (const part of key.split('.')) {
    if (node === null || typeof node !== 'object') return false;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === 'string' || Array.isArray(node);
}

/** The literal keys of t('…') calls, with the namespace the file binds
 * (useTranslation or <Translation ns>) for short keys, common when none. */
function usedKeys(text: string): string[] {
  const ns = /(?:useTranslation\(\s*'|<Translation ns=")([^'"]+)/.exec(text)?.[1] ?? 'common';
  return [...text.matchAll(/\bt\(\s*'([^'$]+)'/g)].map((m) => (m[1].includes(':') ? m[1] : `${ns}:${m[1]}`));
}

describe('keys in use', () => {
  const files = Object.entries(SOURCES);

  it('finds the keys of the shell', () => {
    expect(files.flatMap(([, text]) => usedKeys(text))).toContain('panels:sidebar.projectInfo');
  });

  it.each(files)('%s names only keys that exist', (_name, text) => {
    const missing = usedKeys(text).filter((full) => {
      const [ns, key] = [full.slice(0, full.indexOf(':')), full.slice(full.indexOf(':') + 1)];
      return !exists(ns, key);
    });
    expect(missing).toEqual([]);
  });

  it('every menu title and item label exists', () => {
    const labels = MENUS.flatMap((m) => [m.title, ...m.items.flatMap((i) => (i.kind === 'separator' ? [] : [i.label]))]);
    expect(labels.filter((l) => !exists('menu', l))).toEqual([]);
  });
});

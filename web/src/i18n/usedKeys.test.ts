// Every text key the interface names literally exists in the catalogue, so
// that no screen shows a bare key path.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { NAMESPACES } from './catalogue';
import { MENUS } from '../shell/menus';

const SRC = path.dirname(path.dirname(fileURLToPath(import.meta.url)));

function sources(dir: string): string[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'texts' ? [] : sources(full);
    return /\.tsx?$/.test(entry.name) && !/\.test\.ts$/.test(entry.name) ? [full] : [];
  });
}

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
function usedKeys(file: string): string[] {
  const text = fs.readFileSync(file, 'utf8');
  const ns = /(?:useTranslation\(\s*'|<Translation ns=")([^'"]+)/.exec(text)?.[1] ?? 'common';
  return [...text.matchAll(/\bt\(\s*'([^'$]+)'/g)].map((m) => (m[1].includes(':') ? m[1] : `${ns}:${m[1]}`));
}

describe('keys in use', () => {
  const files = sources(SRC).filter((f) => !f.includes(`${path.sep}ladder${path.sep}`));

  it('finds the keys of the shell', () => {
    expect(files.flatMap(usedKeys)).toContain('panels:sidebar.projectInfo');
  });

  it.each(files.map((f) => [path.relative(SRC, f), f]))('%s names only keys that exist', (_name, file) => {
    const missing = usedKeys(file).filter((full) => {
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

// The code editor's own texts in the interface's language. The editor
// package ships its translations for its bundled (AMD) build only: a table
// of messages per language, looked up by the number that its build gives
// every localize call. Its ES modules, which we bundle, call localize with
// a key instead and so always answer in English. This plugin gives those
// calls the numbers of the bundled build: the unminified bundle in the
// same package lists, module by module, the numbers of its localize calls
// in source order, and the ES module of the same name has the same calls
// in the same order (checked by their English texts). It also serves the
// package's Korean and Japanese tables as `virtual:monaco-messages`.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { runInNewContext } from 'node:vm';
import type { Plugin } from 'vite';

const VIRTUAL = 'virtual:monaco-messages';
const RESOLVED = '\0' + VIRTUAL;
export const MESSAGE_LANGUAGES = ['ko', 'ja'] as const;

interface Call { index: number; english: string }

/** Start of a string literal or of an object literal, to its end. */
function skipLiteral(src: string, at: number): number {
  const open = src[at];
  if (open === '"' || open === "'" || open === '`') {
    let i = at + 1;
    while (i < src.length && src[i] !== open) i += src[i] === '\\' ? 2 : 1;
    return i + 1;
  }
  if (open === '{') {
    let depth = 0;
    for (let i = at; i < src.length; i++) {
      const c = src[i];
      if (c === '"' || c === "'" || c === '`') { i = skipLiteral(src, i) - 1; continue; }
      if (c === '{') depth++;
      else if (c === '}' && --depth === 0) return i + 1;
    }
  }
  return -1;
}

const skipBlanks = (src: string, at: number) => { while (/\s/.test(src[at] ?? '')) at++; return at; };

/** The text of a string literal, as written (quotes and escapes taken off
 * only as far as needed to compare two builds of the same literal). */
function literalText(src: string, at: number): string | null {
  const end = skipLiteral(src, at);
  if (end < 0 || !/["'`]/.test(src[at])) return null;
  return src.slice(at + 1, end - 1).replace(/\\(["'`\\])/g, '$1');
}

const CALL = /(?<![\w$])localize2?\)?\(/g;

interface Site { argStart: number; argEnd: number; english: string | null }

/** Every localize call of a module: its first argument and English text. */
function callSites(src: string): Site[] {
  const sites: Site[] = [];
  for (const m of src.matchAll(CALL)) {
    const before = src.slice(Math.max(0, m.index! - 9), m.index!);
    if (/function\s*$/.test(before)) continue;
    const argStart = skipBlanks(src, m.index! + m[0].length);
    let argEnd: number;
    if (/\d/.test(src[argStart])) {
      argEnd = argStart;
      while (/\d/.test(src[argEnd])) argEnd++;
    } else {
      argEnd = skipLiteral(src, argStart);
      if (argEnd < 0) continue;
    }
    const comma = skipBlanks(src, argEnd);
    if (src[comma] !== ',') continue;
    sites.push({ argStart, argEnd, english: literalText(src, skipBlanks(src, comma + 1)) });
  }
  return sites;
}

/** Module name ("vs/editor/...") to its numbered calls, from the bundle. */
export function numberedCalls(bundle: string): Map<string, Call[]> {
  const out = new Map<string, Call[]>();
  const heads = [...bundle.matchAll(/define\(__m\[\d+\/\*(vs\/[^*]+)\*\/\]/g)];
  heads.forEach((h, k) => {
    const body = bundle.slice(h.index!, k + 1 < heads.length ? heads[k + 1].index! : bundle.length);
    const calls = callSites(body).map((s) => ({ index: Number(body.slice(s.argStart, s.argEnd)), english: s.english ?? '' }));
    if (calls.length) out.set(h[1], calls);
  });
  return out;
}

/** The module with its keyed calls numbered, or null when its calls do not
 * line up with the bundle's (it then stays English). */
export function numberModule(src: string, calls: Call[]): string | null {
  const sites = callSites(src);
  if (sites.length !== calls.length) return null;
  if (sites.some((s, i) => s.english !== null && s.english !== calls[i].english)) return null;
  let out = '';
  let from = 0;
  sites.forEach((s, i) => {
    // A call the bundle has in a comment keeps its key.
    if (Number.isNaN(calls[i].index)) return;
    out += src.slice(from, s.argStart) + String(calls[i].index);
    from = s.argEnd;
  });
  return out + src.slice(from);
}

/** The message table of one language from the package's message file. */
export function messageTable(file: string): unknown[] {
  const sandbox: { define?: unknown; globalThis?: unknown; _VSCODE_NLS_MESSAGES?: unknown[] } = {};
  sandbox.globalThis = sandbox;
  sandbox.define = (_deps: unknown, body: () => void) => body();
  runInNewContext(readFileSync(file, 'utf8'), sandbox, { filename: file });
  if (!Array.isArray(sandbox._VSCODE_NLS_MESSAGES)) throw new Error(`no message table in ${file}`);
  return sandbox._VSCODE_NLS_MESSAGES;
}

export function monacoMessages(): Plugin {
  const root = dirname(createRequire(import.meta.url).resolve('monaco-editor/package.json'));
  const esm = join(root, 'esm', 'vs') + '/';
  let calls: Map<string, Call[]> | null = null;
  const misses: string[] = [];
  return {
    name: 'velka-monaco-messages',
    enforce: 'pre',
    resolveId: (id) => (id === VIRTUAL ? RESOLVED : null),
    load(id) {
      if (id !== RESOLVED) return null;
      const tables = Object.fromEntries(MESSAGE_LANGUAGES.map((l) => [l, messageTable(join(root, 'min', 'vs', `nls.messages.${l}.js`))]));
      return `export default ${JSON.stringify(tables)};`;
    },
    transform(code, id) {
      const file = id.split('?')[0];
      if (!file.startsWith(esm) || !file.endsWith('.js') || !code.includes('localize')) return null;
      const name = 'vs/' + file.slice(esm.length, -3);
      if (name === 'vs/nls') return null;
      calls ??= numberedCalls(readFileSync(join(root, 'dev', 'vs', 'editor', 'editor.main.js'), 'utf8'));
      const own = calls.get(name);
      if (!own) return null;
      const numbered = numberModule(code, own);
      if (numbered === null) misses.push(name);
      return numbered === null ? null : { code: numbered, map: null };
    },
    buildEnd() {
      // A module whose calls no longer line up with the bundle's (another
      // package version) would show English without a word: the build says so.
      if (misses.length) this.error(`the editor's localize calls do not line up with its bundle in ${misses.join(', ')}`);
    },
  };
}

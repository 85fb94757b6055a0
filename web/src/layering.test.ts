// The interface's layering, read from the import statements of web/src
// (tests left out): no module takes part in an import circle, and imports
// look down only. The bottom (native, i18n, the project store and the
// shared interface services) imports only the bottom, the shell imports the
// bottom and no feature, and a feature imports the bottom, the shell and
// only the features named for it below, which form a one-way order.
import { describe, expect, it } from 'vitest';

const BOTTOM = ['native', 'i18n', 'project', 'services'];
const SHELL = ['shell'];

/** Each feature and the other features it may import. */
const FEATURES: Record<string, string[]> = {
  // The Ladder Display tab shows the live-value preferences and the monitoring channel; the Ladder Design tab edits the ladder's design.
  settings: ['build', 'ladder', 'serial'],
  build: [],
  // The uploader export runs a build.
  boards: ['build'],
  // The editor shows and reveals the language server's problems.
  code: ['build'],
  // The board data (pins, unsigned words), the board actions' link.
  serial: ['boards', 'build'],
  // Pins and the code tabs' functions for completion, problems to reveal, live values and value writes.
  ladder: ['boards', 'build', 'code', 'serial'],
  libraries: ['boards', 'settings'],
  memory: ['boards', 'build', 'code', 'ladder'],
  symbols: ['ladder'],
  // Printing draws the ladder as the editor does.
  print: ['ladder'],
  reports: ['settings'],
};

// The sources as text, keyed by their path below src ("shell/Shell.tsx").
const SOURCES = Object.fromEntries(
  Object.entries(
    import.meta.glob(['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./**/*.d.ts'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>,
  ).map(([path, text]) => [path.slice(2), text]),
);

const IMPORT = /(?:^|\n)\s*(?:import|export)\s+(?:type\s+)?(?:[^'";]*?\sfrom\s+)?['"](\.[^'"]+)['"]|import\(\s*['"](\.[^'"]+)['"]\s*\)/g;

function joined(from: string, spec: string): string {
  const parts = from.split('/').slice(0, -1);
  for (const part of spec.split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '.') parts.push(part);
  }
  return parts.join('/');
}

function resolve(from: string, spec: string): string | null {
  const base = joined(from, spec);
  return [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`].find((c) => c in SOURCES) ?? null;
}

/** Module (path below src) → the modules it imports. */
function importGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const [module, text] of Object.entries(SOURCES)) {
    const targets: string[] = [];
    for (const m of text.matchAll(IMPORT)) {
      const hit = resolve(module, m[1] ?? m[2]);
      if (hit) targets.push(hit);
    }
    graph.set(module, targets);
  }
  return graph;
}

/** The circles: each strongly connected part with more than one module (or a self-import), its modules sorted. */
function circles(graph: Map<string, string[]>): string[][] {
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (v: string) => {
    index.set(v, counter);
    low.set(v, counter);
    counter += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!));
      }
    }
    if (low.get(v) === index.get(v)) {
      const part: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        onStack.delete(w);
        part.push(w);
      } while (w !== v);
      if (part.length > 1 || (graph.get(v) ?? []).includes(v)) found.push(part.sort());
    }
  };
  for (const v of [...graph.keys()].sort()) if (!index.has(v)) visit(v);
  return found.sort((a, b) => a[0].localeCompare(b[0]));
}

const folderOf = (module: string) => (module.includes('/') ? module.slice(0, module.indexOf('/')) : '');

/** Whether a module of folder `from` may import one of folder `to`. */
function allowed(from: string, to: string): boolean {
  if (from === to || from === '') return true; // main.tsx puts everything together
  if (BOTTOM.includes(from)) return BOTTOM.includes(to);
  if (SHELL.includes(from)) return BOTTOM.includes(to);
  if (from in FEATURES) return BOTTOM.includes(to) || SHELL.includes(to) || FEATURES[from].includes(to);
  return false;
}

describe('interface layering', () => {
  const graph = importGraph();

  it('reads the sources', () => {
    expect(graph.get('main.tsx')).toBeDefined();
    expect(graph.get('shell/Shell.tsx')?.length).toBeGreaterThan(0);
  });

  it('has no import circle', () => {
    expect(circles(graph).map((c) => c.join(' → '))).toEqual([]);
  });

  it('imports look down only', () => {
    const folders = new Set([...graph.keys()].map(folderOf).filter((f) => f !== ''));
    expect([...folders].filter((f) => !BOTTOM.includes(f) && !SHELL.includes(f) && !(f in FEATURES))).toEqual([]);
    const upward: string[] = [];
    for (const [module, targets] of graph) {
      for (const target of targets) {
        if (!allowed(folderOf(module), folderOf(target))) upward.push(`${module} → ${target}`);
      }
    }
    expect(upward.sort()).toEqual([]);
  });

  it('features form a one-way order: no feature reaches itself through the table', () => {
    expect(circles(new Map(Object.entries(FEATURES))).map((c) => c.join(' → '))).toEqual([]);
  });

  it('the table allows only feature imports that exist', () => {
    const used = new Set<string>();
    for (const [module, targets] of graph) for (const target of targets) used.add(`${folderOf(module)} → ${folderOf(target)}`);
    const unused = Object.entries(FEATURES).flatMap(([from, tos]) => tos.map((to) => `${from} → ${to}`)).filter((pair) => !used.has(pair));
    expect(unused).toEqual([]);
  });
});

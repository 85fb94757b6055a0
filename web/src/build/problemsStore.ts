// Every problem the interface knows about, grouped by source, and the
// snapshot of them that the Problems tab shows (taken at each publish).
import { create } from 'zustand';
import { cellPlace } from '../project/cellPlace';
import { lineNumberLabel } from '../project/rules';

export type Severity = 'error' | 'warning' | 'info' | 'hint';

export interface ProblemItem {
  severity: Severity;
  message: string;
  line: number;
  character: number;
  source?: string;
  code?: string;
}

export interface ProblemGroup {
  uri: string;
  label: string;
  items: ProblemItem[];
}

export type ProblemGroups = ReadonlyMap<string, ProblemGroup>;

export const SRAM_KEY = 'build://sram';
export const FLASH_KEY = 'build://flash';
export const BUILD_WARNINGS_KEY = 'build://warnings';
const BUILD_TAB_PREFIX = 'build://tab/';

/** The key of the build's problems on a code tab's lines (errors inside a
 * generated header, at the tab's line that the compiler names). */
export const buildTabUri = (tab: string) => `${BUILD_TAB_PREFIX}${tab}`;

/** Whether the group holds the build's problems on a code tab's lines. */
export function isBuildTab(uri: string): boolean {
  return uri.startsWith(BUILD_TAB_PREFIX);
}

/** Ladder checks and the build's SRAM result; everything else belongs to the language server. */
export function isBuildOwned(uri: string): boolean {
  return uri.startsWith('ladder://') || uri.startsWith('build://');
}

interface ProblemsState {
  groups: ProblemGroups;
  published: ProblemGroups | null;
  reveal: { uri: string; lineNumber: number; column: number; seq: number } | null;
  ladderReveal: { ladderIndex: number; row: number; col: number; seq: number } | null;
  setForUri(uri: string, label: string, items: ProblemItem[]): void;
  publish(): void;
  clearBuildOwned(): void;
  clearLspGroups(): void;
  clear(): void;
  requestReveal(uri: string, line: number, character: number): void;
  requestLadderReveal(ladderIndex: number, row: number, col: number): void;
  setSramProblem(text: string | null | undefined): void;
  /** A program larger than the board's flash, as the SRAM problem. */
  setFlashProblem(text: string | null | undefined): void;
  /** The compiler's warnings on the code tabs from the last build or upload
   * (those the editor lists on a tab's line already left out). */
  setBuildWarnings(texts: readonly string[]): void;
  /** The build's problems on the code tabs' lines, by tab name (the last
   * build's replace those of the build before). */
  setBuildTabProblems(byTab: ReadonlyMap<string, ProblemItem[]>): void;
  /** A code tab renamed: its problems, listed and shown, go under the new name. */
  renameTab(old: string, name: string): void;
}

let revealSeq = 0;
let ladderRevealSeq = 0;

export const useProblemsStore = create<ProblemsState>((set, get) => ({
  groups: new Map(),
  published: null,
  reveal: null,
  ladderReveal: null,
  setForUri(uri, label, items) {
    const groups = get().groups;
    if (items.length === 0 && !groups.has(uri)) return;
    const next = new Map(groups);
    if (items.length === 0) next.delete(uri);
    else next.set(uri, { uri, label, items: items.slice() });
    // A code document's rows in the list follow the language server: a
    // group that the last publish showed is replaced or goes with it (one
    // that came up since waits for the next publish).
    const published = get().published;
    if (published === null || isBuildOwned(uri) || !published.has(uri)) {
      set({ groups: next });
      return;
    }
    const shown = new Map(published);
    if (items.length === 0) shown.delete(uri);
    else shown.set(uri, next.get(uri)!);
    set({ groups: next, published: shown });
  },
  publish() {
    // Each publish is a snapshot of its own, also when nothing changed, so
    // that what follows a publish can tell it happened.
    set({ published: new Map(get().groups) });
  },
  clearBuildOwned() {
    const { groups, published } = get();
    const keys = [...groups.keys()].filter(isBuildOwned);
    if (keys.length === 0 && published === null) return;
    const next = new Map(groups);
    for (const k of keys) next.delete(k);
    set({ groups: next, published: null });
  },
  clearLspGroups() {
    const { groups, reveal } = get();
    const keys = [...groups.keys()].filter((k) => !isBuildOwned(k));
    if (keys.length === 0 && reveal === null) return;
    const next = new Map(groups);
    for (const k of keys) next.delete(k);
    set({ groups: next, reveal: null });
  },
  clear() {
    const s = get();
    if (s.groups.size === 0 && s.published === null && s.reveal === null && s.ladderReveal === null) return;
    set({ groups: new Map(), published: null, reveal: null, ladderReveal: null });
  },
  requestReveal(uri, line, character) {
    set({ reveal: { uri, lineNumber: line + 1, column: character + 1, seq: ++revealSeq } });
  },
  requestLadderReveal(ladderIndex, row, col) {
    set({ ladderReveal: { ladderIndex, row, col, seq: ++ladderRevealSeq } });
  },
  setSramProblem(text) {
    const items: ProblemItem[] = text ? [{ severity: 'error', message: text, line: 0, character: 0, source: 'build' }] : [];
    // Build groups are shown under the interface's own "Build" label (flattenProblems).
    get().setForUri(SRAM_KEY, 'build', items);
  },
  setFlashProblem(text) {
    const items: ProblemItem[] = text ? [{ severity: 'error', message: text, line: 0, character: 0, source: 'build' }] : [];
    get().setForUri(FLASH_KEY, 'build', items);
  },
  setBuildWarnings(texts) {
    // A warning the editor already lists at its tab's line is not listed again without one.
    const listed = new Set<string>();
    for (const g of get().groups.values()) {
      if (!isBuildOwned(g.uri)) for (const item of g.items) listed.add(item.message);
    }
    const items: ProblemItem[] = texts.filter((message) => !listed.has(message))
      .map((message) => ({ severity: 'warning', message, line: 0, character: 0, source: 'build' }));
    get().setForUri(BUILD_WARNINGS_KEY, 'build', items);
  },
  setBuildTabProblems(byTab) {
    for (const key of [...get().groups.keys()]) {
      if (isBuildTab(key)) get().setForUri(key, '', []);
    }
    for (const [tab, items] of byTab) get().setForUri(buildTabUri(tab), tab, items);
  },
  renameTab(old, name) {
    if (old === name) return;
    const renamed = (groups: ProblemGroups): ProblemGroups => {
      const next = new Map<string, ProblemGroup>();
      for (const [key, g] of groups) {
        if (g.label !== old || (isBuildOwned(key) && !isBuildTab(key))) next.set(key, g);
        else if (isBuildTab(key)) next.set(buildTabUri(name), { ...g, uri: buildTabUri(name), label: name });
        else next.set(key, { ...g, label: name });
      }
      return next;
    };
    const { groups, published } = get();
    set({ groups: renamed(groups), published: published === null ? null : renamed(published) });
  },
}));

const ORDER: Record<Severity, number> = { error: 0, warning: 1, info: 2, hint: 3 };

export interface FlatProblem extends ProblemItem {
  uri: string;
  label: string;
}

/** What fault a message tells, where two tools word one fault apart: a
 * header not found ("'X' file not found", "X: No such file or directory"),
 * else the first name it quotes (in straight or typographic quotes). */
export function faultKey(message: string): string | null {
  const header = /^(?:In included file: )?'([^']+)' file not found$/.exec(message) ?? /^([^\s:]+): No such file or directory$/.exec(message);
  if (header) return `header:${header[1]}`;
  const quoted = /['\u2018]([^'\u2019]+)['\u2019]/.exec(message)?.[1];
  // The name a quoted declaration declares: its last name before any
  // parameters or array bounds ('int16_t T [16]', 'void C()').
  const name = quoted?.replace(/(?:\s*(?:\([^()]*\)|\[[^\]]*\]))+\s*$/, '').match(/[A-Za-z_]\w*$/)?.[0];
  return name === undefined ? null : `name:${name}`;
}

/** The code of a build row that tells a name clashing with a memory area. */
export const MEMORY_AREA_NAME = 'memory-area-name';

/** Every item with its group's uri and label, by severity, then line, then
 * character. A fault that the build and the language server both tell on
 * a code tab's line is listed once: the build's row, in the compiler's
 * words (and a memory area's name in the user's), while the build's rows
 * stand. */
export function flattenProblems(groups: ProblemGroups | null, buildLabel: string): FlatProblem[] {
  const out: FlatProblem[] = [];
  const place = (label: string, item: ProblemItem) => {
    const key = faultKey(item.message);
    return key === null ? null : `${label}\n${item.line}\n${item.severity}\n${key}`;
  };
  // The faults the build tells on the tabs' lines.
  const told = new Set<string>();
  for (const g of groups?.values() ?? []) {
    if (!isBuildTab(g.uri)) continue;
    for (const item of g.items) {
      const at = place(g.label, item);
      if (at !== null) told.add(at);
    }
  }
  for (const g of groups?.values() ?? []) {
    const label = g.uri.startsWith('build://') && !isBuildTab(g.uri) ? buildLabel : g.label;
    for (const item of g.items) {
      if (!isBuildOwned(g.uri) && told.size > 0) {
        const at = place(g.label, item);
        if (at !== null && told.has(at)) continue;
      }
      out.push({ ...item, uri: g.uri, label });
    }
  }
  return out
    .map((p, i) => ({ p, i }))
    .sort((a, b) => ORDER[a.p.severity] - ORDER[b.p.severity] || a.p.line - b.p.line || a.p.character - b.p.character || a.i - b.i)
    .map(({ p }) => p);
}

/** The badge: errors plus warnings, and the worst of them, as the list shows them. */
export function problemCount(groups: ProblemGroups | null): { count: number; severity: 'error' | 'warning' | null } {
  let errors = 0;
  let warnings = 0;
  for (const item of flattenProblems(groups, '')) {
    if (item.severity === 'error') errors += 1;
    else if (item.severity === 'warning') warnings += 1;
  }
  return { count: errors + warnings, severity: errors > 0 ? 'error' : warnings > 0 ? 'warning' : null };
}

/** How many lines a problem's tab hides above its text (0: none). */
export type HiddenLines = (p: FlatProblem) => number;

/** Where a problem stands: a ladder cell as the grid says it ("Ladder
 * R4 C11"); otherwise "label:line:character", 1-based, with the line
 * numbered as its tab's gutter numbers it when the tab hides `hidden` lines
 * at the top; a line among the hidden ones has no number, so the label
 * stands alone. */
export function problemLocation(p: FlatProblem, hidden = 0): string {
  if (p.uri.startsWith('ladder://')) {
    // The checker's row is 1-based (line + 1), its column as the grid's;
    // a problem without a cell stands at its label alone.
    const noCell = p.code !== undefined && p.code.split(':')[1] === '';
    return noCell ? p.label : `${p.label} ${cellPlace(p.line + 1, p.character)}`;
  }
  const shown = lineNumberLabel(p.line + 1, hidden);
  return shown === '' ? p.label : `${p.label}:${shown}:${p.character + 1}`;
}

/** Where the list shows a problem: its location, or the label alone for
 * the build's own problems (which stand on no line). */
export function shownLocation(p: FlatProblem, hidden = 0): string {
  return p.uri.startsWith('build://') && !isBuildTab(p.uri) ? p.label : problemLocation(p, hidden);
}

/** A problem as a screen reader hears it: kind, message and place. */
export function problemSpeech(p: FlatProblem, severityLabel: (s: Severity) => string, hidden = 0): string {
  return `${severityLabel(p.severity)}: ${p.message}, ${shownLocation(p, hidden)}`;
}

/** The copy text: "[Error] message (label:line:character)", one line per item. */
export function problemsText(list: FlatProblem[], severityLabel: (s: Severity) => string, hidden: HiddenLines = () => 0): string {
  return list.map((p) => `[${severityLabel(p.severity)}] ${p.message} (${problemLocation(p, hidden(p))})`).join('\n');
}

/** The Problems tab opens by itself when the published count rises. */
export function shouldAutoOpen(previous: number, next: number): boolean {
  return next > previous;
}

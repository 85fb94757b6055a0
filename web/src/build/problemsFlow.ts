// The ladder validation that feeds the problems store, the conversion of
// checker and editor diagnostics into problem items, and where a click on
// a problem leads.
import * as native from '../native/commands';
import { t } from '../i18n/catalogue';
import { useLayoutStore } from '../services/layoutStore';
import { afterDrawnAndTold, announce, announcesNatively } from '../services/announce';
import { useLadderEnabledStore } from '../project/ladderEnabledStore';
import type { Code, Project } from '../project/types';
import { hiddenLineCount, lineNumberLabel } from '../project/rules';
import { isBuildOwned, isBuildTab, MEMORY_AREA_NAME, useProblemsStore, type FlatProblem, type HiddenLines, type ProblemItem, type Severity } from './problemsStore';

const SEVERITIES: readonly Severity[] = ['error', 'warning', 'info', 'hint'];

function nullableInt(value: unknown): number | null {
  return typeof value === 'number' && Number.isInteger(value) ? value : null;
}

/** One element of the validate_ladder answer as a problem, with its group key. */
export function ladderProblem(diagnostic: unknown): { key: string; item: ProblemItem } | null {
  if (!diagnostic || typeof diagnostic !== 'object') return null;
  const d = diagnostic as Record<string, unknown>;
  const severity = SEVERITIES.includes(d.severity as Severity) ? (d.severity as Severity) : 'error';
  const ladder = nullableInt(d.ladder_index);
  const row = nullableInt(d.row);
  const col = nullableInt(d.col);
  const kind = typeof d.kind === 'string' ? d.kind : '';
  const field = (v: number | null) => (v === null ? '' : String(v));
  return {
    key: `ladder://${ladder === null ? '_' : ladder}`,
    item: {
      severity,
      message: typeof d.message === 'string' ? d.message : String(d.message ?? ''),
      line: row === null ? 0 : row - 1,
      character: col ?? 0,
      source: 'ladder',
      code: [field(ladder), field(row), field(col), kind].join(':'),
    },
  };
}

/** Replaces the ladder groups by the answer's diagnostics; an answer that
 * is not a list counts as no diagnostics. */
export function setLadderGroups(answer: unknown): void {
  const byKey = new Map<string, ProblemItem[]>();
  for (const d of Array.isArray(answer) ? answer : []) {
    const p = ladderProblem(d);
    if (!p) continue;
    const list = byKey.get(p.key) ?? [];
    list.push(p.item);
    byKey.set(p.key, list);
  }
  const store = useProblemsStore.getState();
  for (const key of [...store.groups.keys()]) {
    if (key.startsWith('ladder://') && !byKey.has(key)) store.setForUri(key, '', []);
  }
  for (const [key, items] of byKey) useProblemsStore.getState().setForUri(key, t('panels:ladderGroup'), items);
}

export interface ValidationOptions {
  checkDuplicateCoils: boolean;
  ladderEnabled: boolean;
  language?: string;
}

/** Validates the project and sets the ladder groups; never fails. */
export async function validateProject(project: Project, options: ValidationOptions): Promise<void> {
  let answer: unknown = [];
  try {
    answer = await native.validateLadder(project, { boardId: project.board.target, ...options });
  } catch (e) {
    console.error('validate_ladder failed:', e);
  }
  setLadderGroups(answer);
}

/** Waits for a running validation (if any), then publishes. */
export async function publishAfter(validation: Promise<void> | null): Promise<void> {
  if (validation) await validation.catch(() => undefined);
  useProblemsStore.getState().publish();
}

/** An editor diagnostic in the language client's numbering as a problem item. */
export function editorProblem(diagnostic: {
  severity?: number; range: { start: { line: number; character: number } }; message: string;
  source?: string; code?: string | number | { value: string | number };
}): ProblemItem {
  const severity: Severity = diagnostic.severity === 1 ? 'warning' : diagnostic.severity === 2 ? 'info'
    : diagnostic.severity === 3 ? 'hint' : 'error';
  const item: ProblemItem = {
    severity, message: diagnostic.message,
    line: diagnostic.range.start.line, character: diagnostic.range.start.character,
  };
  if (diagnostic.source !== undefined) item.source = diagnostic.source;
  const code = diagnostic.code;
  if (code !== undefined && code !== null) item.code = String(typeof code === 'object' ? code.value : code);
  return item;
}

export interface LadderTarget {
  ladderIndex: number | null;
  row: number | null;
  col: number | null;
  kind: string;
}

/** A ladder problem's code back into its target; null when it is malformed. */
export function parseLadderCode(code: string | undefined): LadderTarget | null {
  if (code === undefined) return null;
  const parts = code.split(':');
  if (parts.length < 4) return null;
  const nums: (number | null)[] = [];
  for (const part of parts.slice(0, 3)) {
    if (part === '') { nums.push(null); continue; }
    if (!/^-?\d+$/.test(part)) return null;
    nums.push(Number(part));
  }
  return { ladderIndex: nums[0], row: nums[1], col: nums[2], kind: parts.slice(3).join(':') };
}

/** Whether a click on the row leads anywhere. */
export function problemTarget(p: FlatProblem): 'none' | 'ladder' | 'code' {
  if (isBuildTab(p.uri)) return 'code';
  if (p.uri.startsWith('build://')) return 'none';
  if (p.uri.startsWith('ladder://')) {
    const target = parseLadderCode(p.code);
    return target && target.ladderIndex !== null ? 'ladder' : 'none';
  }
  return 'code';
}

/** A click on a problem row: to the ladder cell, or to the code line. */
export function openProblem(p: FlatProblem, project: Project): void {
  if (p.uri.startsWith('build://') && !isBuildTab(p.uri)) return;
  const layout = useLayoutStore.getState();
  if (p.uri.startsWith('ladder://')) {
    const target = parseLadderCode(p.code);
    if (!target || target.ladderIndex === null) return;
    if (target.ladderIndex < 0 || target.ladderIndex >= project.ladders.length) return;
    // The row is 1-based in the checker's answer; the reveal takes it as
    // given. Asked for before the tab comes, so the tab change keeps the
    // selection for it.
    if (target.row !== null && target.col !== null) {
      useProblemsStore.getState().requestLadderReveal(target.ladderIndex, target.row, target.col);
    }
    layout.setActiveTab({ kind: 'ladder', index: target.ladderIndex });
    return;
  }
  // A code problem is listed under its tab's name: that tab comes to the
  // front (the first ino tab when the label names none).
  const named = project.code.findIndex((c) => c.name === p.label);
  const ino = project.code.findIndex((c) => c.language === 'ino');
  const index = named >= 0 ? named : ino < 0 ? 0 : ino;
  layout.setActiveTab({ kind: 'code', index });
  useProblemsStore.getState().requestReveal(p.uri, p.line, p.character);
  // The editor that takes the focus is told by its tab's name and the line's
  // text: where the cursor went is told after that, by the gutter's number.
  const tab = project.code[index];
  if (!tab || !announcesNatively()) return;
  const hidden = tabHiddenLines(project.code, useLadderEnabledStore.getState().enabled)(tab.name);
  const line = lineNumberLabel(p.line + 1, hidden) || '1';
  const told = t('panels:problems.revealed', { tab: tab.name, line, column: String(p.character + 1) });
  afterDrawnAndTold(() => announce(told));
}

/** The lines each code tab hides above its text (the include block of the
 * main tab while the ladder is on), by the tab's name: the same count its
 * editor hides, 0 for a name no tab has. */
export function tabHiddenLines(code: readonly Code[], ladderEnabled: boolean): (tab: string) => number {
  const counts = new Map<string, number>();
  return (name) => {
    if (!ladderEnabled) return 0;
    let count = counts.get(name);
    if (count === undefined) {
      const tab = code.find((c) => c.name === name);
      count = tab ? hiddenLineCount(tab.content, ladderEnabled) : 0;
      counts.set(name, count);
    }
    return count;
  };
}

/** The lines each code problem's tab hides above its text, so that a
 * problem's line reads as the tab's gutter shows it. Only a tab the
 * problem's label names hides lines; ladder and build problems none. */
export function hiddenLinesOf(code: readonly Code[], ladderEnabled: boolean): HiddenLines {
  const ofTab = tabHiddenLines(code, ladderEnabled);
  return (p) => (isBuildOwned(p.uri) && !isBuildTab(p.uri) ? 0 : ofTab(p.label));
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The Build Output text with each compiler location in a code tab's file
 * (`main.ino:12:5:`, after a path or alone) numbered as the tab's gutter
 * numbers its lines, as the Problems panel numbers them; a location among
 * the hidden lines keeps only the file name. */
export function gutterNumberedLog(log: string, code: readonly Code[], ladderEnabled: boolean): string {
  const ofTab = tabHiddenLines(code, ladderEnabled);
  let out = log;
  for (const tab of code) {
    // A tab the log does not name is not counted (each key typed in a
    // code tab comes here).
    if (!log.includes(`${tab.name}.${tab.language}`)) continue;
    const hidden = ofTab(tab.name);
    if (hidden === 0) continue;
    const file = escapeRegExp(`${tab.name}.${tab.language}`);
    const location = new RegExp(`(^|[\\s/\\\\'"(])(${file}):(\\d+)(:\\d+)?:`, 'gm');
    out = out.replace(location, (_all, before: string, name: string, line: string, column: string | undefined) => {
      const shown = lineNumberLabel(Number(line), hidden);
      return shown === '' ? `${before}${name}:` : `${before}${name}:${shown}${column ?? ''}:`;
    });
  }
  return out;
}

/** The headers the compiler entry writes into the sketch beside the tabs. */
const GENERATED_HEADERS = new Set(['velka_runtime.h', 'ladder_generated.h', 'symbols_generated.h', 'board_pins.h', 'ino_shared.h']);

interface Place {
  file: string;
  line: number;
  column: number;
}

const slashes = (path: string) => path.replace(/\\/g, '/');
const baseName = (file: string) => slashes(file).slice(slashes(file).lastIndexOf('/') + 1);

const PRIMARY = /^(.*?):(\d+):(\d+): (fatal error|error|warning|note): (.*)$/;
const INCLUDED = /^(?:In file included from|\s+from) (.*?):(\d+)(?::(\d+))?[,:]$/;
const REQUIRED = /^(.*?):(\d+):(\d+):\s+(?:required|instantiated) (?:from|by)\b/;
const SKETCH_DIRECTORY = /^Sketch directory: (.*?)\r?$/m;

/** The 0-based line and UTF-16 column of a compiler place in a tab's text:
 * the compiler counts lines from 1 and columns in bytes from 1; a line past
 * the text's end (the end of input) stands on its last line. */
function tabPosition(content: string, line: number, column: number): { line: number; character: number } {
  const lines = content.split('\n');
  const index = Math.min(Math.max(0, line - 1), lines.length - 1);
  const bytes = new TextEncoder().encode(lines[index]);
  const count = Math.max(0, column - 1);
  const before = new TextDecoder().decode(bytes.subarray(0, count)).replace(/\uFFFD$/, '');
  return { line: index, character: before.length + Math.max(0, count - bytes.length) };
}

/** The PLC's memory areas, which every tab sees by these names. */
const MEMORY_AREAS = new Set(['P', 'M', 'D', 'C', 'T', 'R']);

/** The memory area that a compiler note names as the earlier declaration
 * of a clashing name ("previous declaration as 'int16_t T [16]'",
 * "'int16_t T [16]' previously declared here", "previous declaration of
 * 'T' ..."), when that declaration stands in the runtime header (P, C, T)
 * or the board core's Arduino.h (M, D, R); else null. */
export function memoryAreaOfNote(file: string, words: string): string | null {
  if (!/\bprevious(?:ly)?\b/.test(words)) return null;
  const base = baseName(file);
  if (base !== 'velka_runtime.h' && base !== 'Arduino.h') return null;
  const quoted = /['\u2018]([^'\u2019]+)['\u2019]/.exec(words);
  if (!quoted) return null;
  // The declared name: the last identifier, before any array bounds.
  const name = /([A-Za-z_]\w*)\s*(?:\[[^\]]*\]\s*)*$/.exec(quoted[1].replace(/\)+\s*$/, ''))?.[1];
  return name !== undefined && MEMORY_AREAS.has(name) ? name : null;
}

/** The memory cell that a compiler note names as a candidate of an
 * ambiguous name or an earlier declaration in the runtime header, which
 * declares every cell in its namespace ("bool& velka_memory::M101",
 * "candidates are: bool& velka_memory::M101", "candidate found by name
 * lookup is 'velka_memory::M101'"); else null. */
export function memoryCellOfNote(file: string, words: string): string | null {
  if (baseName(file) !== 'velka_runtime.h') return null;
  return /\bvelka_memory::([PMDCTR](?:0|[1-9]\d*))\b/.exec(words)?.[1] ?? null;
}

/** The memory area or cell that a diagnostic of the language server
 * clashes with: clangd adds its notes to the message, each after an empty
 * line as "<file>:<line>:<column>:" and "note: <words>" ("Redefinition of
 * 'M' with a different type: 'MD_Menu' vs 'bool *'" with "Previous
 * declaration is here" in Arduino.h; "Reference to 'M101' is ambiguous"
 * with a candidate 'velka_memory::M101' in velka_runtime.h); else null. */
export function memoryNameOfServerMessage(message: string): string | null {
  const [head, ...notes] = message.split(/\r?\n\r?\n/);
  const named = /['\u2018]([A-Za-z_]\w*)['\u2019]/.exec(head)?.[1];
  for (const block of notes) {
    const note = /^(.*?):\d+:\d+:\s*note:\s*([\s\S]*)$/i.exec(block.trim());
    if (!note) continue;
    const [, file, words] = note;
    const base = baseName(file);
    if (base !== 'velka_runtime.h' && base !== 'Arduino.h') continue;
    const cell = memoryCellOfNote(file, words);
    if (cell !== null) return cell;
    const area = memoryAreaOfNote(file, words);
    if (area !== null) return area;
    if (/\bprevious(?:ly)?\b/i.test(words) && named !== undefined && MEMORY_AREAS.has(named)) return named;
  }
  return null;
}

/** A server diagnostic's message with the clash told after its first line
 * (the notes stay below), or the message as it is. */
export function withMemoryClash(message: string, said: (name: string) => string = memoryAreaClashText): string {
  const name = memoryNameOfServerMessage(message);
  if (name === null) return message;
  const text = said(name);
  const end = message.search(/\r?\n/);
  const head = end < 0 ? message : message.slice(0, end);
  if (head.endsWith(text)) return message;
  return `${head} \u2014 ${text}${end < 0 ? '' : message.slice(end)}`;
}

/** What a Problems row adds where a tab's name clashes with a memory area
 * (P) or with a cell of one (M101), in the interface's language (or the
 * translator's). */
export function memoryAreaClashText(name: string, translate: (key: string, options?: Record<string, string>) => string = t): string {
  const area = name.charAt(0);
  const kind = translate(`panels:problems.memoryAreaKind.${area}`);
  if (name.length === 1) return translate('panels:problems.memoryAreaClash', { name, kind });
  return translate('panels:problems.memoryCellClash', { name, area, kind });
}

/** The build's compiler errors and warnings on the code tabs' lines, by tab
 * name, each with the compiler's own text. One in a tab's file (`.ino`,
 * `.h`, `.cpp` or `.c`; the sketch gets an `.ino` tab with the line numbers
 * it has in the tab, the others as they are) stands at its own line; one
 * inside a generated header at the line of a code tab that the compiler
 * names for it (where the template was used, "required from here", or else
 * the tab's include in the "In file included from" chain). A file is a
 * tab's when it has the tab's file name and lies in the sketch folder the
 * log names (a library's file of the same name is none). What names no tab
 * is left to Build Output. */
export function buildTabProblems(
  log: string, code: readonly Code[], memoryAreaClash?: (area: string) => string,
): Map<string, ProblemItem[]> {
  const sketchDir = SKETCH_DIRECTORY.exec(log)?.[1];
  const folder = sketchDir === undefined ? undefined : `${slashes(sketchDir).replace(/\/+$/, '')}/`;
  const inSketch = (file: string) => {
    const path = slashes(file);
    return !path.includes('/') || folder === undefined || path.startsWith(folder);
  };
  const tabOf = (file: string) => (inSketch(file) ? code.find((c) => `${c.name}.${c.language}` === baseName(file)) : undefined);
  const generated = (file: string) => inSketch(file) && GENERATED_HEADERS.has(baseName(file));
  // The compiler's text without the sketch folder's paths (a file it
  // quotes keeps its name), in either kind of slash.
  const sep = String.raw`[/\\]`;
  const folderPath = folder === undefined ? undefined
    : new RegExp(`(?:${escapeRegExp(folder)}|${escapeRegExp(folder.replace(/\//g, '\\'))})(?:build${sep}(?:\\.builder${sep})?sketch${sep})?`, 'g');
  const message = (text: string) => (folderPath === undefined ? text : text.replace(folderPath, ''));
  const out = new Map<string, ProblemItem[]>();
  // The row of the last error, which the notes after it may explain.
  const last: { error: ProblemItem | null } = { error: null };
  const add = (tab: Code, severity: Severity, text: string, at: Place) => {
    const item: ProblemItem = { severity, message: message(text), ...tabPosition(tab.content, at.line, at.column), source: 'build' };
    const items = out.get(tab.name) ?? [];
    const same = items.find((i) => i.severity === item.severity && i.message === item.message && i.line === item.line && i.character === item.character);
    if (!same) items.push(item);
    out.set(tab.name, items);
    last.error = severity === 'error' ? same ?? item : null;
  };
  let includes: Place[] = [];     // the last include chain
  let chainFile: string | null = null;  // the file that chain leads to
  let chainOpen = false;          // the chain is still being read
  let required: Place[] = [];     // instantiation context since the last diagnostic
  const place = (file: string, line: string, column?: string): Place => ({ file, line: Number(line), column: column === undefined ? 0 : Number(column) });
  for (const raw of log.split('\n')) {
    const text = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const inc = INCLUDED.exec(text);
    if (inc && (text.startsWith('In file included from') || chainOpen)) {
      if (text.startsWith('In file included from')) includes = [];
      includes.push(place(inc[1], inc[2], inc[3]));
      chainOpen = true;
      chainFile = null;
      continue;
    }
    const req = REQUIRED.exec(text);
    if (req && !PRIMARY.test(text)) {
      chainOpen = false;
      required.push(place(req[1], req[2], req[3]));
      continue;
    }
    const primary = PRIMARY.exec(text);
    if (!primary) {
      if (!/^\s/.test(text) && text !== '') chainOpen = false;
      continue;
    }
    chainOpen = false;
    const [, file, line, column, kind, words] = primary;
    if (chainFile === null && includes.length > 0) chainFile = file;
    const context = required;
    required = [];
    if (kind === 'note') {
      // A name of the user's that clashes with a memory area: the row says
      // so in the user's words, after the compiler's (the log keeps those).
      const item = last.error;
      const area = item === null || memoryAreaClash === undefined ? null : memoryAreaOfNote(file, words) ?? memoryCellOfNote(file, words);
      if (item !== null && area !== null && memoryAreaClash !== undefined) {
        const said = memoryAreaClash(area);
        if (!item.message.endsWith(said)) item.message = `${item.message} \u2014 ${said}`;
        item.code = MEMORY_AREA_NAME;
        last.error = null;
      }
      continue;
    }
    last.error = null;
    const severity: Severity = kind === 'warning' ? 'warning' : 'error';
    const own = tabOf(file);
    if (own) {
      add(own, severity, words, place(file, line, column));
      continue;
    }
    if (!generated(file)) continue;
    const chain = chainFile === file ? includes : [];
    const at = [...context, ...chain].find((p) => tabOf(p.file) !== undefined);
    if (at) add(tabOf(at.file)!, severity, words, at);
  }
  return out;
}

// Pure rules of the project store: new projects, the include block of the
// main tab, names, file stems, normalisation on open and the save-as path.
import { t } from '../i18n/catalogue';
import { codeTabNameFault } from './codeTabName';
import { lexC, readHead } from './sourceHead';
import type { Code, Project } from './types';
import { BOM, isBlankText, trimWhiteSpace } from './whiteSpace';

// A new project starts on the first board of the shipped board order, so
// that it builds at once (no board file carries the id 'velka-orion').
export const DEFAULT_BOARD = 'plc2560';
const INCLUDE_HEADERS = ['velka_runtime.h', 'ladder_generated.h', 'ino_shared.h', 'symbols_generated.h'];
export const INCLUDE_BLOCK = INCLUDE_HEADERS.map((h) => `#include "${h}"`).join('\n') + '\n\n';

const INCLUDE_LINE = /^[ \t]*#[ \t]*include[ \t]*"([^"]*)"[ \t]*$/;

function isGenerated(line: string): boolean {
  const m = INCLUDE_LINE.exec(line.replace(/\r$/, ''));
  return m !== null && INCLUDE_HEADERS.includes(m[1]);
}

/** Where the include block stands: the first live line of the tab's head
 * (its leading comments, blank lines and directives, read as the
 * preprocessor reads them) that includes one of the generated headers
 * outside any conditional block, through the last of the generated include
 * lines that follow it, and the line after them when it is blank. Lines
 * [start, end); null when there is none. A leading byte-order mark counts
 * as nothing. */
export function includeBlockRange(text: string): { start: number; end: number } | null {
  const { lines, head } = readHead(text);
  const at = (n: number) => (n === 0 && lines[0].startsWith(BOM) ? lines[0].slice(1) : lines[n]);
  const start = head.findIndex((l, n) => l.live && l.depth === 0 && isGenerated(at(n)));
  if (start < 0) return null;
  let end = start;
  while (end < lines.length && isGenerated(at(end))) end += 1;
  if (end < lines.length && isBlankText(at(end))) end += 1;
  return { start, end };
}

/** The number of lines of the include block at the top of the text (0 = none
 * there); the editor hides these. */
export function includeBlockLines(text: string): number {
  const range = includeBlockRange(text);
  return range !== null && range.start === 0 ? range.end : 0;
}

/** The lines a code editor hides at the top of the text: the include
 * block's when the ladder is on, else 0. */
export function hiddenLineCount(text: string, ladderEnabled: boolean): number {
  return ladderEnabled ? includeBlockLines(text) : 0;
}

/** The gutter's number of line n when `hidden` lines are hidden above: n
 * minus the hidden lines; hidden lines show nothing. */
export function lineNumberLabel(line: number, hidden: number): string {
  const shown = line - hidden;
  return shown > 0 ? String(shown) : '';
}

export function hasIncludeBlock(text: string): boolean {
  return includeBlockRange(text) !== null;
}

/** The text with the include block: unchanged when it holds one, else with
 * the block in front (behind a leading byte-order mark). No other line
 * changes. */
export function addIncludeBlock(text: string): string {
  if (hasIncludeBlock(text)) return text;
  return text.startsWith(BOM) ? BOM + INCLUDE_BLOCK + text.slice(1) : INCLUDE_BLOCK + text;
}

/** The text without the lines of its include block; nothing else changes. */
export function removeIncludeBlock(text: string): string {
  const range = includeBlockRange(text);
  if (range === null) return text;
  const lines = text.split('\n');
  const kept = [...lines.slice(0, range.start), ...lines.slice(range.end)].join('\n');
  return range.start === 0 && text.startsWith(BOM) && !kept.startsWith(BOM) ? BOM + kept : kept;
}

export function mainContent(ladderEnabled: boolean, ladderNames: string[]): string {
  const body = ladderEnabled ? ladderNames.map((name) => `    ${name}();\n`).join('') : '';
  const text = `void setup() {\n}\n\nvoid loop() {\n${body}}\n`;
  return ladderEnabled ? INCLUDE_BLOCK + text : text;
}

export function nowIso(): string {
  return new Date().toISOString();
}

export interface NewProjectOptions {
  boardId?: string;
  modules?: { x?: number; y?: number; f?: number; k?: number };
  serialBuffers?: Record<string, number>;
  pinOverrides?: unknown[];
  ladderEnabled?: boolean;
}

export function newProject(options: NewProjectOptions = {}): Project {
  const now = nowIso();
  const ladderEnabled = options.ladderEnabled ?? true;
  const project: Project = {
    project: { name: 'Untitled', format_version: 2, created: now, modified: now },
    board: { target: options.boardId ?? DEFAULT_BOARD },
    memory: {},
    monitoring: { enabled: false },
    code: [{ name: 'main', language: 'ino', content: mainContent(ladderEnabled, ['ladderLoop']) }],
    ladders: [{ name: 'ladderLoop', cells: [] }],
  };
  if (options.modules) {
    const modules: Record<string, number> = {};
    for (const key of ['x', 'y', 'f', 'k'] as const) {
      const v = options.modules[key];
      if (v !== undefined) modules[key] = v;
    }
    project.modules = modules;
  }
  if (options.serialBuffers) project.serial_buffers = options.serialBuffers;
  if (options.pinOverrides && options.pinOverrides.length > 0) project.pin_overrides = options.pinOverrides;
  return project;
}

/** The last path segment, split at either slash. */
export function fileName(path: string | undefined): string {
  if (!path) return 'Untitled';
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1];
}

/** The last segment without the text from its last dot; the whole segment
 * when that dot is its first character or there is none. */
export function fileStem(path: string): string {
  const parts = path.split(/[/\\]/);
  const segment = parts[parts.length - 1];
  const dot = segment.lastIndexOf('.');
  return dot > 0 ? segment.slice(0, dot) : segment;
}

function unsafeName(name: string): boolean {
  return name.includes('/') || name.includes('\\') || name.includes('..') || name.startsWith('.');
}

/** The code-name rule; `except` is the index of the tab being renamed. */
export function checkCodeName(codes: Code[], name: string, except?: number): string | null {
  // A name of blanks alone is no name in the dialog's input.
  if (isBlankText(name)) return t('toast:project.nameRequired');
  const verdict = codeTabNameFault(name);
  if (verdict?.fault === 'empty') return t('toast:project.nameRequired');
  if (verdict?.fault === 'path') return t('toast:project.namePathTraversal');
  if (verdict?.fault === 'control') return t('toast:project.nameControlCharacter');
  if (verdict?.fault === 'file') return t('toast:project.nameFileCharacter', { character: verdict.character ?? '' });
  const lower = name.toLowerCase();
  if (codes.some((c, i) => i !== except && c.name.toLowerCase() === lower)) {
    return t('toast:project.codeNameDuplicate', { name });
  }
  return null;
}

const C_IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

export function checkLadderName(names: string[], name: string, except?: number): string | null {
  if (isBlankText(name)) return t('toast:project.nameRequired');
  if (!C_IDENTIFIER.test(name)) return t('toast:project.ladderNameInvalid');
  if (names.some((n, i) => i !== except && n === name)) return t('toast:project.ladderNameDuplicate', { name });
  return null;
}

export class ProjectRuleError extends Error {}

/** Tab 0 takes the file stem of the path (or keeps it when equal). */
export function syncMainToStem(project: Project, path: string): Project {
  const stem = fileStem(path);
  if (project.code.length === 0 || project.code[0].name === stem) return project;
  if (stem === '') throw new ProjectRuleError(t('toast:project.noFileNameFromPath', { path }));
  if (unsafeName(stem)) throw new ProjectRuleError(t('toast:project.mainNameUnsuitable', { stem }));
  if (project.code.some((c, i) => i !== 0 && c.name === stem)) {
    throw new ProjectRuleError(t('toast:project.mainSyncCollision', { stem }));
  }
  const code = project.code.slice();
  code[0] = { ...code[0], name: stem };
  return { ...project, code };
}

/** Whether the text defines setup() as the build finds it: `void setup()`
 * or `void setup(void)` and its body, outside every brace (not in a class
 * or namespace), read token by token, so that comments, line splices and
 * blanks may stand between the tokens and a comment, a literal, a
 * directive's line or a declaration `void setup();` defines nothing. */
export function definesSetup(text: string): boolean {
  const tokens: string[] = [];
  lexC(text, {
    token(tok) {
      if (!tok.directive) tokens.push(tok.text);
    },
  });
  let depth = 0;
  for (let k = 0; k < tokens.length; k += 1) {
    const tok = tokens[k];
    if (tok === '{') depth += 1;
    else if (tok === '}') depth = Math.max(0, depth - 1);
    else if (depth === 0 && tok === 'void' && tokens[k + 1] === 'setup' && tokens[k + 2] === '(') {
      const close = tokens[k + 3] === 'void' ? k + 4 : k + 3;
      if (tokens[close] === ')' && tokens[close + 1] === '{') return true;
    }
  }
  return false;
}

const isMainTab = (c: Code) => c.language === 'ino' && definesSetup(c.content);

/** What the user is told about a project just opened (normalised): a
 * setup() that stands in a later ino tab than the first, and every tab
 * whose name the sketch's files cannot take. */
export function openNotices(project: Project): string[] {
  const out: string[] = [];
  const first = project.code.findIndex((c) => c.language === 'ino');
  if (first >= 0 && !isMainTab(project.code[first])) {
    const later = project.code.find((c, i) => i > first && isMainTab(c));
    if (later) out.push(t('toast:project.setupInLaterTab', { main: project.code[first].name, tab: later.name }));
  }
  project.code.forEach((c, i) => {
    const verdict = codeTabNameFault(c.name);
    if (verdict?.fault !== 'file') return;
    const key = i === 0 ? 'toast:project.storedMainNameUnsuitable' : 'toast:project.storedTabNameUnsuitable';
    out.push(t(key, { name: c.name, character: verdict.character ?? '' }));
  });
  return out;
}

/** Normalisation of a project just read from `path`. */
export function normaliseOnOpen(input: Project, path: string, ladderEnabled: boolean): Project {
  let project: Project = { ...input, code: Array.isArray(input.code) ? input.code : [], ladders: Array.isArray(input.ladders) ? input.ladders : [] };
  if (project.code.length === 0) {
    project = {
      ...project,
      code: [{ name: 'main', language: 'ino', content: mainContent(ladderEnabled, project.ladders.map((l) => l.name)) }],
    };
  }
  // The build joins the ino tabs from the first one on, so only the first
  // ino tab may come to the front (past tabs of other languages): a later
  // ino tab holding setup() stays where it is, and the user is told what
  // to move (openNotices).
  if (project.code.length >= 2 && !isMainTab(project.code[0])) {
    const first = project.code.findIndex((c) => c.language === 'ino');
    if (first > 0 && isMainTab(project.code[first])) {
      const code = project.code.slice();
      const [moved] = code.splice(first, 1);
      code.unshift(moved);
      project = { ...project, code };
    }
  }
  project = syncMainToStem(project, path);
  if (ladderEnabled) {
    const first = project.code.findIndex((c) => c.language === 'ino');
    if (first >= 0 && !hasIncludeBlock(project.code[first].content)) {
      const content = addIncludeBlock(project.code[first].content);
      const code = project.code.slice();
      code[first] = { ...code[first], content };
      project = { ...project, code };
    }
  }
  return project;
}

/** The save-as path: trailing dots and spaces off the last segment, then
 * ".vk2" unless it already ends so (any letter case). */
export function saveAsPath(chosen: string): string {
  const cut = Math.max(chosen.lastIndexOf('/'), chosen.lastIndexOf('\\'));
  const folder = chosen.slice(0, cut + 1);
  const segment = chosen.slice(cut + 1).replace(/[. ]+$/, '');
  if (segment === '') return chosen;
  return folder + (segment.toLowerCase().endsWith('.vk2') ? segment : `${segment}.vk2`);
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** Every call of `from` (whole word, optional spaces, "(") becomes `to`. */
export function renameCalls(content: string, from: string, to: string): string {
  const pattern = new RegExp(`(?<![A-Za-z0-9_])${escapeRegExp(from)}(?=\\s*\\()`, 'g');
  return content.replace(pattern, to);
}

/** The body of loop(): the index just after its "{" and the index of its closing "}". */
function loopBody(content: string): { open: number; close: number } | null {
  const m = /void\s+loop\s*\(\s*\)\s*\{/.exec(content);
  if (!m) return null;
  const open = m.index + m[0].length;
  let depth = 1;
  for (let i = open; i < content.length; i += 1) {
    if (content[i] === '{') depth += 1;
    else if (content[i] === '}') {
      depth -= 1;
      if (depth === 0) return { open, close: i };
    }
  }
  return null;
}

export function injectLoopCall(content: string, name: string): string {
  const body = loopBody(content);
  if (!body) return content;
  const inner = content.slice(body.open, body.close);
  const lines = inner.split('\n');
  if (lines.some((l) => trimWhiteSpace(l) === `${name}();`)) return content;
  const nonBlank = lines.filter((l, i) => i > 0 && !isBlankText(l));
  const indent = nonBlank.length > 0 ? /^[ \t]*/.exec(nonBlank[nonBlank.length - 1])![0] : '    ';
  // The closing brace's own line keeps its place: the call goes in front of it.
  const lastBreak = inner.lastIndexOf('\n');
  const before = lastBreak >= 0 ? content.slice(0, body.open + lastBreak + 1) : `${content.slice(0, body.open)}\n`;
  const after = lastBreak >= 0 ? content.slice(body.open + lastBreak + 1) : content.slice(body.close);
  return `${before}${indent}${name}();\n${after}`;
}

export function removeLoopCall(content: string, name: string): string {
  const body = loopBody(content);
  if (!body) return content;
  const inner = content.slice(body.open, body.close);
  const kept = inner.split('\n').filter((l, i, all) => i === 0 || i === all.length - 1 || trimWhiteSpace(l) !== `${name}();`);
  return content.slice(0, body.open) + kept.join('\n') + content.slice(body.close);
}

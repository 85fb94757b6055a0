// Pure rules of the project store: new projects, the include block of the
// main tab, names, file stems, normalisation on open and the save-as path.
import { t } from '../i18n/catalogue';
import type { Code, Project } from './types';

// A new project starts on the first board of the shipped board order, so
// that it builds at once (no board file carries the id 'velka-orion').
export const DEFAULT_BOARD = 'plc2560';
const INCLUDE_HEADERS = ['velka_runtime.h', 'ladder_generated.h', 'ino_shared.h', 'symbols_generated.h'];
export const INCLUDE_BLOCK = INCLUDE_HEADERS.map((h) => `#include "${h}"`).join('\n') + '\n\n';

const INCLUDE_LINE = /^[ \t]*#[ \t]*include[ \t]*"([^"]*)"[ \t]*$/;
const LIBRARY_LINE = /^[ \t]*#[ \t]*include[ \t]*</;
const ANY_INCLUDE = /^[ \t]*#[ \t]*include(?![A-Za-z0-9_])/;

function splitLines(text: string): string[] {
  return text.split('\n');
}

function isGenerated(line: string): boolean {
  const m = INCLUDE_LINE.exec(line.replace(/\r$/, ''));
  return m !== null && INCLUDE_HEADERS.includes(m[1]);
}

/** `#include <...>`: a library's header (or the core's). */
function isLibrary(line: string): boolean {
  return LIBRARY_LINE.test(line);
}

/** Lines of a tab's head: blank, a line comment or an include. */
function inHead(line: string): boolean {
  const trimmed = line.trim();
  return trimmed === '' || trimmed.startsWith('//') || ANY_INCLUDE.test(line);
}

/** Where the include block stands: below the libraries the text includes
 * first (the libraries are read before the generated headers, whose memory
 * macros are for the project's own code), or at the top. Lines [start, end),
 * the blank line after the block included; null when there is none. */
export function includeBlockRange(text: string): { start: number; end: number } | null {
  const lines = splitLines(text);
  let start = 0;
  while (start < lines.length && isLibrary(lines[start])) start += 1;
  let end = start;
  while (end < lines.length && isGenerated(lines[end])) end += 1;
  if (end === start) return null;
  if (end < lines.length && lines[end].trim() === '') end += 1;
  return { start, end };
}

/** The number of lines of the include block at the top of the text (0 = none
 * there); the editor hides these. */
export function includeBlockLines(text: string): number {
  const range = includeBlockRange(text);
  return range !== null && range.start === 0 ? range.end : 0;
}

export function hasIncludeBlock(text: string): boolean {
  return includeBlockRange(text) !== null;
}

/** The order a build reads a tab in: every `#include <...>` line of the
 * tab's head (its leading blank, comment and include lines) that stands
 * below the first generated include moves up to just above it; nothing else
 * moves and the number of lines stays. */
export function orderLibraryIncludes(text: string): string {
  const lines = splitLines(text);
  let head = 0;
  while (head < lines.length && inHead(lines[head])) head += 1;
  const first = lines.slice(0, head).findIndex(isGenerated);
  if (first < 0) return text;
  const below = lines.slice(first, head);
  const libraries = below.filter(isLibrary);
  if (libraries.length === 0) return text;
  return [...lines.slice(0, first), ...libraries, ...below.filter((l) => !isLibrary(l)), ...lines.slice(head)].join('\n');
}

/** The text with the include block in the order a build reads it; a text
 * without one gets it below the libraries it includes first. */
export function addIncludeBlock(text: string): string {
  if (hasIncludeBlock(text)) return orderLibraryIncludes(text);
  const lines = splitLines(text);
  let start = 0;
  while (start < lines.length && isLibrary(lines[start])) start += 1;
  if (start === 0) return INCLUDE_BLOCK + text;
  return lines.slice(0, start).join('\n') + '\n' + INCLUDE_BLOCK + lines.slice(start).join('\n');
}

export function removeIncludeBlock(text: string): string {
  const range = includeBlockRange(text);
  if (range === null) return text;
  const lines = splitLines(text);
  return [...lines.slice(0, range.start), ...lines.slice(range.end)].join('\n');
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
  if (name.trim() === '') return t('toast:project.nameRequired');
  if (unsafeName(name)) return t('toast:project.namePathTraversal');
  const lower = name.toLowerCase();
  if (codes.some((c, i) => i !== except && c.name.toLowerCase() === lower)) {
    return t('toast:project.codeNameDuplicate', { name });
  }
  return null;
}

const C_IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

export function checkLadderName(names: string[], name: string, except?: number): string | null {
  if (name.trim() === '') return t('toast:project.nameRequired');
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

const SETUP = /void\s+setup\s*\(\s*\)\s*\{/;

/** Normalisation of a project just read from `path`. */
export function normaliseOnOpen(input: Project, path: string, ladderEnabled: boolean): Project {
  let project: Project = { ...input, code: Array.isArray(input.code) ? input.code : [], ladders: Array.isArray(input.ladders) ? input.ladders : [] };
  if (project.code.length === 0) {
    project = {
      ...project,
      code: [{ name: 'main', language: 'ino', content: mainContent(ladderEnabled, project.ladders.map((l) => l.name)) }],
    };
  }
  const isMain = (c: Code) => c.language === 'ino' && SETUP.test(c.content);
  if (project.code.length >= 2 && !isMain(project.code[0])) {
    const found = project.code.findIndex((c, i) => i > 0 && isMain(c));
    if (found > 0) {
      const code = project.code.slice();
      const [moved] = code.splice(found, 1);
      code.unshift(moved);
      project = { ...project, code };
    }
  }
  project = syncMainToStem(project, path);
  if (ladderEnabled) {
    const first = project.code.findIndex((c) => c.language === 'ino');
    const content = first >= 0 ? addIncludeBlock(project.code[first].content) : '';
    if (first >= 0 && content !== project.code[first].content) {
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
  if (lines.some((l) => l.trim() === `${name}();`)) return content;
  const nonBlank = lines.filter((l, i) => i > 0 && l.trim() !== '');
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
  const kept = inner.split('\n').filter((l, i, all) => i === 0 || i === all.length - 1 || l.trim() !== `${name}();`);
  return content.slice(0, body.open) + kept.join('\n') + content.slice(body.close);
}

// The head of a C/C++ tab as the preprocessor reads it: the lines before
// the first token of ordinary code (blank lines, comments and directives),
// each marked with whether it starts a logical line of live text (not inside
// a comment or a literal, not the continuation of a line that ends in a
// backslash) and with the depth of conditional blocks it stands in.
import { BOM } from './whiteSpace';

export interface HeadLine {
  /** The physical line, as split at line feeds (a carriage return stays). */
  text: string;
  /** Begins a logical line outside comments and literals. */
  live: boolean;
  /** Open `#if`/`#ifdef`/`#ifndef` blocks around the line. */
  depth: number;
}

export interface Head {
  /** Every physical line of the text. */
  lines: string[];
  /** The lines of the head, from the first on. */
  head: HeadLine[];
}

type State = 'code' | 'block' | 'line' | 'string' | 'char' | 'raw';

const IDENT = /[A-Za-z0-9_]/;
// A backslash, blanks the compiler passes over with a warning, and a line
// break (LF, CR LF or a lone CR).
const SPLICE = /\\[ \t\f\v]*(?:\r\n?|\n)/y;

/** Splices removed: the logical text, the physical line of each of its
 * characters, and which physical lines continue the one before. */
function splice(text: string): { chars: string; lineOf: number[]; continues: boolean[] } {
  let chars = '';
  const lineOf: number[] = [];
  const continues: boolean[] = [false];
  let line = 0;
  let i = text.startsWith(BOM) ? 1 : 0;
  while (i < text.length) {
    if (text[i] === '\\') {
      SPLICE.lastIndex = i;
      const m = SPLICE.exec(text);
      if (m) {
        i += m[0].length;
        // A lone CR ends no physical line (those are split at line feeds).
        if (m[0].endsWith('\n')) {
          line += 1;
          continues[line] = true;
        }
        continue;
      }
    }
    chars += text[i];
    lineOf.push(line);
    if (text[i] === '\n') {
      line += 1;
      continues[line] = false;
    }
    i += 1;
  }
  return { chars, lineOf, continues };
}

/** Reads the head of `text` (see the file comment). */
export function readHead(text: string): Head {
  const lines = text.split('\n');
  const { chars, lineOf, continues } = splice(text);
  // The state at the start of each logical line, keyed by its physical line.
  const startState = new Map<number, State>();
  const depthAt = new Map<number, number>();
  let headEnd = lines.length;
  let state: State = 'code';
  let depth = 0;
  let lineStart = true; // no token yet on this logical line
  let directive = false;
  let rawEnd = '';
  const firstLine = 0;
  startState.set(firstLine, 'code');
  depthAt.set(firstLine, 0);

  const directiveName = (from: number): string => {
    let j = from;
    while (j < chars.length && (chars[j] === ' ' || chars[j] === '\t')) j += 1;
    let name = '';
    while (j < chars.length && IDENT.test(chars[j])) name += chars[j++];
    return name;
  };

  for (let i = 0; i < chars.length; i += 1) {
    const c = chars[i];
    const next = chars[i + 1];
    if (c === '\n') {
      if (state === 'line' || state === 'string' || state === 'char') state = 'code';
      if (state === 'code') {
        lineStart = true;
        directive = false;
      }
      const line = lineOf[i] + 1;
      startState.set(line, state);
      depthAt.set(line, depth);
      continue;
    }
    if (c === '\r' && next !== '\n') {
      // A lone CR ends the logical line as a line feed does, though the
      // physical lines stay those split at line feeds.
      if (state === 'line' || state === 'string' || state === 'char') state = 'code';
      if (state === 'code') {
        lineStart = true;
        directive = false;
      }
      continue;
    }
    switch (state) {
      case 'block':
        if (c === '*' && next === '/') {
          state = 'code';
          i += 1;
        }
        continue;
      case 'line':
        continue;
      case 'string':
      case 'char':
        if (c === '\\') i += 1;
        else if (c === (state === 'string' ? '"' : "'")) state = 'code';
        continue;
      case 'raw':
        if (chars.startsWith(rawEnd, i)) {
          state = 'code';
          i += rawEnd.length - 1;
        }
        continue;
      default:
        break;
    }
    if (c === '/' && next === '*') {
      state = 'block';
      i += 1;
      continue;
    }
    if (c === '/' && next === '/') {
      state = 'line';
      i += 1;
      continue;
    }
    if (c === ' ' || c === '\t' || c === '\r' || c === '\f' || c === '\v') continue;
    if (lineStart) {
      lineStart = false;
      if (c !== '#') {
        headEnd = lineOf[i];
        break;
      }
      directive = true;
      const name = directiveName(i + 1);
      if (name === 'if' || name === 'ifdef' || name === 'ifndef') depth += 1;
      else if (name === 'endif') depth = Math.max(0, depth - 1);
      continue;
    }
    if (c === '"') {
      // A raw string: R, optionally after an encoding prefix, right before the quote.
      let j = i;
      while (j > 0 && IDENT.test(chars[j - 1])) j -= 1;
      const prefix = chars.slice(j, i);
      const open = chars.indexOf('(', i + 1);
      if (!directive && /^(u8|u|U|L)?R$/.test(prefix) && open > i && open - i <= 17
        && !/[\s()\\]/.test(chars.slice(i + 1, open))) {
        rawEnd = `)${chars.slice(i + 1, open)}"`;
        state = 'raw';
        i = open;
      } else {
        state = 'string';
      }
      continue;
    }
    if (c === "'") state = 'char';
  }

  const head: HeadLine[] = [];
  for (let n = 0; n < headEnd; n += 1) {
    const s = startState.get(n);
    head.push({ text: lines[n], live: !continues[n] && s === 'code', depth: depthAt.get(n) ?? depth });
  }
  return { lines, head };
}

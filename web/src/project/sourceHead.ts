// C/C++ text as the compiler's lexer reads it: line splices removed,
// comments as blanks, string, character and raw literals as one token each,
// a preprocessing number as one token, and every token marked with whether
// it stands on a directive's line. On top of it, the head of a tab: the
// lines before the first token of ordinary code (blank lines, comments and
// directives), each marked with whether it starts a logical line of live
// text (not inside a comment or a literal, not the continuation of a line
// that ends in a backslash) and with the depth of conditional blocks it
// stands in.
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

export type TokenKind = 'identifier' | 'number' | 'string' | 'char' | 'punctuator';

export interface Token {
  kind: TokenKind;
  /** The token as the compiler reads it: splices removed. A punctuator is one character. */
  text: string;
  /** Index of its first character in the given text. */
  offset: number;
  /** Its physical line (lines split at line feeds, from 0). */
  line: number;
  /** The first token of its logical line. */
  lineStart: boolean;
  /** Stands on a preprocessing directive's line, its `#` included. */
  directive: boolean;
}

export interface LexVisitor {
  /** A token; true stops the walk. */
  token?(token: Token): boolean | void;
  /** Physical line `line` begins; `inside` when a comment or a raw literal goes on over its start. */
  line?(line: number, inside: boolean): void;
}

// A backslash, blanks the compiler passes over with a warning, and a line
// break (LF, CR LF or a lone CR).
const SPLICES = /\\[ \t\f\v]*(?:\r\n?|\n)/g;

/** Letters, digits, `_` and any character past ASCII, which the compiler
 * takes into an identifier or rejects with it. */
const isIdentChar = (c: string | undefined) => {
  if (c === undefined) return false;
  const code = c.charCodeAt(0);
  return (code >= 0x61 && code <= 0x7a) || (code >= 0x41 && code <= 0x5a) || (code >= 0x30 && code <= 0x39) || code === 0x5f
    || code >= 0x80;
};

/** Splices removed: the logical text, the physical line and the index in
 * the text of each of its characters, and which physical lines continue the
 * one before. */
function splice(text: string): { chars: string; lineOf: Int32Array; offsetOf: Int32Array; continues: boolean[] } {
  const from = text.startsWith(BOM) ? 1 : 0;
  const pieces: string[] = [];
  const lineOf = new Int32Array(text.length);
  const offsetOf = new Int32Array(text.length);
  const continues: boolean[] = [false];
  let line = 0;
  let n = 0; // characters kept so far
  // Keeps text[start, end) as it stands, line feeds counted.
  const keep = (start: number, end: number) => {
    if (end <= start) return;
    pieces.push(text.slice(start, end));
    for (let i = start; i < end; i += 1) {
      lineOf[n] = line;
      offsetOf[n] = i;
      n += 1;
      if (text.charCodeAt(i) === 0x0a) {
        line += 1;
        continues[line] = false;
      }
    }
  };
  let at = from;
  SPLICES.lastIndex = from;
  for (let m = SPLICES.exec(text); m; m = SPLICES.exec(text)) {
    keep(at, m.index);
    // A lone CR ends no physical line (those are split at line feeds).
    if (m[0].endsWith('\n')) {
      line += 1;
      continues[line] = true;
    }
    at = m.index + m[0].length;
  }
  keep(at, text.length);
  return { chars: pieces.join(''), lineOf: lineOf.subarray(0, n), offsetOf: offsetOf.subarray(0, n), continues };
}

/** Walks the tokens of `text` (see the file comment) until the visitor
 * stops it; answers which physical lines continue the one before. */
export function lexC(text: string, visit: LexVisitor): { continues: boolean[] } {
  const { chars, lineOf, offsetOf, continues } = splice(text);
  let lineStart = true; // no token yet on this logical line
  let directive = false;
  const n = chars.length;
  // A line feed at k inside a comment or raw literal begins the next physical line inside it.
  const insideUpTo = (from: number, to: number) => {
    for (let k = from; k < to; k += 1) if (chars[k] === '\n') visit.line?.(lineOf[k] + 1, true);
  };
  // The end of a line comment, or of an unclosed string or character literal: its line break (not taken).
  const lineEnd = (from: number) => {
    let k = from;
    while (k < n && chars[k] !== '\n' && !(chars[k] === '\r' && chars[k + 1] !== '\n')) k += 1;
    return k;
  };
  const quotedEnd = (from: number, quote: string) => {
    let k = from;
    while (k < n) {
      const c = chars[k];
      if (c === '\n' || (c === '\r' && chars[k + 1] !== '\n')) return k;
      if (c === '\\') k += 2;
      else if (c === quote) return k + 1;
      else k += 1;
    }
    return n;
  };
  let i = 0;
  while (i < n) {
    const c = chars[i];
    const next = chars[i + 1];
    if (c === '\n' || (c === '\r' && next !== '\n')) {
      // A lone CR ends the logical line as a line feed does, though the
      // physical lines stay those split at line feeds.
      lineStart = true;
      directive = false;
      if (c === '\n') visit.line?.(lineOf[i] + 1, false);
      i += 1;
      continue;
    }
    if (c === '/' && next === '*') {
      const close = chars.indexOf('*/', i + 2);
      const end = close < 0 ? n : close + 2;
      insideUpTo(i, end);
      i = end;
      continue;
    }
    if (c === '/' && next === '/') {
      i = lineEnd(i + 2);
      continue;
    }
    if (c === ' ' || c === '\t' || c === '\r' || c === '\f' || c === '\v') {
      i += 1;
      continue;
    }
    if (lineStart && c === '#') directive = true;
    let end = i + 1;
    let kind: TokenKind = 'punctuator';
    if (isIdentChar(c) && !(c >= '0' && c <= '9')) {
      while (isIdentChar(chars[end])) end += 1;
      kind = 'identifier';
      const prefix = chars.slice(i, end);
      const quote = chars[end];
      if (quote === '"' || quote === "'") {
        const open = chars.indexOf('(', end + 1);
        if (quote === '"' && !directive && /^(u8|u|U|L)?R$/.test(prefix) && open > end && open - end <= 17
          && !/[\s()\\]/.test(chars.slice(end + 1, open))) {
          // A raw string: R, optionally after an encoding prefix, right before the quote.
          const rawEnd = `)${chars.slice(end + 1, open)}"`;
          const close = chars.indexOf(rawEnd, open + 1);
          const stop = close < 0 ? n : close + rawEnd.length;
          insideUpTo(end, stop);
          end = stop;
          kind = 'string';
        } else if (/^(u8|u|U|L)$/.test(prefix)) {
          end = quotedEnd(end + 1, quote);
          kind = quote === '"' ? 'string' : 'char';
        }
      }
    } else if ((c >= '0' && c <= '9') || (c === '.' && next >= '0' && next <= '9')) {
      // A preprocessing number: 0x1F, 1e-3, 1'000.
      kind = 'number';
      for (;;) {
        const d = chars[end];
        const before = chars[end - 1];
        if (isIdentChar(d) || d === '.') end += 1;
        else if ((d === '+' || d === '-') && 'eEpP'.includes(before)) end += 1;
        else if (d === "'" && isIdentChar(chars[end + 1])) end += 2;
        else break;
      }
    } else if (c === '"' || c === "'") {
      end = quotedEnd(i + 1, c);
      kind = c === '"' ? 'string' : 'char';
    }
    const stop = visit.token?.({ kind, text: chars.slice(i, end), offset: offsetOf[i], line: lineOf[i], lineStart, directive });
    if (stop === true) break;
    lineStart = false;
    i = end;
  }
  return { continues };
}

/** Reads the head of `text` (see the file comment). */
export function readHead(text: string): Head {
  const lines = text.split('\n');
  // Whether each physical line begins outside comments and literals, and the depth there.
  const startsInCode = new Map<number, boolean>([[0, true]]);
  const depthAt = new Map<number, number>([[0, 0]]);
  let headEnd = lines.length;
  let depth = 0;
  // The end of the directive's `#` just before, while only blanks and
  // splices have followed it: the directive's name stands right there, as
  // the build's directive walk reads it.
  let afterHash = -1;
  const NAME_GAP = /^(?:[ \t]|\\[ \t\f\v]*(?:\r\n?|\n))*$/;
  const { continues } = lexC(text, {
    line(n, inside) {
      startsInCode.set(n, !inside);
      depthAt.set(n, depth);
    },
    token(tok) {
      if (tok.lineStart) {
        if (tok.text !== '#') {
          headEnd = tok.line;
          return true;
        }
        afterHash = tok.offset + 1;
        return false;
      }
      if (afterHash >= 0 && tok.kind === 'identifier' && NAME_GAP.test(text.slice(afterHash, tok.offset))) {
        // The name is its run of ASCII letters, digits and `_`.
        const name = /^[A-Za-z0-9_]*/.exec(tok.text)?.[0];
        if (name === 'if' || name === 'ifdef' || name === 'ifndef') depth += 1;
        else if (name === 'endif') depth = Math.max(0, depth - 1);
      }
      afterHash = -1;
      return false;
    },
  });

  const head: HeadLine[] = [];
  for (let n = 0; n < headEnd; n += 1) {
    head.push({ text: lines[n], live: !continues[n] && startsInCode.get(n) === true, depth: depthAt.get(n) ?? depth });
  }
  return { lines, head };
}

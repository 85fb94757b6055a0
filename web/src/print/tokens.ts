// Tokens of C++ text for printing, line by line, with the type names of the
// code editor's colouring (a type with the language suffix ".cpp"). Block
// comments carry over from one line to the next.

export interface LineToken {
  offset: number;
  type: string;
}

const FLOW = new Set([
  'if', 'else', 'for', 'while', 'do', 'switch', 'case', 'default', 'break', 'continue', 'return', 'goto', 'try', 'catch', 'throw',
]);
const TYPES = new Set([
  'void', 'bool', 'boolean', 'char', 'short', 'int', 'long', 'float', 'double', 'signed', 'unsigned', 'byte', 'word', 'String',
  'size_t', 'int8_t', 'int16_t', 'int32_t', 'int64_t', 'uint8_t', 'uint16_t', 'uint32_t', 'uint64_t', 'auto', 'wchar_t',
  'char16_t', 'char32_t',
]);
const KEYWORDS = new Set([
  'alignas', 'alignof', 'asm', 'class', 'const', 'constexpr', 'consteval', 'const_cast', 'decltype', 'delete', 'dynamic_cast',
  'enum', 'explicit', 'export', 'extern', 'false', 'friend', 'inline', 'mutable', 'namespace', 'new', 'noexcept', 'nullptr',
  'operator', 'private', 'protected', 'public', 'register', 'reinterpret_cast', 'sizeof', 'static', 'static_assert',
  'static_cast', 'struct', 'template', 'this', 'thread_local', 'true', 'typedef', 'typeid', 'typename', 'union', 'using',
  'virtual', 'volatile',
]);

const IDENT = /[A-Za-z_]\w*/y;
const HEX = /0[xX][0-9a-fA-F']+[uUlL]*/y;
const NUMBER = /(?:\d[\d']*\.?[\d']*|\.\d[\d']*)(?:[eE][+-]?\d+)?[uUlLfF]*|0[bB][01']+[uUlL]*/y;
const SPACE = /\s+/y;
const DIRECTIVE = /#\s*[A-Za-z_]\w*/y;

function wordType(word: string): string {
  if (FLOW.has(word)) return 'keyword.flow.cpp';
  if (TYPES.has(word)) return 'type.cpp';
  if (KEYWORDS.has(word)) return 'keyword.cpp';
  return 'identifier.cpp';
}

function match(re: RegExp, line: string, at: number): number {
  re.lastIndex = at;
  return re.test(line) ? re.lastIndex : -1;
}

/** The end of a quoted text starting at `at` (the quote), or the line's end. */
function quotedEnd(line: string, at: number): number {
  const quote = line[at];
  for (let i = at + 1; i < line.length; i++) {
    if (line[i] === '\\') i += 1;
    else if (line[i] === quote) return i + 1;
  }
  return line.length;
}

export function tokenizeCpp(lines: readonly string[]): LineToken[][] {
  let inComment = false;
  return lines.map((line) => {
    const out: LineToken[] = [];
    const push = (offset: number, type: string) => {
      if (out.length > 0 && out[out.length - 1].type === type) return;
      out.push({ offset, type });
    };
    let i = 0;
    const lineStart = line.search(/\S/);
    while (i < line.length) {
      if (inComment) {
        const end = line.indexOf('*/', i);
        push(i, 'comment.cpp');
        if (end < 0) { i = line.length; break; }
        i = end + 2;
        inComment = false;
        continue;
      }
      const ch = line[i];
      let end: number;
      if ((end = match(SPACE, line, i)) > 0) { push(i, ''); i = end; continue; }
      if (line.startsWith('//', i)) { push(i, 'comment.cpp'); break; }
      if (line.startsWith('/*', i)) { push(i, 'comment.cpp'); inComment = true; i += 2; continue; }
      if (ch === '"' || ch === '\'') { push(i, 'string.cpp'); i = quotedEnd(line, i); continue; }
      if (ch === '#' && i === lineStart && (end = match(DIRECTIVE, line, i)) > 0) {
        push(i, 'keyword.directive.cpp');
        i = end;
        // The file of an include in angle brackets reads as a text.
        const include = /^\s*<[^>]*>/.exec(line.slice(i));
        if (include && /include$/.test(line.slice(0, i))) {
          const at = i + include[0].indexOf('<');
          if (at > i) push(i, '');
          push(at, 'string.include.cpp');
          i += include[0].length;
        }
        continue;
      }
      if (line.startsWith('[[', i)) {
        const close = line.indexOf(']]', i + 2);
        push(i, 'annotation.cpp');
        i = close < 0 ? line.length : close + 2;
        continue;
      }
      if ((end = match(HEX, line, i)) > 0) { push(i, 'number.hex.cpp'); i = end; continue; }
      if (/[\d.]/.test(ch) && (end = match(NUMBER, line, i)) > i && !(ch === '.' && end === i + 1)) {
        push(i, 'number.cpp');
        i = end;
        continue;
      }
      if ((end = match(IDENT, line, i)) > 0) {
        // Two identifiers in a row stay two tokens.
        out.push({ offset: i, type: wordType(line.slice(i, end)) });
        i = end;
        continue;
      }
      push(i, 'delimiter.cpp');
      i += 1;
    }
    return out;
  });
}

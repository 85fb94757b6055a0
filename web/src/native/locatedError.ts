// A reader's error that points into a text: the native side renders a
// failed TOML read as a headline with the line and column, the offending
// line with a gutter, a marker line of carets under the offending
// characters, and the reader's reason, all in one text (after a prefix of
// its own, such as the project loader's). The interface takes it apart so
// that it can show the words once, in the interface's language, and the
// line in a monospace block.

export interface LocatedError {
  /** The text before the located part, without its trailing ": ". */
  before: string;
  line: number;
  column: number;
  /** The offending line, as the reader shows it. */
  source: string;
  /** Where the carets begin (0-based characters into `source`) and how many. */
  caretStart: number;
  caretCount: number;
  /** The reader's reason. */
  reason: string;
  /** Anything after the reason. */
  after: string;
}

const HEAD = /TOML parse error at line (\d+), column (\d+)\n/;

export function parseLocatedError(text: string): LocatedError | null {
  const head = HEAD.exec(text);
  if (!head) return null;
  const line = Number(head[1]);
  const column = Number(head[2]);
  const rest = text.slice(head.index + head[0].length).split('\n');
  // gutter "|", "<line> | <source>", gutter "|<blanks><carets>", reason.
  if (rest.length < 4 || rest[0].trim() !== '|') return null;
  const numbered = `${line} | `;
  if (!rest[1].startsWith(numbered)) return null;
  const marker = /^\s*\|( *)(\^+)\s*$/.exec(rest[2]);
  if (!marker) return null;
  const before = text.slice(0, head.index).replace(/:\s*$/, '').trim();
  const after = rest.slice(4).join('\n').trim();
  return {
    before,
    line,
    column,
    source: rest[1].slice(numbered.length),
    caretStart: Math.max(0, marker[1].length - 1),
    caretCount: marker[2].length,
    reason: rest[3].trim(),
    after,
  };
}

// Characters that a monospace font draws two cells wide (Hangul, CJK,
// full-width forms): the marker line puts a wide blank under each.
const WIDE = /[\u1100-\u115F\u2E80-\u303E\u3041-\u33FF\u3400-\u4DBF\u4E00-\u9FFF\uA000-\uA4CF\uAC00-\uD7A3\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFF60\uFFE0-\uFFE6]/u;

/** The offending line and the marker line under it, cut to at most `width`
 * characters around the marked place, for a monospace block. */
export function markedLines(e: LocatedError, width = 48): { source: string; marker: string } {
  let chars = Array.from(e.source);
  let start = e.caretStart;
  const count = Math.max(1, Math.min(e.caretCount, Math.max(1, chars.length - start)));
  let lead = '';
  if (chars.length > width) {
    const from = Math.max(0, Math.min(start - Math.floor(width / 3), chars.length - width));
    const to = Math.min(chars.length, from + width);
    lead = from > 0 ? '…' : '';
    chars = [...(from > 0 ? ['…'] : []), ...chars.slice(from, to), ...(to < Array.from(e.source).length ? ['…'] : [])];
    start = start - from + lead.length;
  }
  const pad = chars.slice(0, start).map((c) => (c === '\t' ? '\t' : WIDE.test(c) ? '\u3000' : ' ')).join('');
  return { source: chars.join(''), marker: pad + '^'.repeat(count) };
}

type Translate = (key: string, values?: Record<string, string | number>) => string;

const NOUNS: Record<string, string> = {
  'a line break': 'lineBreak',
  'end of file': 'endOfFile',
  'a key': 'key',
  'a value': 'value',
  'a key or a table header': 'keyOrHeader',
};

/** A token the reader quotes (`=`) stays as it is; its nouns are said in
 * the interface's language; null for a word we do not know. */
function noun(text: string, t: Translate): string | null {
  if (/^`[^`]*`$/.test(text) || /^`[^`]*` or `[^`]*`$/.test(text)) return text;
  const key = NOUNS[text];
  return key ? t(`common:located.found.${key}`) : null;
}

/** The reader's reason in the interface's language where we know its form;
 * otherwise the reader's own words. */
export function reasonText(reason: string, t: Translate): string {
  let m = /^expected (.+), found (.+)$/.exec(reason);
  if (m) {
    const expected = noun(m[1], t);
    const found = noun(m[2], t);
    if (expected !== null && found !== null) return t('common:located.expectedFound', { expected, found });
  }
  m = /^duplicate key (`.+`) in table (`.+`)$/.exec(reason);
  if (m) return t('common:located.duplicateKey', { key: m[1], table: m[2] });
  m = /^duplicate key (`.+`) in document root$/.exec(reason);
  if (m) return t('common:located.duplicateKeyRoot', { key: m[1] });
  m = /^invalid value (`.+`) \(a string needs quotes\)$/.exec(reason);
  if (m) return t('common:located.needsQuotes', { value: m[1] });
  return reason;
}

/** The headline: the native prefix (already in the user's language) once,
 * then the place. */
export function headline(e: LocatedError, t: Translate): string {
  const place = t('common:located.place', { line: e.line, column: e.column });
  return e.before ? `${e.before} · ${place}` : place;
}

// What the tabs after an `.ino` tab can see of it: its text less the
// contents of its top-level function bodies (their preprocessor lines
// kept, which go on defining for the rest of the unit). A later tab reads
// the tab's declarations, types, globals and macros, never a function's
// statements; an edit inside a body that leaves this unchanged needs no
// later tab read again. A body whose head says `constexpr`, `template` or
// `auto` stays whole: a later tab may evaluate or instantiate it. Braces
// and heads are found on the tab's tokens, as the compiler reads them
// (comments, literals, raw strings and line splices understood).
import { lexC, type Token } from '../../project/sourceHead';

const QUALIFIERS = new Set(['const', 'volatile', 'override', 'final', 'noexcept']);
const KEPT_WHOLE = new Set(['constexpr', 'template', 'auto']);
// A line that ends in a backslash (blanks allowed after it) goes on on the next.
const SPLICED_END = /\\[ \t\f\v]*\r?$/;

/** Whether the `{` at `at` opens a function body that later tabs need not see:
 * `)` and at most qualifier words before it, and a head since the last
 * `;`, `{` or `}` without a word that keeps the body whole. */
function strippedBody(code: readonly Token[], at: number): boolean {
  let k = at - 1;
  while (k >= 0 && code[k].kind === 'identifier' && QUALIFIERS.has(code[k].text)) k -= 1;
  if (k < 0 || code[k].text !== ')') return false;
  for (; k >= 0 && !';{}'.includes(code[k].text); k -= 1) {
    if (code[k].kind === 'identifier' && KEPT_WHOLE.has(code[k].text)) return false;
  }
  return true;
}

/** The end (its line feed, not taken) of the physical line `from` stands on,
 * continued over lines that end in a backslash. */
function lineEnd(text: string, from: number): number {
  let end = text.indexOf('\n', from);
  while (end >= 0 && SPLICED_END.test(text.slice(text.lastIndexOf('\n', end - 1) + 1, end))) end = text.indexOf('\n', end + 1);
  return end < 0 ? text.length : end;
}

/** The tab's text as the tabs after it see it (see above). */
export function visibleSurface(text: string): string {
  const tokens: Token[] = [];
  lexC(text, { token: (tok) => { tokens.push(tok); } });
  // Braces and heads are read on the code's tokens; directives are told apart.
  const code = tokens.filter((tok) => !tok.directive);
  const directiveLines = tokens.filter((tok) => tok.directive && tok.lineStart);
  let out = '';
  let copyFrom = 0;
  let depth = 0;
  let nextDirective = 0;
  for (let k = 0; k < code.length; k += 1) {
    const tok = code[k];
    if (tok.text === '{' && depth === 0 && strippedBody(code, k)) {
      // A body: only its preprocessor lines stay.
      out += text.slice(copyFrom, tok.offset + 1);
      let inner = 1;
      let j = k + 1;
      for (; j < code.length; j += 1) {
        if (code[j].text === '{') inner += 1;
        else if (code[j].text === '}' && --inner === 0) break;
      }
      const end = j < code.length ? code[j].offset : text.length;
      while (nextDirective < directiveLines.length && directiveLines[nextDirective].offset < tok.offset) nextDirective += 1;
      for (; nextDirective < directiveLines.length && directiveLines[nextDirective].offset < end; nextDirective += 1) {
        const at = directiveLines[nextDirective].offset;
        out += `${text.slice(at, lineEnd(text, at))}\n`;
      }
      out += '}';
      copyFrom = j < code.length ? end + 1 : text.length;
      k = j;
      continue;
    }
    if (tok.text === '{') depth += 1;
    else if (tok.text === '}' && depth > 0) depth -= 1;
  }
  return out + text.slice(copyFrom);
}

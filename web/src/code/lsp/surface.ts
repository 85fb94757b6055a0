// What the tabs after an `.ino` tab can see of it: its text less the
// contents of its top-level function bodies (their preprocessor lines
// kept, which go on defining for the rest of the unit). A later tab reads
// the tab's declarations, types, globals and macros, never a function's
// statements; an edit inside a body that leaves this unchanged needs no
// later tab read again. A body whose head says `constexpr`, `template` or
// `auto` stays whole: a later tab may evaluate or instantiate it.

const BLANK = /[ \t\r\n\f\v]/;

/** The end of the literal or comment at `i` (the index after it), or -1 when none starts there. */
function lexemeEnd(text: string, i: number): number {
  const c = text[i];
  if (c === '/' && text[i + 1] === '*') {
    const close = text.indexOf('*/', i + 2);
    return close < 0 ? text.length : close + 2;
  }
  if (c === '/' && text[i + 1] === '/') {
    let k = i + 2;
    while (k < text.length && text[k] !== '\n') k += text[k] === '\\' ? 2 : 1;
    return Math.min(k, text.length);
  }
  if (c === '"' || c === "'") {
    let k = i + 1;
    while (k < text.length && text[k] !== c && text[k] !== '\n') k += text[k] === '\\' ? 2 : 1;
    return Math.min(k + 1, text.length);
  }
  return -1;
}

/** The head of the statement that ends at `end` (exclusive), from the last `;`, `}` or `{` before it. */
function headBefore(text: string, end: number): string {
  let k = end;
  while (k > 0 && !';{}'.includes(text[k - 1])) k -= 1;
  return text.slice(k, end);
}

/** Whether the text before `at` (past blanks) ends a function head: `)` then at most qualifier words. */
function endsFunctionHead(text: string, at: number): boolean {
  let k = at;
  for (;;) {
    while (k > 0 && BLANK.test(text[k - 1])) k -= 1;
    if (k > 0 && text[k - 1] === ')') return true;
    const word = /[A-Za-z_][A-Za-z0-9_]*$/.exec(text.slice(Math.max(0, k - 32), k));
    if (!word || !['const', 'volatile', 'override', 'final', 'noexcept'].includes(word[0])) return false;
    k -= word[0].length;
  }
}

/** The tab's text as the tabs after it see it (see above). */
export function visibleSurface(text: string): string {
  let out = '';
  let i = 0;
  let copyFrom = 0;
  // Blanks out comments first, so that heads and braces are read as the compiler reads them.
  const code = text.split('');
  for (let k = 0; k < text.length;) {
    const end = lexemeEnd(text, k);
    if (end < 0) {
      k += 1;
      continue;
    }
    for (let j = k; j < end; j++) {
      // A comment is blanks; a literal keeps its quotes, its braces and parentheses blanked.
      const inside = text[k] === '/' || (j > k && j < end - 1);
      if (inside && code[j] !== '\n' && (text[k] === '/' || '{}()#'.includes(code[j]))) code[j] = ' ';
    }
    k = end;
  }
  const plain = code.join('');
  let depth = 0;
  while (i < plain.length) {
    const c = plain[i];
    if (c === '{' && depth === 0 && endsFunctionHead(plain, i) && !/\b(?:constexpr|template|auto)\b/.test(headBefore(plain, i))) {
      // A body: only its preprocessor lines stay.
      out += text.slice(copyFrom, i + 1);
      let k = i + 1;
      let inner = 1;
      let lineStart = true;
      while (k < plain.length && inner > 0) {
        const d = plain[k];
        if (d === '\n') lineStart = true;
        else if (lineStart && d === '#') {
          let e = k;
          while (e < plain.length && plain[e] !== '\n') e += plain[e] === '\\' ? 2 : 1;
          out += `${text.slice(k, Math.min(e, plain.length))}\n`;
          k = e;
          continue;
        } else if (!BLANK.test(d)) lineStart = false;
        if (d === '{') inner += 1;
        if (d === '}') inner -= 1;
        k += 1;
      }
      out += '}';
      i = k;
      copyFrom = k;
      continue;
    }
    if (c === '{') depth += 1;
    if (c === '}' && depth > 0) depth -= 1;
    i += 1;
  }
  return out + text.slice(copyFrom);
}

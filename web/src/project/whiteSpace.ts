// Trimming by the Unicode White_Space property, as the native side trims.
// JavaScript's own trim() also drops U+FEFF (a byte-order mark, which is no
// white space) and keeps U+0085 (which is); a text judged blank here is
// judged blank by the compiler too.

const WS = '\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000';
const LEADING = new RegExp(`^[${WS}]+`);
const TRAILING = new RegExp(`[${WS}]+$`);

/** Whether the character is one of the 25 White_Space code points. */
export function isWhiteSpace(ch: string): boolean {
  return ch.length === 1 && WS.includes(ch);
}

export function trimWhiteSpace(text: string): string {
  return text.replace(LEADING, '').replace(TRAILING, '');
}

/** Empty after trimming White_Space. */
export function isBlankText(text: string): boolean {
  return trimWhiteSpace(text) === '';
}

/** The byte-order mark some editors put in front of a text. */
export const BOM = '\ufeff';

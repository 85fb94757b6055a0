// The printed form of code tabs: one section per file, one numbered row per
// line, each line coloured by its tokens.
import { tokenizeCpp, type LineToken } from './tokens';

export interface CodeFile {
  fileName: string;
  code: string;
  languageId: string;
}

const COLOURS: Record<string, string> = {
  '': '#000000',
  keyword: '#0000ff',
  'keyword.flow': '#af00db',
  comment: '#008000',
  string: '#a31515',
  number: '#098658',
  'number.hex': '#3030c0',
  type: '#008080',
  identifier: '#000000',
  delimiter: '#000000',
  annotation: '#808080',
};

/** The colour of a token type: the type itself, else the type without its
 * last dot-separated part, repeatedly; black when nothing matches. */
export function tokenColour(type: string): string {
  for (let t = type; ; t = t.slice(0, t.lastIndexOf('.'))) {
    if (Object.prototype.hasOwnProperty.call(COLOURS, t)) return COLOURS[t];
    if (!t.includes('.')) return '#000000';
  }
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

const span = (text: string, colour: string) => `<span style="color:${colour}">${escapeHtml(text)}</span>`;

/** One line as coloured spans. */
export function colourLine(line: string, tokens: readonly LineToken[]): string {
  if (tokens.length === 0) return span(line, tokenColour(''));
  let out = tokens[0].offset > 0 ? span(line.slice(0, tokens[0].offset), '#000000') : '';
  for (let i = 0; i < tokens.length; i++) {
    const end = i + 1 < tokens.length ? tokens[i + 1].offset : line.length;
    const slice = line.slice(tokens[i].offset, end);
    if (slice) out += span(slice, tokenColour(tokens[i].type));
  }
  return out;
}

export function splitLines(code: string): string[] {
  return code.replace(/\r\n?/g, '\n').split('\n');
}

/** The header of a printed section: the file or ladder name. */
export const printHeader = (name: string) => `<div class="print-header"><span class="print-header__file">${escapeHtml(name)}</span></div>`;

/** The print HTML of a list of files; no files give one empty section. */
export function codePrintHtml(files: readonly CodeFile[]): string {
  const list = files.length > 0 ? files : [{ fileName: '', code: '', languageId: 'cpp' }];
  return list.map((file, i) => {
    const lines = splitLines(file.code);
    const tokens = tokenizeCpp(lines);
    const rows = lines.map((line, n) => {
      const body = line === '' ? '\u200b' : colourLine(line, tokens[n]);
      return `<div class="print-row" data-line="${n + 1}"><span class="print-code">${body}</span></div>`;
    }).join('');
    return `<section class="${i === 0 ? 'print-section' : 'print-section print-section--break'}">${printHeader(file.fileName)}<div class="print-body">${rows}</div></section>`;
  }).join('');
}

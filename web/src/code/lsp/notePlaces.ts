// The places that a diagnostic's notes name, as the user sees them. The
// language server writes a diagnostic's related notes into its message,
// each with the place in the shadow sketch's files: "motor.ino:4:10: note:
// to match this '('" for the document's own file, the file's whole path
// (and the note on a line of its own) for another. The code tabs are those
// files: such a place becomes the tab's name and the line as the tab's
// gutter numbers it ("motor:1:10: note: …"), and a place among the lines
// the tab hides keeps only the tab's name.
import { lineNumberLabel } from '../../project/rules';

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The path of a file URI ("file:///data/x" gives "/data/x"). */
export function uriPath(uri: string): string {
  const path = uri.replace(/^file:\/\//, '');
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

/**
 * `message` with every note's place in one of the tabs' files named by the
 * tab: `files` maps a file's name in the shadow folder (`motor.ino`) to its
 * tab's name, `folder` is that folder's path, and `hidden` tells how many
 * lines a tab hides above its text.
 */
export function notesInTabs(message: string, files: ReadonlyMap<string, string>, folder: string,
  hidden: (tab: string) => number): string {
  if (files.size === 0 || !message.includes(':')) return message;
  const names = [...files.keys()].sort((a, b) => b.length - a.length).map(escapeRegExp).join('|');
  const root = escapeRegExp(folder.replace(/\/+$/, ''));
  const place = new RegExp(`(^|\\n)(?:${root}/)?(${names}):(\\d+):(\\d+):(?: |\\n)(?=(?:note|error|warning|remark):)`, 'g');
  return message.replace(place, (_all, start: string, file: string, line: string, column: string) => {
    const tab = files.get(file)!;
    const shown = lineNumberLabel(Number(line), hidden(tab));
    return shown === '' ? `${start}${tab}: ` : `${start}${tab}:${shown}:${column}: `;
  });
}

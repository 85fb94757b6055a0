// What a code tab may be named: the table the native side reads too
// (velkac/config/code_tab_names.json), so that the dialog, the build and
// the language server take and refuse the same names.
import table from '../../../velkac/config/code_tab_names.json';

export type CodeTabNameFault = 'empty' | 'path' | 'control' | 'file';

export interface CodeTabNameVerdict {
  fault: CodeTabNameFault;
  /** The character that fails a 'file' verdict, as written. */
  character?: string;
}

interface Table {
  path_characters: string[];
  path_substrings: string[];
  path_prefixes: string[];
  control_ranges: [number, number][];
  file_characters: string[];
}

const RULE = table as unknown as Table;

/** The first fault of the name, the checks in the table's order (empty,
 * path, control, file characters); null when the name can be taken. */
export function codeTabNameFault(name: string): CodeTabNameVerdict | null {
  if (name === '') return { fault: 'empty' };
  if (RULE.path_characters.some((c) => name.includes(c))) return { fault: 'path' };
  if (RULE.path_substrings.some((s) => name.includes(s))) return { fault: 'path' };
  if (RULE.path_prefixes.some((p) => name.startsWith(p))) return { fault: 'path' };
  for (const ch of name) {
    const cp = ch.codePointAt(0)!;
    if (RULE.control_ranges.some(([low, high]) => cp >= low && cp <= high)) return { fault: 'control' };
  }
  let first = -1;
  let character = '';
  for (const c of RULE.file_characters) {
    const at = name.indexOf(c);
    if (at >= 0 && (first < 0 || at < first)) {
      first = at;
      character = c;
    }
  }
  return first >= 0 ? { fault: 'file', character } : null;
}

// What clang refuses and the build accepts. The build compiles the tabs
// with gcc and the board platform's -fpermissive at the Arduino tool's
// warning level "none" (-w): a conversion that gcc calls invalid only
// (const dropped, void* to a typed pointer, an integer to a pointer or an
// enum, a pointer to an integer), a jump past an initialisation and a
// pointer compared with an integer are warnings there, and not shown. clang
// has no switch for these; its other defaults that gcc only warns of are
// switched off by the shadow sketch's flags (app/lsp, build_verdict_flags).
import type { Diagnostic } from './client';

const FLOATING = new Set(['float', 'double', 'long double']);

type Kind = 'pointer' | 'floating' | 'scalar';

/** A type as clang quotes it, `'T'` or `'T' (aka 'U')`: its groups give T and U. */
const TYPE = "'([^']*)'(?: \\(aka '([^']*)'\\))?";

/** The type that a match of TYPE at group `g` names: its `aka` form when it has one. */
function typeAt(m: RegExpExecArray, g: number): string {
  return (m[g + 1] ?? m[g]).trim();
}

/** A pointer's or an array's element type without const and volatile; null for other types. */
function pointee(type: string): string | null {
  const array = /^(.*?)\s*\[\d*\]$/.exec(type);
  const inner = array ? array[1] : /^(.*?)\s*\*\s*(?:const|volatile|\s)*$/.exec(type)?.[1];
  if (inner === undefined) return null;
  return inner.replace(/\b(?:const|volatile)\b/g, ' ').replace(/\s+/g, ' ').trim();
}

function kind(type: string): Kind {
  if (pointee(type) !== null) return 'pointer';
  return FLOATING.has(type.replace(/\b(?:const|volatile)\b/g, '').trim()) ? 'floating' : 'scalar';
}

/** Whether gcc -fpermissive converts a value of type `from` to type `to`
 * (neither a class nor a reference: clang tells of those otherwise) with a
 * warning only. */
export function permissiveConversion(from: string, to: string): boolean {
  if (to.endsWith('&')) return false;
  const a = kind(from);
  const b = kind(to);
  if (a === 'floating' || b === 'floating') return false;
  if (a === 'pointer' && b === 'pointer') {
    const source = pointee(from)!;
    const target = pointee(to)!;
    return source === target || source === 'void';
  }
  return true;
}

/** The notes clangd writes after a diagnostic's first paragraph. */
function notes(message: string): string[] {
  return message.split('\n\n').slice(1).map((n) => n.replace(/^[^\n]*?:\d+:\d+:\s*note:\s*/, ''));
}

const LOSES_QUALIFIER = new RegExp(`^\\d+\\w* argument \\(${TYPE}\\) would lose (?:const|volatile|const and volatile) qualifiers?$`);
const NO_KNOWN_CONVERSION = new RegExp(`^no known conversion from ${TYPE} to ${TYPE} for \\d+\\w* argument$`);
const INIT_FAILED = new RegExp(`of type ${TYPE} with an? (?:lvalue|rvalue|xvalue) of type ${TYPE}$`);
/** clang's words for a conversion between incompatible types, each with the groups of the target and the source type. */
const INCOMPATIBLE: Array<[RegExp, number, number]> = [
  [new RegExp(`^Assigning to ${TYPE} from incompatible type ${TYPE}$`), 1, 3],
  [new RegExp(`^Passing ${TYPE} to parameter of incompatible type ${TYPE}$`), 3, 1],
  [new RegExp(`^Returning ${TYPE} from a function with incompatible result type ${TYPE}$`), 3, 1],
  [new RegExp(`^Initializing ${TYPE} with an expression of incompatible type ${TYPE}$`), 1, 3],
  [new RegExp(`^Converting ${TYPE} to incompatible type ${TYPE}$`), 3, 1],
];

/** A call with no viable candidate that gcc -fpermissive makes: one
 * candidate (the implicit copy, move and default constructors aside) whose
 * argument loses a qualifier or converts permissively. */
function permissiveCall(message: string): boolean {
  // clangd lists a note that carries a fix as a fix of the diagnostic, not
  // among its notes: a candidate may be missing from those.
  if (message.split('\n\n')[0].endsWith('(fix available)')) return false;
  const candidates = notes(message).filter((n) => /^candidate /.test(n) && !/\(the implicit (?:copy|move|default) constructor\)/.test(n));
  if (candidates.length !== 1) return false;
  const reason = candidates[0].replace(/^candidate [^:]*not viable:\s*/, '');
  if (LOSES_QUALIFIER.test(reason)) return true;
  const known = NO_KNOWN_CONVERSION.exec(reason);
  return known !== null && permissiveConversion(typeAt(known, 1), typeAt(known, 3));
}

function codeOf(d: Diagnostic): string {
  if (d.code === undefined || d.code === null) return '';
  return String(typeof d.code === 'object' ? d.code.value : d.code);
}

/** Whether the build accepts what this error of clang's refuses. */
export function buildAccepts(d: Diagnostic): boolean {
  if ((d.severity ?? 1) !== 1) return false;
  const first = d.message.split('\n\n')[0].replace(/ \(fix available\)$/, '');
  switch (codeOf(d)) {
    case 'switch_into_protected_scope':
    case 'goto_into_protected_scope':
    case 'typecheck_comparison_of_pointer_integer':
    case 'typecheck_convert_discards_qualifiers':
    case 'typecheck_convert_int_pointer':
    case 'typecheck_convert_pointer_int':
      return true;
    case 'init_conversion_failed': {
      const m = INIT_FAILED.exec(first);
      return m !== null && permissiveConversion(typeAt(m, 3), typeAt(m, 1));
    }
    case 'typecheck_convert_incompatible':
      return INCOMPATIBLE.some(([words, to, from]) => {
        const m = words.exec(first);
        return m !== null && permissiveConversion(typeAt(m, from), typeAt(m, to));
      });
    case 'ovl_no_viable_function_in_call':
    case 'ovl_no_viable_member_function_in_call':
    case 'ovl_no_viable_function_in_init':
      return permissiveCall(d.message);
    default:
      return false;
  }
}

/** The diagnostics less the errors the build accepts and the notes that
 * clangd lists of them on their own. */
export function withBuildVerdicts(list: Diagnostic[]): Diagnostic[] {
  const accepted = list.filter(buildAccepts);
  if (accepted.length === 0) return list;
  const noteOf = (d: Diagnostic) => {
    if ((d.severity ?? 1) === 1) return false;
    const tail = d.message.split('\n\n').slice(1).join('\n\n');
    return accepted.some((a) => {
      const first = a.message.split('\n\n')[0].replace(/ \(fix available\)$/, '');
      const lowered = first.charAt(0).toLowerCase() + first.slice(1);
      return tail.endsWith(`:${a.range.start.line + 1}:${a.range.start.character + 1}: error: ${lowered}`);
    });
  };
  return list.filter((d) => !accepted.includes(d) && !noteOf(d));
}

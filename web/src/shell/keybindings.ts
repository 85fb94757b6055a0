// Key chords, the default binding table and the user's overrides of it.
// The table order decides which binding wins when two share a chord.
import { t } from '../i18n/catalogue';

export interface Chord {
  /** The keyboard event's key name in lower case: "s", "f2", "arrowup", "\\". */
  key: string;
  /** Ctrl or the Meta key. */
  mod: boolean;
  shift: boolean;
  alt: boolean;
}

export interface Binding {
  chord: Chord;
  command: string;
  /** May fire while the focus is in a text field or the code editor. */
  allowInTextInput: boolean;
  /** Does not fire while the focus is inside the ladder grid. */
  cutInLadderGrid: boolean;
  /** Fires only while the focus is inside the ladder grid. */
  requireLadderGrid: boolean;
  /** A key that acts on the ladder's cells (the cursor moves, Delete): it
   * fires in the ladder grid, or while no element holds the focus (where
   * the grid takes the keys the page gets), never on a focused control
   * elsewhere, whose own key it is. */
  ladderFocus: boolean;
}

export type Overrides = Record<string, Chord | null>;

/** Written as "C-S-A-key" parts: "C-S-s" is Ctrl+Shift+S. */
function row(spec: string, command: string, flags = ''): Binding {
  const parts = spec.split('-');
  const key = parts.pop() || '-';
  return {
    chord: { key, mod: parts.includes('C'), shift: parts.includes('S'), alt: parts.includes('A') },
    command,
    allowInTextInput: flags.includes('T'),
    cutInLadderGrid: flags.includes('C'),
    requireLadderGrid: flags.includes('G'),
    ladderFocus: flags.includes('L'),
  };
}

export const DEFAULT_BINDINGS: readonly Binding[] = [
  row('C-o', 'file.open', 'T'),
  row('C-s', 'file.save', 'T'),
  row('C-S-s', 'file.saveAs', 'T'),
  row('C-n', 'file.new', 'T'),
  row('C-p', 'file.printCode', 'T'),
  row('C-S-m', 'file.memorySettings', 'T'),
  row('C-S-d', 'file.ladderDesign', 'T'),
  row('C-S-p', 'file.pinMap', 'T'),
  row('C-S-l', 'file.memoryMap', 'T'),
  row('C-S-e', 'file.eepromRetain', 'T'),
  row('C-b', 'view.toggleSidebar', 'T'),
  row('C-j', 'view.togglePanel', 'T'),
  row('C-m', 'view.toggleMonitoring', 'T'),
  row('C-enter', 'view.toggleSymbols'),
  row('C-r', 'build.run', 'T'),
  row('C-u', 'build.upload', 'T'),
  row('arrowup', 'editor.moveUp', 'L'),
  row('arrowdown', 'editor.moveDown', 'L'),
  row('arrowleft', 'editor.moveLeft', 'L'),
  row('arrowright', 'editor.moveRight', 'L'),
  row('S-arrowup', 'editor.extendSelectionUp', 'G'),
  row('S-arrowdown', 'editor.extendSelectionDown', 'G'),
  row('S-arrowleft', 'editor.extendSelectionLeft', 'G'),
  row('S-arrowright', 'editor.extendSelectionRight', 'G'),
  row('delete', 'editor.deleteCell', 'L'),
  row('C-arrowup', 'editor.reorderUp', 'C'),
  row('C-arrowdown', 'editor.reorderDown', 'C'),
  row('f2', 'editor.setCellTypeContactA', 'G'),
  row('f3', 'editor.setCellTypeContactB', 'G'),
  row('f5', 'editor.setCellTypeLineH', 'G'),
  row('f6', 'editor.setCellTypeLineV', 'G'),
  row('f7', 'editor.setCellTypeSetCoil', 'G'),
  row('f8', 'editor.setCellTypeResetCoil', 'G'),
  row('f9', 'editor.setCellTypeOutCoil', 'G'),
  row('f10', 'editor.setCellTypeReverse', 'G'),
  row('f11', 'editor.setCellTypeRisingEdge', 'G'),
  row('f12', 'editor.setCellTypeFallingEdge', 'G'),
  row('\\', 'editor.setCellTypeFunc', 'G'),
  row('C-c', 'editor.copyCells', 'G'),
  row('C-x', 'editor.cutCells', 'G'),
  row('C-v', 'editor.pasteCells', 'G'),
  row('C-z', 'editor.undoLadder', 'G'),
  row('C-y', 'editor.redoLadder', 'G'),
  row('insert', 'editor.insertCell', 'G'),
  row('C-delete', 'editor.deleteCellShift', 'G'),
  row('A-insert', 'editor.insertRow', 'G'),
  row('A-delete', 'editor.deleteRow', 'G'),
  row('C-f', 'editor.findInLadder', 'G'),
  row('C-S-w', 'editor.forceMemory', 'G'),
  row('A-enter', 'editor.forceMemory', 'G'),
  row('C-1', 'editor.writeBitOn', 'G'),
  row('C-0', 'editor.writeBitOff', 'G'),
];

/** Every command id of the interface: those of the table and the two that have no key. */
export const COMMAND_IDS: readonly string[] = [
  ...new Set([...DEFAULT_BINDINGS.map((b) => b.command), 'file.changeBoard', 'run.writeValueToArduino']),
];

/** The commands the shortcuts tab lets the user rebind, in table order. */
export const CUSTOMISABLE_COMMANDS: readonly string[] = [
  'view.toggleMonitoring', 'view.toggleSymbols', 'editor.setCellTypeContactA', 'editor.setCellTypeContactB',
  'editor.setCellTypeLineH', 'editor.setCellTypeLineV', 'editor.setCellTypeSetCoil', 'editor.setCellTypeResetCoil',
  'editor.setCellTypeOutCoil', 'editor.setCellTypeReverse', 'editor.setCellTypeRisingEdge',
  'editor.setCellTypeFallingEdge', 'editor.setCellTypeFunc', 'editor.insertCell', 'editor.deleteCellShift',
  'editor.insertRow', 'editor.deleteRow',
];

const TABLE_COMMANDS = new Set(DEFAULT_BINDINGS.map((b) => b.command));

export function isChord(value: unknown): value is Chord {
  if (!value || typeof value !== 'object') return false;
  const c = value as Record<string, unknown>;
  return typeof c.key === 'string' && c.key !== '' && typeof c.mod === 'boolean'
    && typeof c.shift === 'boolean' && typeof c.alt === 'boolean';
}

/** The overrides from their stored JSON text: anything unreadable gives
 * none, and entries for unknown commands or with a malformed chord are
 * dropped one by one. */
export function parseOverrides(text: string | null): Overrides {
  if (text === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return {};
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const out: Overrides = {};
  for (const [command, chord] of Object.entries(value as Record<string, unknown>)) {
    if (!TABLE_COMMANDS.has(command)) continue;
    if (chord === null) out[command] = null;
    else if (isChord(chord)) out[command] = { key: chord.key, mod: chord.mod, shift: chord.shift, alt: chord.alt };
  }
  return out;
}

/** The default table with each overridden command's chord replaced; order and flags stay. */
export function effectiveBindings(overrides: Overrides): Binding[] {
  return DEFAULT_BINDINGS.map((b) => {
    const chord = overrides[b.command];
    return chord ? { ...b, chord } : b;
  });
}

export function sameChord(a: Chord, b: Chord): boolean {
  return a.key === b.key && a.mod === b.mod && a.shift === b.shift && a.alt === b.alt;
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function chordOfKey(e: KeyLike): Chord {
  return { key: e.key.toLowerCase(), mod: e.ctrlKey || e.metaKey, shift: e.shiftKey, alt: e.altKey };
}

/** The first binding in table order whose chord the event presses. */
export function matchBinding(e: KeyLike, bindings: readonly Binding[]): Binding | undefined {
  const pressed = chordOfKey(e);
  return bindings.find((b) => sameChord(b.chord, pressed));
}

/** Where the focus is when a key is pressed. */
export interface KeyContext {
  /** A text field, text area, selection list, editable element or the code editor. */
  inTextInput: boolean;
  inLadderGrid: boolean;
  /** No element holds the focus (the page itself has it). */
  noFocus: boolean;
  modalOpen: boolean;
}

/** Whether a matched binding may fire in the given context. */
export function mayFire(b: Binding, where: KeyContext): boolean {
  if (b.command.startsWith('editor.') && where.modalOpen) return false;
  if (where.inTextInput && !b.allowInTextInput) return false;
  if (b.cutInLadderGrid && where.inLadderGrid) return false;
  if (b.requireLadderGrid && !where.inLadderGrid) return false;
  if (b.ladderFocus && !where.inLadderGrid && !where.noFocus) return false;
  return true;
}

export function chordId(c: Chord): string {
  return `${c.mod ? 'C-' : ''}${c.shift ? 'S-' : ''}${c.alt ? 'A-' : ''}${c.key}`;
}

const ARROWS: Record<string, string> = { arrowup: '↑', arrowdown: '↓', arrowleft: '←', arrowright: '→' };

function keyName(key: string): string {
  if (/^f([1-9]|1[0-2])$/.test(key)) return key.toUpperCase();
  if (ARROWS[key]) return ARROWS[key];
  if ([...key].length === 1) return key.toUpperCase();
  return key.charAt(0).toUpperCase() + key.slice(1);
}

export function formatChord(c: Chord): string {
  const parts: string[] = [];
  if (c.mod) parts.push('Ctrl');
  if (c.shift) parts.push('Shift');
  if (c.alt) parts.push('Alt');
  parts.push(keyName(c.key));
  return parts.join('+');
}

// Commands named by their menu item or dialog rather than by a text of
// their own in the shortcut list.
const LABEL_ELSEWHERE: Record<string, string> = {
  'file.changeBoard': 'menu:file.changeBoard',
  'run.writeValueToArduino': 'menu:run.writeValueToArduino',
  'editor.forceMemory': 'dialogs:memoryForce.title',
};

export function commandLabelKey(command: string): string {
  return LABEL_ELSEWHERE[command] ?? `settings:keybindings.commands.${command}`;
}

export function commandLabel(command: string): string {
  return t(commandLabelKey(command));
}

/** Command id to its shown chord; of two bindings the later one shows. */
export function shortcutLabels(overrides: Overrides): Record<string, string> {
  const out: Record<string, string> = {};
  for (const b of effectiveBindings(overrides)) out[b.command] = formatChord(b.chord);
  return out;
}

/** Chord id to the commands bound to it, for chords with two or more bindings. */
export function findChordConflicts(bindings: readonly Binding[]): Map<string, string[]> {
  const groups = new Map<string, string[]>();
  for (const b of bindings) {
    const id = chordId(b.chord);
    groups.set(id, [...(groups.get(id) ?? []), b.command]);
  }
  for (const [id, commands] of groups) if (commands.length < 2) groups.delete(id);
  return groups;
}

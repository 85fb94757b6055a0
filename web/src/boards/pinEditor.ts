// The pin editor's rows and rules: validation of the rows in order, the
// module conflicts that still stand, and the patches that a save hands to
// the override rules. Board rows come first, module rows after them.
import type { BoardPin } from './boardData';
import { applyPinPatches, type PinOverride, type PinPatch } from './rules';

export interface PinRow {
  openedLdindex: string;
  ldindex: string;
  name: string;
  arduino_pin: string;
  stable_key: string;
  direction: string;
  kind: string;
  description: string;
  /** The pin whose description shows in the interface language until the user types one. */
  descriptionSource: BoardPin | null;
  usepin: boolean;
  module: boolean;
}

export interface ModuleViolationReport {
  message: string;
  ldindex: string | null;
  pin: string | null;
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

export function rowsOf(boardPins: BoardPin[], modulePins: BoardPin[]): PinRow[] {
  const row = (p: BoardPin, module: boolean): PinRow => ({
    openedLdindex: p.ldindex, ldindex: p.ldindex, name: p.name, arduino_pin: p.arduino_pin, stable_key: p.stable_key,
    direction: p.direction, kind: p.kind, description: p.description ?? '', descriptionSource: p, usepin: p.usepin, module,
  });
  return [...boardPins.map((p) => row(p, false)), ...modulePins.map((p) => row(p, true))];
}

export function readViolations(answer: unknown): { pins: unknown[]; violations: ModuleViolationReport[] } {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const list = Array.isArray(a.violations) ? a.violations : [];
  const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);
  return {
    pins: Array.isArray(a.pins) ? a.pins : [],
    violations: list.filter((v) => v && typeof v === 'object').map((v) => {
      const r = v as Record<string, unknown>;
      return { message: typeof r.message === 'string' ? r.message : '', ldindex: text(r.ldindex), pin: text(r.pin) };
    }),
  };
}

export interface RowFailure {
  row: number;
  message: string;
}

const PIN_FORMAT = /^(\d+|A\d+)$/;
const LD_FORMAT = /^[PMDCTR]\d+$/;

/** The first broken rule, checking the rows in order. */
export function validateRows(rows: PinRow[], t: Translate): RowFailure | null {
  const addresses = new Set<string>();
  const pins = new Set<string>();
  for (let i = 0; i < rows.length; i += 1) {
    const r = rows[i];
    const ld = r.ldindex.trim();
    const shown = ld === '' ? t('dialogs:boardValidate.ldindexUnset') : ld;
    const exempt = !r.usepin && ld === '';
    const fail = (key: string, values: Record<string, unknown>): RowFailure => ({ row: i, message: t(`dialogs:boardValidate.${key}`, values) });
    if (!exempt && ld !== '' && addresses.has(ld)) return fail('duplicateLdindex', { ldindex: ld });
    if (!r.module && !PIN_FORMAT.test(r.arduino_pin)) return fail('invalidArduinoPin', { ldindex: shown });
    if (pins.has(r.arduino_pin)) return fail('duplicateArduinoPin', { arduinoPin: r.arduino_pin, ldindex: shown });
    if (ld !== '') addresses.add(ld);
    pins.add(r.arduino_pin);
    if (exempt) continue;
    if (!LD_FORMAT.test(ld)) return fail('invalidLdindexFormat', { ldindex: shown });
    if (ld[0] === 'T') return fail('tPrefixNotPin', { ldindex: ld });
    const bit = r.kind === 'DIGITAL';
    if (bit ? !'PM'.includes(ld[0]) : !'DCR'.includes(ld[0])) {
      return fail('invalidPrefixForKind', {
        ldindex: ld, kind: r.kind, allowedLabel: t(bit ? 'dialogs:boardValidate.allowedBit' : 'dialogs:boardValidate.allowedWord'),
      });
    }
  }
  return null;
}

/** The module violations the rows have not settled: those without an
 * address, and those whose address two or more rows still use. */
export function standingViolations(violations: ModuleViolationReport[], rows: PinRow[]): ModuleViolationReport[] {
  return violations.filter((v) => v.ldindex === null || rows.filter((r) => r.ldindex.trim() === v.ldindex).length >= 2);
}

export function highlighted(row: PinRow, standing: ModuleViolationReport[]): boolean {
  return standing.some((v) => (v.pin !== null && v.pin === row.arduino_pin) || (v.ldindex !== null && v.ldindex === row.ldindex.trim()));
}

/** A patch for a row that differs from its pin; `full` carries every field
 * (a row reset to its factory values, so that the override rules can drop
 * what equals the factory pin). */
export function rowPatch(row: PinRow, pin: BoardPin | undefined, full = false): PinPatch | null {
  if (!pin) return null;
  const ld = row.ldindex.trim();
  const differs = {
    ldindex: ld !== pin.ldindex,
    name: row.name !== pin.name,
    usepin: row.usepin !== pin.usepin,
    description: row.description !== (pin.description ?? ''),
  };
  if (!full && !Object.values(differs).some(Boolean)) return null;
  const patch: PinPatch = { arduino_pin: row.arduino_pin, new_ldindex: ld };
  if (full || differs.name) patch.name = row.name;
  if (full || differs.usepin) patch.usepin = row.usepin;
  if (full || differs.description) patch.description = row.description;
  return patch;
}

/** The board and module patches of the rows against the pins they came from. */
export function patchesOf(
  rows: PinRow[], boardPins: BoardPin[], modulePins: BoardPin[], restored: ReadonlySet<string>,
): { board: PinPatch[]; module: PinPatch[] } {
  const board: PinPatch[] = [];
  const module: PinPatch[] = [];
  for (const row of rows) {
    const pins = row.module ? modulePins : boardPins;
    const patch = rowPatch(row, pins.find((p) => p.arduino_pin === row.arduino_pin), restored.has(row.stable_key));
    if (patch) (row.module ? module : board).push(patch);
  }
  return { board, module };
}

export function rowChanged(row: PinRow, pin: BoardPin | undefined): boolean {
  return row.ldindex.trim() !== row.openedLdindex || rowPatch(row, pin) !== null;
}

/** The rows after a factory reset: board rows take the default pins'
 * values, module rows those of the default module pins; the answer names
 * the rows now counted as restored. */
export function resetRows(rows: PinRow[], boardDefaults: BoardPin[], moduleDefaults: BoardPin[]): { rows: PinRow[]; restored: Set<string> } {
  const restored = new Set<string>();
  const next = rows.map((row) => {
    const defaults = row.module ? moduleDefaults : boardDefaults;
    const d = defaults.find((p) => p.stable_key === row.stable_key) ?? defaults.find((p) => p.arduino_pin === row.arduino_pin);
    if (!d) return row;
    restored.add(row.stable_key);
    return { ...row, ldindex: d.ldindex, name: d.name, description: d.description ?? '', descriptionSource: d, usepin: d.usepin };
  });
  return { rows: next, restored };
}

/** Module patches applied to the module overrides: against the module pins
 * the editor showed (so that typing a default value back replaces an older
 * override), with fields of reset rows dropped where they equal the
 * default module pins. */
export function saveModulePatches(
  moduleOverrides: PinOverride[], patches: PinPatch[], shown: BoardPin[], defaults: BoardPin[], restored: ReadonlySet<string>,
): PinOverride[] {
  return applyPinPatches(moduleOverrides, patches, shown, { keys: restored, factory: defaults });
}

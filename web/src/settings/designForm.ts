// The ladder design tab's texts: which are valid, whether the tab holds
// edits, and the global design that Save stores.
import type { LadderDesignColorSet, LadderDesignConfig } from '../project/types';
import { COLOR_KEYS, type ColorKey } from '../ladder/design';

export type Theme = 'dark' | 'light';
export type NumberField = 'cell_width' | 'cell_height' | 'cell_cols' | 'text_size' | 'line_width';

export interface NumberFieldDef {
  field: NumberField;
  labelKey: string;
  min: number;
  max: number;
  def: number;
  step: number;
}

export const NUMBER_FIELDS: readonly NumberFieldDef[] = [
  { field: 'cell_width', labelKey: 'cellWidth', min: 100, max: 240, def: 100, step: 1 },
  { field: 'cell_height', labelKey: 'cellHeight', min: 40, max: 120, def: 60, step: 1 },
  { field: 'cell_cols', labelKey: 'cellCols', min: 4, max: 32, def: 12, step: 1 },
  { field: 'text_size', labelKey: 'textSize', min: 9, max: 24, def: 13, step: 1 },
  { field: 'line_width', labelKey: 'lineWidth', min: 1, max: 4, def: 2, step: 0.5 },
];

export const COLOR_ROWS: readonly { key: ColorKey; labelKey: string; planned: boolean }[] = [
  { key: 'grid', labelKey: 'grid', planned: false },
  { key: 'cell_selected', labelKey: 'cellSelected', planned: false },
  { key: 'diagram', labelKey: 'diagram', planned: false },
  { key: 'text', labelKey: 'text', planned: false },
  { key: 'symbol', labelKey: 'symbol', planned: true },
  { key: 'monitor', labelKey: 'monitor', planned: true },
];

/** The stylesheet's colours of each theme, shown where no colour is given. */
export const BUILT_IN_COLORS: Record<Theme, Record<ColorKey, string>> = {
  dark: { grid: '#2a2a2a', cell_selected: '#094771', diagram: '#569cd6', text: '#d4d4d4', symbol: '#4ec9b0', monitor: '#cca700' },
  light: { grid: '#e7e7e7', cell_selected: '#add6ff', diagram: '#0070c1', text: '#000000', symbol: '#267f99', monitor: '#bf8803' },
};

export type ColorTexts = Record<ColorKey, string>;
export type NumberTexts = Record<NumberField, string>;

const HEX = /^#[0-9a-fA-F]{6}$/;

export function isValidColorText(text: string): boolean {
  return text === '' || HEX.test(text);
}

/** The number a text gives: null for an empty text, undefined when invalid. */
export function parseNumberText(def: NumberFieldDef, text: string): number | null | undefined {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const pattern = def.step === 1 ? /^\d+$/ : /^\d+(\.\d+)?$/;
  if (!pattern.test(trimmed)) return undefined;
  const value = Number(trimmed);
  if (!Number.isFinite(value) || value < def.min || value > def.max) return undefined;
  if (def.step !== 1 && !Number.isInteger(value / def.step)) return undefined;
  return value;
}

export function isValidNumberText(def: NumberFieldDef, text: string): boolean {
  return parseNumberText(def, text) !== undefined;
}

export function initialColorTexts(design: LadderDesignConfig, theme: Theme): ColorTexts {
  const set = design.colors?.[theme] ?? {};
  const out = {} as ColorTexts;
  for (const key of COLOR_KEYS) out[key] = typeof set[key] === 'string' ? (set[key] as string) : '';
  return out;
}

export function initialNumberTexts(design: LadderDesignConfig): NumberTexts {
  const out = {} as NumberTexts;
  for (const { field } of NUMBER_FIELDS) {
    const value = design[field];
    out[field] = typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
  }
  return out;
}

export function formDirty(colors: ColorTexts, numbers: NumberTexts, initColors: ColorTexts, initNumbers: NumberTexts): boolean {
  return COLOR_KEYS.some((k) => colors[k] !== initColors[k]) || NUMBER_FIELDS.some(({ field }) => numbers[field] !== initNumbers[field]);
}

export function formValid(colors: ColorTexts, numbers: NumberTexts): boolean {
  return COLOR_KEYS.every((k) => isValidColorText(colors[k])) && NUMBER_FIELDS.every((d) => isValidNumberText(d, numbers[d.field]));
}

/** The new global design: the current theme's valid colours, the other
 * theme's set as it was, and each valid number. */
export function buildDesign(colors: ColorTexts, numbers: NumberTexts, initial: LadderDesignConfig, theme: Theme): LadderDesignConfig {
  const out: LadderDesignConfig = {};
  for (const def of NUMBER_FIELDS) {
    const value = parseNumberText(def, numbers[def.field]);
    if (typeof value === 'number') out[def.field] = value;
  }
  const current: LadderDesignColorSet = {};
  for (const key of COLOR_KEYS) if (colors[key] !== '' && HEX.test(colors[key])) current[key] = colors[key];
  const other: Theme = theme === 'dark' ? 'light' : 'dark';
  const sets: { dark?: LadderDesignColorSet; light?: LadderDesignColorSet } = {};
  const otherSet = initial.colors?.[other];
  if (otherSet) sets[other] = otherSet;
  if (Object.keys(current).length > 0) sets[theme] = current;
  if (sets.dark || sets.light) out.colors = sets;
  return out;
}

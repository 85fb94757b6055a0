// The effective ladder design: the project's design over the global one,
// held to the interface's ranges.
import type { LadderDesignColorSet, LadderDesignConfig } from '../project/types';

type Design = LadderDesignConfig | null | undefined;
type NumberField = 'cell_width' | 'cell_height' | 'cell_cols' | 'text_size' | 'line_width';

export const COLOR_KEYS = ['grid', 'cell_selected', 'diagram', 'text', 'symbol', 'monitor'] as const;
export type ColorKey = (typeof COLOR_KEYS)[number];

/** CSS variables of each colour key; the diagram colour also paints the rails. */
export const COLOR_VARIABLES: Record<ColorKey, string[]> = {
  grid: ['--color-ladder-grid'],
  cell_selected: ['--color-ladder-cell-selected'],
  diagram: ['--color-ladder-diagram', '--color-ladder-rail'],
  text: ['--color-ladder-text'],
  symbol: ['--color-ladder-symbol'],
  monitor: ['--color-ladder-monitor'],
};

function candidate(g: Design, p: Design, field: NumberField): number | undefined {
  const pv = p?.[field];
  if (pv !== null && pv !== undefined) return pv;
  const gv = g?.[field];
  return gv !== null && gv !== undefined ? gv : undefined;
}

/** Halves go upward, also for negative numbers. */
const roundHalfUp = (x: number) => Math.floor(x + 0.5);
const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

function ranged(value: number | undefined, lo: number, hi: number): number | undefined {
  if (typeof value !== 'number' || !Number.isFinite(value)) return undefined;
  return clamp(roundHalfUp(value), lo, hi);
}

export function effectiveGeometry(g: Design, p: Design): { cellWidth: number; cellHeight: number; cols: number } {
  return {
    cellWidth: ranged(candidate(g, p, 'cell_width'), 100, 240) ?? 100,
    cellHeight: ranged(candidate(g, p, 'cell_height'), 40, 120) ?? 60,
    cols: ranged(candidate(g, p, 'cell_cols'), 4, 32) ?? 12,
  };
}

export function effectiveTextSize(g: Design, p: Design): number | undefined {
  return ranged(candidate(g, p, 'text_size'), 9, 24);
}

export function effectiveLineWidth(g: Design, p: Design): number | undefined {
  const value = candidate(g, p, 'line_width');
  if (typeof value !== 'number' || !Number.isFinite(value)) return undefined;
  return clamp(roundHalfUp(value * 2) / 2, 1, 4);
}

const HEX = /^#[0-9a-fA-F]{6}$/;

function setOf(design: Design, theme: 'dark' | 'light'): LadderDesignColorSet | undefined {
  return design?.colors?.[theme] ?? undefined;
}

export function effectiveColors(g: Design, p: Design, theme: 'dark' | 'light'): Record<ColorKey, string | undefined> {
  const out = {} as Record<ColorKey, string | undefined>;
  for (const key of COLOR_KEYS) {
    const pv = setOf(p, theme)?.[key];
    const gv = setOf(g, theme)?.[key];
    out[key] = typeof pv === 'string' && HEX.test(pv) ? pv : typeof gv === 'string' && HEX.test(gv) ? gv : undefined;
  }
  return out;
}

/** Writes the effective colours, text size and line width to the root style. */
export function applyDesign(root: HTMLElement, g: Design, p: Design): void {
  const theme = root.getAttribute('data-theme') === 'light' ? 'light' : 'dark';
  const colors = effectiveColors(g, p, theme);
  for (const key of COLOR_KEYS) {
    for (const variable of COLOR_VARIABLES[key]) {
      const value = colors[key];
      if (value) root.style.setProperty(variable, value);
      else root.style.removeProperty(variable);
    }
  }
  const size = effectiveTextSize(g, p);
  if (size === undefined) root.style.removeProperty('--ladder-text-size');
  else root.style.setProperty('--ladder-text-size', `${size}px`);
  const width = effectiveLineWidth(g, p);
  if (width === undefined) root.style.removeProperty('--ladder-line-width');
  else root.style.setProperty('--ladder-line-width', String(width));
}

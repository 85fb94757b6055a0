import { describe, expect, it } from 'vitest';
import { effectiveColors, effectiveGeometry, effectiveLineWidth, effectiveTextSize } from './design';

describe('effective ladder design', () => {
  it.each([
    [{}, undefined, { cellWidth: 100, cellHeight: 60, cols: 12 }],
    [{ cell_width: 300 }, undefined, { cellWidth: 240, cellHeight: 60, cols: 12 }],
    [{}, { cell_width: 300 }, { cellWidth: 240, cellHeight: 60, cols: 12 }],
    [{ cell_cols: 20 }, { cell_cols: 8 }, { cellWidth: 100, cellHeight: 60, cols: 8 }],
    [{ cell_cols: 20 }, { cell_cols: null }, { cellWidth: 100, cellHeight: 60, cols: 20 }],
    [{ cell_height: 40.5, cell_cols: 2 }, undefined, { cellWidth: 100, cellHeight: 41, cols: 4 }],
    [{ cell_width: Number.NaN }, null, { cellWidth: 100, cellHeight: 60, cols: 12 }],
  ])('global %j, project %j: %j', (g, p, geometry) => {
    expect(effectiveGeometry(g, p)).toEqual(geometry);
  });

  it.each([
    [undefined, undefined, undefined],
    [{ line_width: 2.3 }, undefined, 2.5],
    [{ line_width: 0.2 }, undefined, 1],
    [{ line_width: 2.25 }, { line_width: 9 }, 2.5],
    [undefined, { line_width: 9 }, 4],
    [{ line_width: 3.2 }, {}, 3],
  ])('line width of %j over %j is %s', (p, g, width) => {
    expect(effectiveLineWidth(g, p)).toBe(width);
  });

  it.each([
    [{}, undefined],
    [{ text_size: 8 }, 9],
    [{ text_size: 30 }, 24],
    [{ text_size: 14.5 }, 15],
  ])('text size of %j is %s', (g, size) => {
    expect(effectiveTextSize(g, undefined)).toBe(size);
  });

  it('takes valid colours level by level and skips invalid ones silently', () => {
    const g = { colors: { dark: { text: '#ffffff', grid: '#12345' }, light: { text: '#000001' } } };
    const p = { colors: { dark: { text: 'white', symbol: '#ABCDEF' } } };
    expect(effectiveColors(g, p, 'dark')).toEqual({
      grid: undefined, cell_selected: undefined, diagram: undefined, text: '#ffffff', symbol: '#ABCDEF', monitor: undefined,
    });
    expect(effectiveColors(g, p, 'light').text).toBe('#000001');
  });
});

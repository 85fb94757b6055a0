import { describe, expect, it } from 'vitest';
import {
  buildDesign, formDirty, initialColorTexts, initialNumberTexts, isValidColorText, isValidNumberText, NUMBER_FIELDS,
} from './designForm';

const field = (name: string) => NUMBER_FIELDS.find((d) => d.field === name)!;

describe('design texts', () => {
  it.each([
    ['cell_width', '99', false], ['cell_width', '100', true], ['cell_width', ' 240 ', true], ['cell_width', '241', false],
    ['cell_width', '120.0', false], ['cell_width', '1e2', false], ['cell_width', '-100', false], ['cell_width', '', true],
    ['cell_width', '   ', true], ['cell_width', '0x64', false],
    ['cell_height', '39', false], ['cell_height', '120', true],
    ['cell_cols', '4', true], ['cell_cols', '33', false],
    ['text_size', '9', true], ['text_size', '24.5', false],
    ['line_width', '2.25', false], ['line_width', '2.5', true], ['line_width', '3', true], ['line_width', '4.0', true],
    ['line_width', '0.5', false], ['line_width', '4.5', false], ['line_width', '.5', false], ['line_width', '2.', false],
    ['line_width', 'Infinity', false], ['line_width', '1e0', false],
  ])('%s text %j is valid: %s', (name, text, valid) => {
    expect(isValidNumberText(field(name), text)).toBe(valid);
  });

  it.each([
    ['', true], ['#abcdef', true], ['#ABCDEF', true], ['#aBc123', true], ['#abc', false], ['abcdef', false],
    ['#abcdeg', false], ['#abcdef0', false], [' #abcdef', false], ['red', false],
  ])('colour text %j is valid: %s', (text, valid) => {
    expect(isValidColorText(text)).toBe(valid);
  });
});

describe('the design Save stores', () => {
  const empty = { grid: '', cell_selected: '', diagram: '', text: '', symbol: '', monitor: '' };
  const noNumbers = { cell_width: '', cell_height: '', cell_cols: '', text_size: '', line_width: '' };

  it('factory reset on a design with only a dark set and numbers stores no field at all', () => {
    const initial = { cell_width: 150, line_width: 2.5, colors: { dark: { grid: '#111111' } } };
    expect(buildDesign(empty, noNumbers, initial, 'dark')).toEqual({});
  });

  it('keeps the other theme\'s set and writes the current one only when it has a colour', () => {
    const initial = { colors: { dark: { grid: '#111111' }, light: { text: '#222222' } } };
    expect(buildDesign(empty, noNumbers, initial, 'dark')).toEqual({ colors: { light: { text: '#222222' } } });
    expect(buildDesign({ ...empty, diagram: '#00FF00' }, { ...noNumbers, cell_cols: ' 16 ', line_width: '1.5' }, initial, 'light'))
      .toEqual({ cell_cols: 16, line_width: 1.5, colors: { dark: { grid: '#111111' }, light: { diagram: '#00FF00' } } });
  });

  it('reads the initial texts of the current theme and is dirty only while a text differs', () => {
    const initial = { cell_height: 80, line_width: 3, colors: { light: { grid: '#123456' } } };
    const colors = initialColorTexts(initial, 'light');
    const numbers = initialNumberTexts(initial);
    expect(colors.grid).toBe('#123456');
    expect(initialColorTexts(initial, 'dark').grid).toBe('');
    expect(numbers).toEqual({ ...noNumbers, cell_height: '80', line_width: '3' });
    expect(formDirty({ ...colors }, { ...numbers }, colors, numbers)).toBe(false);
    expect(formDirty(colors, { ...numbers, cell_width: '1' }, colors, numbers)).toBe(true);
  });
});

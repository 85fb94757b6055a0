import { describe, expect, it } from 'vitest';
import { parseAddress } from '../project/address';
import {
  CATALOGUE, entriesForPrefix, firstLine, labelSet, monitorTarget, parseBoxText, replaceSlot, rewriteSymbols, slotRanges,
} from './boxfn';

describe('address grammar', () => {
  it.each<[string, string | null]>([
    ['P0', 'P Bit 0'], ['D12', 'D Word 12'], ['R3', 'R Float 3'], ['DD3', 'D Dword 3'], ['DT1', 'T Dword 1'],
    ['WM0', 'M Word 0'], ['BP2', 'P Byte 2'], ['D0.3', 'D Word 0 .3'], ['WM1.15', 'M Word 1 .15'],
    ['WM1.16', null], ['T0.1', null], ['M0.1', null], ['WD0', null], ['BR1', null], ['X0', null], ['D', null], ['D1.', null],
  ])('%s', (text, expected) => {
    const a = parseAddress(text);
    expect(a ? `${a.area} ${a.width} ${a.index}${a.bit !== undefined ? ` .${a.bit}` : ''}` : null).toBe(expected);
  });
});

describe('catalogue', () => {
  it('holds 44 box functions, each known to the operand table', () => {
    expect(CATALOGUE).toHaveLength(44);
    for (const e of CATALOGUE) expect(parseBoxText(e.template).kind).toBe('command');
  });
  it('prefix look-up takes letters only', () => {
    expect(entriesForPrefix('ta').map((e) => e.keyword)).toEqual(['TAON', 'TAOFF', 'TAPL', 'TAMON', 'TAMR']);
    expect(entriesForPrefix('t1')).toEqual([]);
    expect(entriesForPrefix('')).toHaveLength(44);
  });
});

describe('parse of a box text', () => {
  const shape = (text: string, labels: string[] = []) => {
    const p = parseBoxText(text, new Set(labels));
    return `${p.kind} ${p.head ?? '-'} ` + p.slots.map((s) =>
      [s.text || '_', s.isTarget && 'T', s.isBitInput && 'B', s.isMissing && 'M', s.isExcess && 'X', s.hasExprError && 'E', s.isEmptyCall && 'C', s.address ? '@' : '']
        .filter(Boolean).join('')).join(' ');
  };
  it.each<[string, string, string[]?]>([
    ['TON T0 100', 'command TON T0T@ 100'],
    ['CTUD C0 up down 100', 'command CTUD C0T@ upB downB 100'],
    ['ADD D0 D1', 'command ADD D0@ D1@ _TM'],
    ['ADD D0 D1 D2 D3', 'command ADD D0@ D1@ D2T@ D3X@'],
    ['GMOV D0 M10 5', 'command GMOV D0@ M10T 5'],
    ['ton T0 100', 'unknown - ton T0 100'],
    ['D0.3 = M1 && M2', 'assign = D0.3T@ M1 && M2'],
    ['D0 == 5', 'unknown - D0 == 5'],
    ['D5 += (D1', 'assign += D5T@ (D1E'],
    ['setMotor()', 'call setMotor ()C'],
    ['setMotor(a,,b)', 'call setMotor a _M b'],
    ['L1', 'label LABEL L1', ['L1']],
    ['L1', 'unknown - L1'],
  ])('%s', (text, expected, labels) => {
    expect(shape(text, labels)).toBe(expected);
  });

  it('labels come from two-token jumps only', () => {
    const cells = [{ type: 'Func', code: 'JMP L1' }, { type: 'Func', code: 'JMPN 9x' }, { type: 'Func', code: 'JMP L2 L3' }];
    expect([...labelSet(cells)]).toEqual(['L1']);
  });
});

describe('slot positions', () => {
  it.each<[string, number, string, string]>([
    ['TON T0 100', 1, '500', 'TON T0 500'],
    ['  MOV D0 D1', 0, 'D5', '  MOV D5 D1'],
    ['ADD D0 D1', 2, 'D2', 'ADD D0 D1 D2'],
    ['f(a, b)', 1, 'c', 'f(a, c)'],
    ['f()', 0, 'x', 'f(x)'],
    ['D0 = 1', 1, 'D1 + 2', 'D0 = D1 + 2'],
  ])('%s: slot %i replaced by %s', (text, slot, next, expected) => {
    expect(replaceSlot(text, parseBoxText(text), slot, next)).toBe(expected);
  });
  it('a text whose slots cannot be located has no ranges', () => {
    const text = 'MOV\tD0 D1';
    expect(slotRanges(text, parseBoxText(text))).toBeNull();
  });
  it('the first line of a pasted text', () => {
    expect(firstLine('  \r\n 500 \nsecond')).toEqual({ line: '500', dropped: true });
    expect(firstLine('\n \n')).toBeNull();
  });
});

describe('symbol rewrite and monitor target', () => {
  const symbols = [{ address: 'D10', name: 'Speed' }, { address: 'T3', name: 'Delay' }];
  it.each<[string, string]>([
    ['MOV Speed D1', 'MOV D10 D1'],
    ['MOV  speed   D1', 'MOV  D10   D1'],
    ['JMP Speed', 'JMP Speed'],
    ['mov Speed D1', 'mov Speed D1'],
    ['TON Delay 100', 'TON T3 100'],
  ])('%s → %s', (text, expected) => {
    expect(rewriteSymbols(text, symbols)).toBe(expected);
  });
  it.each<[string, string | null]>([
    ['TON DT3 1m', 'DT3'], ['D5 += 2', 'D5'], ['myVar = 3', null], ['ADD D0 D1 D2', 'D2'], ['SCALE D0 0 1 R0 0 1', 'R0'],
    ['SET M4', 'M4'], ['D0=5', 'D0'], ['JMP L1', null], ['GMOV D0 D10 3', 'D10'],
  ])('monitor target of %s', (text, address) => {
    expect(monitorTarget(text)?.address ?? null).toBe(address);
  });
});

describe('descriptions', () => {
  it.each(['ko', 'en', 'ja'])('every catalogue keyword has its full name, summary, arguments, example and detail in %s', async (lang) => {
    const { createCatalogue } = await import('../i18n/catalogue');
    const i18n = createCatalogue(lang);
    for (const e of CATALOGUE) {
      for (const part of ['fullName', 'summary', 'example', 'detail']) {
        const text = i18n.t(`boxfnDesc:${e.keyword}.${part}`, { tickMs: 10, exampleMs: 1000, exampleSec: 1 });
        expect(text, `${e.keyword}.${part}`).not.toMatch(/^(boxfnDesc:)?[A-Z]+\./);
        expect(text).not.toContain('{{');
      }
      const args = i18n.t(`boxfnDesc:${e.keyword}.args`, { returnObjects: true, tickMs: 10, exampleMs: 1000, exampleSec: 1 });
      expect(Array.isArray(args) && args.length > 0).toBe(true);
    }
    expect(i18n.t('boxfnDesc:TAON.fullName', { tickMs: 100 })).toMatch(/100ms/);
  });
});

import { describe, expect, it } from 'vitest';
import { parseBoxText } from './boxfn';
import { slotDisplays, type SlotDisplayInput } from './slotDisplays';
import { timeNotationTimers } from './checks';
import type { LiveValue } from './power';

const num = (value: number): LiveValue => ({ kind: 'num', value, dtype: 'u16' });
const live = new Map<string, LiveValue>([['T0', num(50)], ['T1', num(50)], ['D10', num(7000)], ['C1#done', { kind: 'bit', on: true }], ['C3', num(4)], ['M0', { kind: 'bit', on: false }]]);
const codes = ['TON T0 1s', 'TON T1 100'];
const input = (over: Partial<SlotDisplayInput> = {}): SlotDisplayInput => ({
  symbolByAddress: new Map([['D0', 'Speed']]), mode: 'sym', live, format: 'signed-decimal',
  timers: timeNotationTimers([{ cells: codes.map((code, i) => ({ row: i, col: 0, type: 'Func' as const, code })) }], { t: 10, ta: 100 }),
  ticks: { t: 10, ta: 100 }, invalid: new Set(), ...over,
});
const shown = (code: string, over: Partial<SlotDisplayInput> = {}) =>
  slotDisplays(parseBoxText(code), input(over)).map((d) => [d.primary, d.secondary ?? null, d.value ?? null, d.valueTone ?? null, d.invalid === true]);

describe('slot displays', () => {
  it.each<[string, Partial<SlotDisplayInput>, unknown[][]]>([
    ['TON T0 1s', {}, [['T0', null, '500ms', 'value', false], ['1s', null, null, null, false]]],
    ['TON T1 100', {}, [['T1', null, '50', 'value', false], ['100', null, null, null, false]]],
    ['TON T0 1s', { format: 'hex' }, [['T0', null, '0x0032', 'value', false], ['1s', null, null, null, false]]],
    ['TON T1 100', { live: null, ticks: { t: 1, ta: 10 } }, [['T1', null, null, null, false], ['100', null, '100ms', 'text', false]]],
    ['TON T1 D10', { ticks: { t: 1, ta: 10 } }, [['T1', null, '50', 'value', false], ['D10', null, '7s', 'value', false]]],
    ['CTUD C0 C1 M0 10', {}, [['C0', null, '—', 'value', false], ['C1', null, 'ON', 'value', false], ['M0', null, 'OFF', 'value', false], ['10', null, null, null, false]]],
    ['RST C3', {}, [['C3', null, null, null, false]]],
    ['MOV D0 D1', { mode: 'addr+sym', live: null, invalid: new Set([1]) }, [['Speed', 'D0', null, null, false], ['D1', null, null, null, true]]],
  ])('%j', (code, over, expected) => expect(shown(code, over)).toEqual(expected));
});

import { describe, expect, it } from 'vitest';
import {
  canSaveMemory, entryTextsOf, saveRefusal, kib, leastCountsOf, memoryChanged, memorySection, memoryValid, parseEntry, pinRanges,
  planIsEmpty, planOf, projectSramEstimate, sramEstimate, ticksValid, type BoardFacts, type LeastCounts,
} from './memoryRules';
import {
  autoAssign, entryBytes, formOf, judge, layoutCheck, markedAreas, retainAreaSizes, sectionOf, type RetainEntry, type RetainForm,
} from './retainRules';
import { sramLine } from '../boards/rules';
import { createCatalogue } from '../i18n/catalogue';
import { offeredChannels, readSlaveId, withProtocol } from './commRules';
import { addressInCellText, buildGrid, cellIndex, parseSearch, usageOf, type AreaUsage } from './mapRules';

const facts = (ram: number | null): BoardFacts => ({
  chip: 'ATmega2560', ram_size: ram, serial_channels: [],
  memory_defaults: { p_count: 64, m_count: 1024, d_count: 500, c_count: 64, t_count: 128, r_count: 32 },
});

describe('memory area entries', () => {
  it.each([
    ['', 'blank'], ['  ', 'blank'], ['12', 'value'], [' 7 ', 'value'], ['12a', 'invalid'], ['-1', 'invalid'],
    ['1.5', 'invalid'], ['4294967296', 'invalid'],
  ])('"%s" reads as %s', (text, kind) => {
    expect(parseEntry(text).kind).toBe(kind);
  });

  it('estimates what the areas allocate: board defaults, typed counts, 0 for an invalid entry', () => {
    const entries = entryTextsOf({});
    // 64 + 1024 + 2·500 + 5·64 + 8·128 + 4·32: a counter keeps 3 bytes of
    // state beside its word, a timer 6.
    expect(sramEstimate(entries, facts(8192).memory_defaults)).toBe(3560);
    expect(sramEstimate({ ...entries, d_count: '12a', m_count: '16' }, facts(8192).memory_defaults)).toBe(3560 - 1000 - 1008);
    expect(kib(2048)).toBe('2.0KB');
  });

  it('raises a count below the pins in use to their least count, in the estimate and the save check', () => {
    const least = leastCountsOf({ areas: [
      { area: 'P', total: 64, least: 44, leastPins: [0, 1, 2, 3, 32, 33, 43] },
      { area: 'C', total: 100, least: 94, leastPins: [80, 81, 82, 93] },
      { area: 'M', total: 1024, least: 0, leastPins: [] },
      { area: 'X', least: 5 }, null,
    ] });
    expect(least).toEqual({ P: { least: 44, pins: [0, 1, 2, 3, 32, 33, 43] }, C: { least: 94, pins: [80, 81, 82, 93] } });
    const entries = { ...entryTextsOf({}), p_count: '0', c_count: '4' };
    const base = sramEstimate(entries, facts(8192).memory_defaults);
    // The raised C words are plain words (2 B), not counters.
    expect(sramEstimate(entries, facts(8192).memory_defaults, least)).toBe(base + 44 + 2 * (94 - 4));
    expect(memoryValid(facts(base), entries)).toBe(true);
    expect(memoryValid(facts(base), entries, least)).toBe(false);
    expect(pinRanges('C', [93, 80, 81, 82])).toBe('C80–C82, C93');
    expect(pinRanges('P', [0, 1, 2, 3, 32, 33, 43])).toBe('P0–P3, P32–P33, P43');
    expect(leastCountsOf('nothing')).toEqual({});
  });

  // The boards panel and the memory dialog tell one figure for one project
  // and board: the counts as stored (the dialog opens with them), raised to
  // what the pins in use need, 5 B a counter (2 B a C word raised for the
  // pins) and 8 B a timer. The board is the 2560 one: its analog words
  // C80–C93 and output bits up to P43.
  const board2560 = { p_count: 64, m_count: 1024, d_count: 200, c_count: 100, t_count: 128, r_count: 50 };
  const pins2560: LeastCounts = { P: { least: 44, pins: [0, 43] }, C: { least: 94, pins: [80, 93] } };
  it.each<[string, Record<string, number>, LeastCounts, number]>([
    ['small counts on a board whose pins raise C and P', { p_count: 8, c_count: 4, t_count: 2, d_count: 10 }, pins2560,
      44 + 1024 + 2 * 10 + 5 * 4 + 2 * 90 + 8 * 2 + 4 * 50],
    ['the default project', {}, pins2560, 64 + 1024 + 2 * 200 + 5 * 100 + 8 * 128 + 4 * 50],
    ['many timers and counters', { c_count: 300, t_count: 500 }, pins2560, 64 + 1024 + 2 * 200 + 5 * 300 + 8 * 500 + 4 * 50],
    ['no areas at all but the pins', { p_count: 0, m_count: 0, d_count: 0, c_count: 0, t_count: 0, r_count: 0 }, pins2560, 44 + 2 * 94],
    ['the least counts not known (yet)', { c_count: 4 }, {}, 64 + 1024 + 2 * 200 + 5 * 4 + 8 * 128 + 4 * 50],
  ])('the panel and the dialog agree: %s', (_what, memory, least, bytes) => {
    const panel = projectSramEstimate(memory, board2560, least);
    const dialog = sramEstimate(entryTextsOf(memory), board2560, least);
    expect(panel).toBe(bytes);
    expect(dialog).toBe(bytes);
    // The lines as the user reads them, in English.
    const { t } = createCatalogue('en');
    expect(sramLine(panel, 8192, 'atmega2560'))
      .toBe(t('dialogs:memory.sramWithLimit', { used: kib(dialog), total: kib(8192), chip: 'atmega2560' }));
  });

  it.each([
    ['the estimate exactly at ram_size', 3560, true],
    ['one byte more than ram_size', 3559, false],
    ['no known ram_size', null, true],
  ])('%s: memory valid = %s', (_what, ram, valid) => {
    expect(memoryValid(facts(ram), entryTextsOf({}))).toBe(valid);
  });

  it.each([
    ['an unchanged count', { p_count: 32 }, { p_count: '32' }, false],
    ['clearing a count that was set', { p_count: 32 }, { p_count: '' }, true],
    ['an invalid entry', {}, { d_count: '12a' }, true],
    ['a new count', {}, { r_count: '8' }, true],
  ])('%s counts as changed = %s', (_what, opened, typed, changed) => {
    expect(memoryChanged(opened, { ...entryTextsOf(opened), ...typed })).toBe(changed);
  });

  it('saves only the valid counts; a cleared count is removed', () => {
    expect(memorySection({ ...entryTextsOf({ p_count: 32, d_count: 9 }), p_count: '', m_count: '16' })).toEqual({ m_count: 16, d_count: 9 });
  });

  it.each([
    [1, 10, true], [1, 1000, true], [10, 100, true], [10, 10, false], [5, 100, false], [1, 50, false],
  ])('T* %i ms with TA* %i ms is valid = %s', (t, ta, valid) => {
    expect(ticksValid({ t_tick_ms: t, ta_tick_ms: ta })).toBe(valid);
  });

  it.each([
    ['nothing changed', {}, {}, { t_tick_ms: 10, ta_tick_ms: 100 }, false, false],
    ['an invalid D entry', {}, { d_count: '12a' }, { t_tick_ms: 10, ta_tick_ms: 100 }, false, false],
    ['a timer-only change without board facts', {}, {}, { t_tick_ms: 1, ta_tick_ms: 100 }, false, true],
    ['a timer pair in conflict', {}, {}, { t_tick_ms: 10, ta_tick_ms: 10 }, false, false],
    ['a change while busy', {}, { m_count: '8' }, { t_tick_ms: 10, ta_tick_ms: 100 }, true, false],
    ['a valid memory change', {}, { m_count: '8' }, { t_tick_ms: 10, ta_tick_ms: 100 }, false, true],
  ])('%s: Save enabled = %s', (what, opened, typed, ticks, busy, enabled) => {
    const withFacts = !what.includes('without board facts');
    expect(canSaveMemory({
      opened, entries: { ...entryTextsOf(opened), ...typed }, facts: withFacts ? facts(8192) : null,
      openedTicks: { t_tick_ms: 10, ta_tick_ms: 100 }, ticks, busy,
    })).toBe(enabled);
  });

  it.each([
    ['nothing changed', {}, { t_tick_ms: 10, ta_tick_ms: 100 }, 8192, false, 'memory.unchanged'],
    ['an invalid D entry', { d_count: '12a' }, { t_tick_ms: 10, ta_tick_ms: 100 }, 8192, false, 'memory.invalidInt'],
    ['a timer pair in conflict', { m_count: '8' }, { t_tick_ms: 10, ta_tick_ms: 10 }, 8192, false, 'memory.timerConflict'],
    ['more than the SRAM', { m_count: '80000' }, { t_tick_ms: 10, ta_tick_ms: 100 }, 8192, false, 'memory.sramOverBytes'],
    ['a change while busy', { m_count: '8' }, { t_tick_ms: 10, ta_tick_ms: 100 }, 8192, true, ''],
    ['a valid memory change', { m_count: '8' }, { t_tick_ms: 10, ta_tick_ms: 100 }, 8192, false, null],
  ])('%s: Save is refused by the text that says why', (_what, typed, ticks, ram, busy, key) => {
    const refusal = saveRefusal({
      opened: {}, entries: { ...entryTextsOf({}), ...typed }, facts: facts(ram),
      openedTicks: { t_tick_ms: 10, ta_tick_ms: 100 }, ticks, busy,
    });
    expect(refusal?.key ?? null).toBe(key);
    if (key === 'memory.sramOverBytes') expect(refusal?.values).toEqual({ needed: 82536, sram: 8192, over: 82536 - 8192 });
  });

  it('reads a plan without memory presets as an empty list', () => {
    const plan = planOf({ convertible: [], not_convertible: [], time_notation_issues: [] });
    expect(plan.memory_presets).toEqual([]);
    expect(planIsEmpty(plan)).toBe(true);
  });
});

const form = (rows: Partial<Record<'M' | 'D' | 'C' | 'T', [string, string, string]>>, extra: Partial<RetainForm> = {}): RetainForm => {
  const base = formOf(undefined);
  for (const [area, [start, end, addr]] of Object.entries(rows)) {
    base.rows[area as 'M'] = { enabled: true, start, end, addr };
  }
  return { ...base, ...extra };
};
const entry = (area: RetainEntry['area'], start: number, end: number, eeprom_addr: number): RetainEntry =>
  ({ area, start, end, eeprom_addr });

describe('EEPROM retain layout', () => {
  it.each([
    ['M', 0, 15, 2], ['M', 0, 16, 3], ['D', 0, 99, 200], ['C', 5, 5, 2], ['T', 0, 0, 2],
  ] as const)('%s %i~%i takes %i bytes', (area, start, end, bytes) => {
    expect(entryBytes({ area, start, end })).toBe(bytes);
  });

  it.each([
    ['M at 0 and D at 1 overlap', [entry('M', 0, 15, 0), entry('D', 0, 1, 1)], {}, 'overlap'],
    ['M at 0 and D at 2 do not', [entry('M', 0, 15, 0), entry('D', 0, 1, 2)], {}, null],
    ['an entry ending at byte 4087 fits', [entry('D', 0, 0, 4086)], {}, null],
    ['an entry ending at byte 4088 does not', [entry('D', 0, 0, 4087)], {}, 'exceeds'],
    ['D 0~100 with d_count 100', [entry('D', 0, 100, 0)], { D: 100 }, 'range_exceeds_memory'],
    ['D 0~99 with d_count 100', [entry('D', 0, 99, 0)], { D: 100 }, null],
  ])('%s', (_what, entries, sizes, failure) => {
    expect(layoutCheck(entries, sizes)?.kind ?? null).toBe(failure);
  });

  it('checks the ranges against the areas as the build allocates them: a count below the pins in use is raised', () => {
    const least: LeastCounts = { C: { least: 94, pins: [80, 93] } };
    const sizes = retainAreaSizes({ c_count: 4, d_count: 20 }, { m_count: 1024, d_count: 200, c_count: 100, t_count: 128 }, least);
    expect(sizes).toEqual({ M: 1024, D: 20, C: 94, T: 128 });
    expect(layoutCheck([entry('C', 80, 93, 0)], sizes)).toBeNull();
    expect(layoutCheck([entry('C', 80, 94, 0)], sizes)).toEqual({ kind: 'range_exceeds_memory', area: 'C', size: 94 });
    expect(retainAreaSizes({ c_count: 4 }, undefined, least)).toEqual({ C: 94 });
    expect(retainAreaSizes(undefined, undefined, least)).toEqual({});
  });

  it('names the memory size and marks both areas of an overlap', () => {
    expect(layoutCheck([entry('D', 0, 100, 0)], { D: 100 })).toEqual({ kind: 'range_exceeds_memory', area: 'D', size: 100 });
    expect([...markedAreas([entry('M', 0, 15, 0), entry('C', 0, 1, 5), entry('D', 0, 1, 1)])].sort()).toEqual(['D', 'M']);
  });

  it.each([
    ['a range that is not numeric', form({ D: ['a', '3', '0'] }), 'range_non_numeric'],
    ['a start after the end', form({ D: ['5', '3', '0'] }), 'range_start_gt_end'],
    ['a negative EEPROM start', form({ D: ['0', '3', '-1'] }), 'addr_invalid'],
  ])('%s is a field error and blocks Save', (_what, f, error) => {
    const verdict = judge(f, {});
    expect(verdict.fields.D).toContain(error);
    expect(verdict.canSave).toBe(false);
  });

  it.each([
    ['option 2 with a numeric pin and an entry', { powerPin: '9', detectMs: '20' }, true, false],
    ['option 2 with the pin "A0"', { powerPin: 'A0', detectMs: '20' }, false, false],
    ['option 2 with detect time "abc"', { powerPin: '9', detectMs: 'abc' }, false, true],
    ['option 2 with detect time "-5"', { powerPin: '9', detectMs: '-5' }, false, true],
    ['option 2 with detect time "2.5"', { powerPin: '9', detectMs: '2.5' }, false, true],
    ['option 2 with a detect time beyond 32 bits', { powerPin: '9', detectMs: '4294967296' }, false, true],
  ])('%s: Save = %s', (_what, extra, canSave, detectInvalid) => {
    const verdict = judge(form({ M: ['0', '7', '0'] }, { option2: true, ...extra }), {});
    expect(verdict.canSave).toBe(canSave);
    expect(verdict.detectInvalid).toBe(detectInvalid);
  });

  it('option 2 without entries blocks Save', () => {
    expect(judge(form({}, { option2: true, powerPin: '9' }), {}).noEntries).toBe(true);
  });

  it('with option 2 off the T row counts for nothing and power_pin is null', () => {
    const f = form({ M: ['0', '7', '0'], T: ['0', '3', '10'] }, { option1: true, powerPin: '9', detectMs: '20' });
    expect(judge(f, {}).canSave).toBe(true);
    expect(sectionOf(f, 0)).toEqual({
      option1: true, option2: false, power_pin: null, detect_ms: 20, entries: [entry('M', 0, 7, 0)],
    });
  });

  it('a hidden detect field without a number keeps the time the project had', () => {
    expect(sectionOf(form({ M: ['0', '7', '0'] }, { option1: true, detectMs: 'x' }), 30).detect_ms).toBe(30);
  });

  it('auto-assign places M at 0 and C at 2; a row without a valid range keeps its text', () => {
    const f = autoAssign(form({ M: ['0', '15', '99'], C: ['0', '9', '99'], D: ['x', '1', 'keep'] }));
    expect([f.rows.M.addr, f.rows.C.addr, f.rows.D.addr]).toEqual(['0', '2', 'keep']);
  });

  it('reads the project section back into the same form', () => {
    const section = { option1: true, option2: true, power_pin: 9, detect_ms: 20,
      entries: [entry('C', 0, 0, 0), entry('D', 0, 1, 16), entry('M', 0, 7, 32)] };
    const f = formOf(section);
    expect(sectionOf(f, 0)).toEqual({ ...section, entries: [entry('M', 0, 7, 32), entry('D', 0, 1, 16), entry('C', 0, 0, 0)] });
  });
});

describe('communication channels', () => {
  it.each([
    ['300 as Modbus id', '300', 'modbus_rtu_slave', 247],
    ['0 as Modbus id', '0', 'modbus_rtu_slave', 1],
    ['an empty Modbus id', '', 'modbus_rtu_slave', 1],
    ['12 as Modbus id', '12', 'modbus_rtu_slave', 12],
    ['0 as Cnet id', '0', 'cnet_slave', 0],
    ['255 as Cnet id', '255', 'cnet_slave', 255],
  ])('%s stores %i', (_what, text, protocol, stored) => {
    expect(readSlaveId(text, protocol)).toEqual({ ok: true, value: stored });
  });

  it.each(['300', '256', '-1', '', '1.5', 'x'])('the Cnet id "%s" is refused', (text) => {
    expect(readSlaveId(text, 'cnet_slave').ok).toBe(false);
  });

  it('switching Modbus to Cnet keeps the values; None to Modbus writes the defaults; Cnet 300 to Modbus clamps', () => {
    const modbus = { protocol: 'modbus_rtu_slave', slave_id: 5, baud: 9600, data_bits: 7, stop_bits: 2, parity: 'even' };
    expect(withProtocol(modbus, 'cnet_slave')).toEqual({ ...modbus, protocol: 'cnet_slave' });
    expect(withProtocol(undefined, 'modbus_rtu_slave')).toEqual(
      { protocol: 'modbus_rtu_slave', slave_id: 1, baud: 115200, data_bits: 8, stop_bits: 1, parity: 'none' });
    expect(withProtocol({ ...modbus, protocol: 'cnet_slave', slave_id: 250 }, 'modbus_rtu_slave')?.slave_id).toBe(247);
    expect(withProtocol(modbus, 'none')).toBeNull();
  });

  it('lists only serial1 to serial3, in the board order', () => {
    expect(offeredChannels([{ id: 'serial2', name: 'B' }, { id: 'usb', name: 'U' }, { id: 'serial1', name: 'A' }, { id: 'serial4', name: 'D' }])
      .map((c) => c.number)).toEqual([2, 1]);
  });
});

describe('used-memory map', () => {
  const area = (a: Partial<AreaUsage>): AreaUsage => ({ area: 'M', total: 20, width: 'bit', used: [], ...a });
  const ladder = { kind: 'ladder', ladderIndex: 0, ladderName: 'main', row: 0, col: 0, itemType: 'ContactA' } as const;
  const code = { kind: 'code', codeIndex: 0, fileName: 'main.ino', line: 3 } as const;

  it('M with 20 addresses shows rows M0 and M16; M20 to M31 are none; M17 sits at position 14', () => {
    const grid = buildGrid(area({ used: [{ index: 17, bit: null, sources: [ladder] }] }), { ladder: true, code: true });
    expect(grid.map((r) => r.label)).toEqual(['M0', 'M16']);
    expect(grid[1].cells.filter((c) => c !== 'none')).toHaveLength(1);
    expect(grid[1].cells[14]).toBe('ladder');
    expect(cellIndex(area({}), grid[1], 14)).toBe(17);
  });

  it('a word used at bit 5 lights only that bit; a word without a bit lights all 16', () => {
    const d = area({ area: 'D', width: 'word', total: 5, used: [
      { index: 3, bit: 5, sources: [code] }, { index: 4, bit: null, sources: [ladder, code] }] });
    const grid = buildGrid(d, { ladder: true, code: true });
    expect(grid[3].cells.map((c, j) => (c === 'none' ? '' : 15 - j)).join('')).toBe('5');
    expect(new Set(grid[4].cells)).toEqual(new Set(['both']));
  });

  it.each([
    [{ ladder: false, code: true }, [ladder], 'none'],
    [{ ladder: false, code: true }, [ladder, code], 'code'],
    [{ ladder: true, code: false }, [ladder, code], 'ladder'],
  ] as const)('filter %o over %o gives %s', (filter, sources, state) => {
    const grid = buildGrid(area({ area: 'R', width: 'float', total: 1, used: [{ index: 0, bit: null, sources: [...sources] }] }), filter);
    expect(grid[0].cells).toEqual([state]);
  });

  it('only the first record of an index counts', () => {
    const grid = buildGrid(area({ area: 'R', width: 'float', total: 1, used: [
      { index: 0, bit: null, sources: [code] }, { index: 0, bit: null, sources: [ladder] }] }), { ladder: true, code: true });
    expect(grid[0].cells).toEqual(['code']);
  });

  it.each([
    ['d 12', { area: 'D', index: 12 }], [' m0 ', { area: 'M', index: 0 }], ['X1', null], ['D', null], ['D-1', null],
  ])('search "%s" reads %o', (text, target) => {
    expect(parseSearch(text)).toEqual(target);
  });

  it.each([
    ['MOV D10 D20', { area: 'D', index: 10 }], ['ton t0 1s', { area: 'T', index: 0 }], ['', null], ['ADD', null],
  ])('the cell text "%s" opens on %o', (text, target) => {
    expect(addressInCellText(text)).toEqual(target);
  });

  it('an answer that is not a usage reads as no areas', () => {
    expect(usageOf(null)).toEqual({ areas: [] });
    expect(usageOf({ areas: [{ area: 'Q', total: 1, used: [] }, { area: 'M', total: 1, width: 'bit', used: [] }] }).areas).toHaveLength(1);
  });
});

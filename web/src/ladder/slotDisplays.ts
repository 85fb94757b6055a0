// What each operand slot of a box shows: the symbol name or the text, the
// address below it in "addr+sym", the live value (timers as durations when
// registered for time notation) or a preset's time, and the error mark.
import type { BoxParse } from './boxfn';
import { slotKind } from './boxfn';
import type { SlotDisplay } from './boxLayout';
import { addressValue, formatValue, type LiveValue, type NumberFormat } from './power';
import { currentAsTime, presetAsTime, ticksAsTime } from './checks';
import type { Ticks } from './presets';
import { tickOf } from './presets';

export interface SlotDisplayInput {
  symbolByAddress: ReadonlyMap<string, string>;
  mode: 'addr+sym' | 'sym';
  /** The monitored values while live monitoring is on, else null. */
  live: ReadonlyMap<string, LiveValue> | null;
  format: NumberFormat;
  timers: ReadonlyMap<string, number>;
  ticks: Ticks;
  invalid: ReadonlySet<number>;
}

/** A live value as the ladder shows it; registered timers read as durations in "signed-decimal". */
export function shownValue(v: LiveValue, format: NumberFormat, timerTick: number | undefined): string {
  if (format === 'signed-decimal' && timerTick !== undefined && v.kind === 'num' && v.value !== null) {
    return ticksAsTime(v.dtype === 'i32' || v.dtype === 'u32' ? v.value >>> 0 : v.value & 0xffff, timerTick);
  }
  return formatValue(v, format);
}

export function slotDisplays(parse: BoxParse, input: SlotDisplayInput): SlotDisplay[] {
  const spec = parse.kind === 'command' ? parse.spec : null;
  return parse.slots.map((s, i) => {
    const kind = spec ? slotKind(spec, i) : null;
    const preset = kind === 'timerPreset' || kind === 'counterPreset';
    const name = s.address ? input.symbolByAddress.get(s.address.text) : undefined;
    const d: SlotDisplay = name
      ? { primary: name, primaryIsSymbol: true, secondary: input.mode === 'addr+sym' ? s.text : undefined }
      : { primary: s.text };
    if (input.invalid.has(i)) d.invalid = true;
    const a = s.address?.parsed;
    let key: string | null = null;
    let timer: string | null = null;
    if (a && s.address) {
      const plainTC = (a.area === 'T' || a.area === 'C') && a.width === 'Word' && a.bit === undefined;
      if (preset) key = s.address.text;
      else if (plainTC && s.isBitInput) key = `${a.area}${a.index}#done`;
      else if (plainTC && spec?.family === 'setrst' && s.isTarget) key = null;
      else {
        key = s.address.text;
        if (a.area === 'T' && a.bit === undefined) timer = `T${a.index}`;
      }
    }
    if (input.live && key !== null) {
      const v = key.endsWith('#done') ? input.live.get(key) : addressValue(key, input.live);
      if (!v) d.value = '—';
      else if (kind === 'timerPreset' && v.kind === 'num' && v.value !== null && input.format === 'signed-decimal') {
        const tick = tickOf(parse.head ?? '', input.ticks);
        d.value = currentAsTime(v.value, v.dtype === 'i32' || v.dtype === 'u32', parse.slots[0]?.text, tick, input.ticks) ?? formatValue(v, input.format);
      } else d.value = shownValue(v, input.format, timer ? input.timers.get(timer) : undefined);
      d.valueTone = 'value';
    } else if (kind === 'timerPreset' && !s.address) {
      const time = presetAsTime(s.text, parse.head ?? '', input.ticks);
      if (time) {
        d.value = time;
        d.valueTone = 'text';
      }
    }
    return d;
  });
}

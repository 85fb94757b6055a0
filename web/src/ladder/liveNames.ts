// What a screen reader hears of a cell's live state while monitoring, after
// the cell's code in its name: the power state as the drawing shows it
// (contacts, coils, boxes and signal inverts), and the value as the drawing
// shows it (a word, a comparison with its values, the operands of a box).
// The cell under the focus also tells a change of its own, at most once
// in an interval (a reader keeps the name it met a cell by, so a change
// is told, not left for the next visit).
import type { LadderCell } from '../project/types';
import type { CellTexts } from './CellShape';
import type { BoxLayout } from './boxLayout';
import { isContactOrCoil } from './grid';
import type { PowerState } from './power';

type Translate = (k: string, o?: Record<string, unknown>) => string;

interface LiveTexts {
  states: Record<PowerState, string>;
  /** The text before each live part (", on"). */
  lead: string;
  /** The text between a box operand and its value, around the marks. */
  operand: [string, string, string];
}
const liveTexts = new WeakMap<Translate, LiveTexts>();

function textsOf(t: Translate): LiveTexts {
  let x = liveTexts.get(t);
  if (!x) {
    const pair = t('ladder:cell.ariaOperandValue', { operand: '\u0001', value: '\u0002' });
    const [before, rest = ''] = pair.split('\u0001');
    const [between, after = ''] = rest.split('\u0002');
    x = {
      states: { on: t('ladder:cell.liveOn'), off: t('ladder:cell.liveOff'), unknown: t('ladder:cell.liveUnknown') },
      lead: t('ladder:cell.ariaLive', { state: '' }),
      operand: [before, between, after],
    };
    liveTexts.set(t, x);
  }
  return x;
}

/** A value as the drawing shows it, a bit in words ("ON" drawn is "on" read). */
function spoken(value: string, x: LiveTexts): string {
  return value === 'ON' ? x.states.on : value === 'OFF' ? x.states.off : value;
}

/** The cell kinds whose drawing shows a power state of their own. */
const stated = (cell: LadderCell) => isContactOrCoil(cell.type) || cell.type === 'Func' || cell.type === 'Reverse';

/**
 * The live part of a cell's name while monitoring (empty when monitoring is
 * off or the cell shows nothing live): its drawn power state, its value or
 * comparison text, a box's operand values, each led by the language's
 * separator.
 */
export function liveNamePart(t: Translate, cell: LadderCell, state: PowerState, texts: CellTexts, box: BoxLayout | null): string {
  const x = textsOf(t);
  const parts: string[] = [];
  if (stated(cell)) parts.push(x.states[state]);
  const value = texts.comparison ?? texts.value;
  if (value) parts.push(spoken(value, x));
  for (const [operand, v] of box?.liveValues ?? []) parts.push(`${x.operand[0]}${operand}${x.operand[1]}${spoken(v, x)}${x.operand[2]}`);
  return parts.map((p) => x.lead + p).join('');
}

/** What the cell under the focus tells when its live part changes: its operand (symbol and address, or the box's text) and the part. */
export function liveChangeText(cell: LadderCell, texts: CellTexts, part: string): string {
  const operand = cell.type === 'Func' ? (cell.code ?? '') : [texts.symbol, texts.code].filter((s) => s).join(', ');
  return `${operand}${part}`.replace(/^[,、]\s*/, '');
}

/** How often the cell under the focus tells a change at most. */
export const LIVE_CHANGE_INTERVAL_MS = 1000;

/**
 * Tells the changes of the cell under the focus: `follow` is given the
 * cell's identity and its live text on every change; arriving on a cell
 * tells nothing (the reader says the cell's name), and a change on the same
 * cell is told at once or, within the interval after the last text, at its
 * end with the newest text. A text that comes back to the one last met
 * before its turn is not told.
 */
export class LiveChangeTeller {
  private key: string | null = null;
  private met = '';
  private pending: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastToldAt = -Infinity;

  constructor(
    private readonly tell: (text: string) => void,
    private readonly interval = LIVE_CHANGE_INTERVAL_MS,
    private readonly now: () => number = () => Date.now(),
  ) {}

  follow(key: string | null, text: string): void {
    if (key !== this.key) {
      this.cancel();
      this.key = key;
      this.met = text;
      return;
    }
    if (key === null || text === (this.pending ?? this.met)) return;
    this.pending = text;
    if (this.timer !== null) return;
    const wait = this.lastToldAt + this.interval - this.now();
    if (wait <= 0) this.flush();
    else this.timer = setTimeout(() => { this.timer = null; this.flush(); }, wait);
  }

  /** Forgets the cell and what waits to be told. */
  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.pending = null;
  }

  private flush(): void {
    const text = this.pending;
    this.pending = null;
    if (text === null || text === this.met) return;
    this.met = text;
    this.lastToldAt = this.now();
    if (text !== '') this.tell(text);
  }
}

// Received lines told to a screen reader at a pace it can follow: at most
// one text per interval, however fast the board prints. A text tells the
// one line that came, or how many came and the last of them; a line is
// told once it is complete (its line break has arrived).

/** The shortest time between two texts told. */
export const LINE_SPEECH_INTERVAL_MS = 3000;
/** The longest line told; a longer one is cut. */
const MOST_CHARS = 200;

export interface LinesTold {
  count: number;
  last: string;
}

export class LineSpeech {
  private partial = '';
  private count = 0;
  private last = '';
  private lastToldAt = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly tell: (lines: LinesTold) => void,
    private readonly interval = LINE_SPEECH_INTERVAL_MS,
    private readonly now: () => number = () => Date.now(),
  ) {}

  /** Text as it was received (any piece of a line, or many lines). */
  take(chunk: string): void {
    const parts = (this.partial + chunk).split('\n');
    this.partial = parts.pop() ?? '';
    // A tail without a line break that grows without end is not kept whole.
    if (this.partial.length > MOST_CHARS * 4) this.partial = this.partial.slice(-MOST_CHARS * 4);
    for (const raw of parts) {
      const line = raw.replace(/\r$/, '').trim();
      if (line === '') continue;
      this.count += 1;
      this.last = line.length > MOST_CHARS ? `${line.slice(0, MOST_CHARS)}…` : line;
    }
    if (this.count > 0) this.schedule();
  }

  /** Forgets what waits to be told (the monitor was cleared, speech turned off). */
  reset(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.partial = '';
    this.count = 0;
    this.last = '';
  }

  private schedule(): void {
    if (this.timer !== null) return;
    const wait = this.lastToldAt + this.interval - this.now();
    if (wait <= 0) this.flush();
    else this.timer = setTimeout(() => { this.timer = null; this.flush(); }, wait);
  }

  private flush(): void {
    if (this.count === 0) return;
    const told = { count: this.count, last: this.last };
    this.count = 0;
    this.last = '';
    this.lastToldAt = this.now();
    this.tell(told);
  }
}

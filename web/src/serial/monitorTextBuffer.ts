// The bounded text of the serial monitor. Appends keep a base text with an
// offset plus a pending tail, so that an append does not copy the whole
// text; the view drains the chunks appended since its last render.
export const MONITOR_CAPACITY = 200_000;

export type Drain = { rebuild: true } | { rebuild: false; append: string };

export class MonitorTextBuffer {
  private base = '';
  private offset = 0;
  private tail: string[] = [];
  private tailLength = 0;
  private cached: string | null = '';
  private chunks: string[] = [];
  private chunkTotal = 0;
  private rebuildFlag = true;

  constructor(private readonly capacity = MONITOR_CAPACITY) {}

  private length(): number {
    return this.base.length - this.offset + this.tailLength;
  }

  current(): string {
    if (this.cached === null) {
      this.base = this.base.slice(this.offset) + this.tail.join('');
      this.offset = 0;
      this.tail = [];
      this.tailLength = 0;
      this.cached = this.base;
    }
    return this.cached;
  }

  isCurrent(text: string): boolean {
    return text === this.current();
  }

  reset(text: string): void {
    const kept = text.length > this.capacity ? text.slice(text.length - this.capacity) : text;
    this.base = kept;
    this.offset = 0;
    this.tail = [];
    this.tailLength = 0;
    this.cached = kept;
    this.chunks = [];
    this.chunkTotal = 0;
    this.rebuildFlag = true;
  }

  append(current: string, chunk: string): string {
    if (!this.isCurrent(current)) this.reset(current);
    if (chunk === '') return this.current();
    this.tail.push(chunk);
    this.tailLength += chunk.length;
    const excess = this.length() - this.capacity;
    if (excess > 0) {
      const fromBase = Math.min(excess, this.base.length - this.offset);
      this.offset += fromBase;
      if (excess > fromBase) {
        // The base is used up; the tail becomes the base and is cut.
        const joined = this.tail.join('');
        this.base = joined.slice(excess - fromBase);
        this.offset = 0;
        this.tail = [];
        this.tailLength = 0;
      }
    }
    this.cached = null;
    this.chunks.push(chunk);
    this.chunkTotal += chunk.length;
    if (this.chunkTotal >= this.capacity) {
      this.chunks = [];
      this.chunkTotal = 0;
      this.rebuildFlag = true;
    }
    return this.current();
  }

  drain(current: string): Drain {
    if (!this.isCurrent(current)) this.reset(current);
    if (this.rebuildFlag) {
      this.rebuildFlag = false;
      this.chunks = [];
      this.chunkTotal = 0;
      return { rebuild: true };
    }
    const append = this.chunks.join('');
    this.chunks = [];
    this.chunkTotal = 0;
    return { rebuild: false, append };
  }
}

export const monitorTextBuffer = new MonitorTextBuffer();

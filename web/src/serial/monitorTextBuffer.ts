// The bounded text of the serial monitor. The text is kept as the pieces
// that arrived, oldest first, joined into pieces of a few thousand
// characters, so that an append costs its own length and trimming drops or
// cuts pieces at the front. The whole text for the store is the pieces
// concatenated with `+`, which the script engine keeps as a tree of the
// pieces rather than copying their characters. The view drains the chunks
// appended since its last render.
export const MONITOR_CAPACITY = 200_000;

export type Drain = { rebuild: true } | { rebuild: false; append: string };

/** A piece takes the next chunk while it is shorter than this. */
const PIECE_CHARS = 4096;

export class MonitorTextBuffer {
  private pieces: string[] = [];
  private first = 0;
  private total = 0;
  private joined: string | null = '';
  /** The value last published: the store holds it. */
  private published = '';
  private unpublished = false;
  private chunks: string[] = [];
  private chunkTotal = 0;
  private rebuildFlag = true;

  constructor(private readonly capacity = MONITOR_CAPACITY) {}

  get length(): number {
    return this.total;
  }

  /** Whether the text changed since it was last published. */
  get changed(): boolean {
    return this.unpublished;
  }

  /** The whole text as one string. */
  text(): string {
    if (this.joined === null) {
      let text = '';
      for (let i = this.first; i < this.pieces.length; i++) text += this.pieces[i];
      this.joined = text;
    }
    return this.joined;
  }

  /** The whole text, for the store: what `isCurrent` compares with. */
  publish(): string {
    this.published = this.text();
    this.unpublished = false;
    return this.published;
  }

  /** Whether `text` is what the buffer last handed out (the store's text was
   * not changed elsewhere since). */
  isCurrent(text: string): boolean {
    return text === this.published;
  }

  reset(text: string): void {
    const kept = text.length > this.capacity ? text.slice(text.length - this.capacity) : text;
    this.pieces = kept === '' ? [] : [kept];
    this.first = 0;
    this.total = kept.length;
    this.joined = kept;
    this.published = kept;
    this.unpublished = false;
    this.chunks = [];
    this.chunkTotal = 0;
    this.rebuildFlag = true;
  }

  /** Adds `chunk` at the end; `current` is the store's text, which replaces
   * the buffer's first when it was changed elsewhere. The oldest characters
   * go so that at most `capacity` remain. */
  append(current: string, chunk: string): void {
    if (!this.isCurrent(current)) this.reset(current);
    if (chunk === '') return;
    const last = this.pieces.length - 1;
    if (last >= this.first && this.pieces[last].length < PIECE_CHARS) this.pieces[last] += chunk;
    else this.pieces.push(chunk);
    this.total += chunk.length;
    this.trim();
    this.joined = null;
    this.unpublished = true;
    this.chunks.push(chunk);
    this.chunkTotal += chunk.length;
    if (this.chunkTotal >= this.capacity) {
      this.chunks = [];
      this.chunkTotal = 0;
      this.rebuildFlag = true;
    }
  }

  /** Whether a drain has something for the view. */
  get pending(): boolean {
    return this.rebuildFlag || this.chunks.length > 0;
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

  private trim(): void {
    let excess = this.total - this.capacity;
    while (excess > 0) {
      const piece = this.pieces[this.first];
      if (piece.length <= excess) {
        this.first += 1;
        this.total -= piece.length;
        excess -= piece.length;
      } else {
        this.pieces[this.first] = piece.slice(excess);
        this.total -= excess;
        excess = 0;
      }
    }
    // The dropped front of the list goes once it is as long as the rest.
    if (this.first > 64 && this.first * 2 > this.pieces.length) {
      this.pieces = this.pieces.slice(this.first);
      this.first = 0;
    }
  }
}

export const monitorTextBuffer = new MonitorTextBuffer();

// How the serial monitor's view holds its text: lines in blocks of a few
// thousand characters, each block starting at a line start. An append
// changes only the last block (and cuts or drops the first ones), so the
// page lays out and paints one block, not the whole text; a running count
// keeps the view at the capacity without reading the blocks.
import { MONITOR_CAPACITY } from './monitorTextBuffer';

/** A block ends at the first line break after this many characters, or at
 * `BLOCK_MOST` characters when no line break comes. */
export const BLOCK_CHARS = 4096;
export const BLOCK_MOST = 8 * BLOCK_CHARS;

/** Where the blocks live (the page's elements, or a list in the tests). */
export interface BlockSink {
  clear(): void;
  add(text: string): void;
  /** Adds to the last block. */
  extend(text: string): void;
  firstLength(): number;
  removeFirst(): void;
  /** Removes the first `count` characters of the first block. */
  cutFirst(count: number): void;
}

export class MonitorBlocks {
  private total = 0;
  private blocks = 0;
  /** The last block's length and whether it ends a line. */
  private lastLength = 0;
  private lastEndsLine = false;

  constructor(private readonly sink: BlockSink, private readonly capacity = MONITOR_CAPACITY) {}

  get length(): number {
    return this.total;
  }

  rebuild(text: string): void {
    this.sink.clear();
    this.total = 0;
    this.blocks = 0;
    this.append(text.length > this.capacity ? text.slice(text.length - this.capacity) : text);
  }

  append(chunk: string): void {
    let at = 0;
    while (at < chunk.length) {
      const open = this.blocks > 0 && !closed(this.lastLength, this.lastEndsLine);
      const length = open ? this.lastLength : 0;
      const end = blockEnd(length, chunk, at);
      const piece = chunk.slice(at, end);
      if (open) {
        this.sink.extend(piece);
      } else {
        this.sink.add(piece);
        this.blocks += 1;
      }
      this.lastLength = length + piece.length;
      this.lastEndsLine = chunk.charCodeAt(end - 1) === 10;
      this.total += piece.length;
      at = end;
    }
    this.trim();
  }

  private trim(): void {
    let excess = this.total - this.capacity;
    while (excess > 0) {
      const first = this.sink.firstLength();
      if (first <= excess) {
        this.sink.removeFirst();
        this.blocks -= 1;
        if (this.blocks === 1) this.lastLength = this.total - first;
        this.total -= first;
        excess -= first;
      } else {
        this.sink.cutFirst(excess);
        if (this.blocks === 1) this.lastLength -= excess;
        this.total -= excess;
        excess = 0;
      }
    }
  }
}

/** A block takes nothing more once it ends a line past `BLOCK_CHARS`, or
 * holds `BLOCK_MOST`. */
function closed(length: number, endsLine: boolean): boolean {
  return length >= BLOCK_MOST || (length >= BLOCK_CHARS && endsLine);
}

/** Where the part of `chunk` from `at` that a block holding `length`
 * characters takes ends. */
function blockEnd(length: number, chunk: string, at: number): number {
  if (length + chunk.length - at <= BLOCK_CHARS) return chunk.length;
  const limit = at + BLOCK_MOST - length;
  const lineEnd = chunk.indexOf('\n', at + Math.max(0, BLOCK_CHARS - length - 1));
  if (lineEnd >= 0 && lineEnd < limit) return lineEnd + 1;
  return Math.min(chunk.length, limit);
}

/** The attribute of a block whose line break its end gives (see elementSink). */
export const LINE_END_ATTRIBUTE = 'data-line-end';

/**
 * The blocks as `span` elements (shown as blocks) of one text node each. A
 * block that another follows holds its text without the line break it ends
 * with, marked by `LINE_END_ATTRIBUTE`: the end of a shown block already
 * breaks the line, and a screen reader walking the lines by the caret reads,
 * at the start of a block after a text node's own trailing break, the line
 * before it (the same place ends the one and starts the other).
 */
export function elementSink(element: HTMLElement): BlockSink {
  const text = (block: ChildNode | null) => (block?.firstChild as Text | null) ?? null;
  const implied = (block: ChildNode | null) => (block instanceof Element && block.hasAttribute(LINE_END_ATTRIBUTE) ? 1 : 0);
  return {
    clear: () => { element.textContent = ''; },
    add: (s) => {
      const last = element.lastElementChild;
      const data = text(last);
      if (last && data && data.data.endsWith('\n') && !implied(last)) {
        data.deleteData(data.length - 1, 1);
        last.setAttribute(LINE_END_ATTRIBUTE, '');
      }
      const block = document.createElement('span');
      block.className = 'monitor__block';
      block.appendChild(document.createTextNode(s));
      element.appendChild(block);
    },
    extend: (s) => { text(element.lastChild)?.appendData(s); },
    firstLength: () => (text(element.firstChild)?.length ?? 0) + implied(element.firstChild),
    removeFirst: () => { if (element.firstChild) element.removeChild(element.firstChild); },
    // A cut leaves a character at least (the break a marked block's end gives counts as one).
    cutFirst: (count) => { text(element.firstChild)?.deleteData(0, count); },
  };
}

import { describe, expect, it } from 'vitest';
import { BLOCK_CHARS, BLOCK_MOST, MonitorBlocks, type BlockSink } from './monitorBlocks';
import { MonitorTextBuffer } from './monitorTextBuffer';

// The serial monitor's text buffer and the view's blocks against the plain
// model: the newest `capacity` characters of everything appended.

function listSink(): BlockSink & { blocks: string[] } {
  const blocks: string[] = [];
  return {
    blocks,
    clear: () => { blocks.length = 0; },
    add: (s) => { blocks.push(s); },
    extend: (s) => { blocks[blocks.length - 1] += s; },
    firstLength: () => blocks[0].length,
    removeFirst: () => { blocks.shift(); },
    cutFirst: (n) => { blocks[0] = blocks[0].slice(n); },
  };
}

/** Pieces as a board sends them: lines of varied length, some cut between reads, a few very long ones. */
function stream(seed: number, count: number): string[] {
  let x = seed;
  const next = (n: number) => { x = (x * 1103515245 + 12345) % 2147483648; return x % n; };
  const out: string[] = [];
  for (let i = 0; i < count; i++) {
    const kind = next(20);
    if (kind === 0) out.push('');
    else if (kind === 1) out.push('z'.repeat(BLOCK_MOST + next(3000)));
    else {
      let piece = '';
      for (let k = next(30); k > 0; k--) piece += `${i}:${k} ${'v'.repeat(next(200))}\r\n`;
      out.push(piece + 'w'.repeat(next(50)));
    }
  }
  return out;
}

describe('monitor text buffer and view blocks', () => {
  it.each([
    ['a small capacity', 10_000, 1],
    ['the monitor capacity', 200_000, 2],
  ])('with %s they hold the newest characters, the blocks start at line starts', (_name, capacity, seed) => {
    const buffer = new MonitorTextBuffer(capacity);
    const sink = listSink();
    const blocks = new MonitorBlocks(sink, capacity);
    let all = '';
    let drawn = '';
    buffer.append('', '');
    let text = buffer.publish();
    for (const piece of stream(seed, 400)) {
      buffer.append(text, piece);
      all += piece;
      if (piece.length % 3 === 0) {
        text = buffer.publish();
        expect(text).toBe(all.slice(-capacity));
        const drained = buffer.drain(text);
        if (drained.rebuild) blocks.rebuild(text);
        else blocks.append(drained.append);
        drawn = sink.blocks.join('');
        expect(drawn).toBe(text);
        expect(blocks.length).toBe(text.length);
      }
    }
    expect(all.length).toBeGreaterThan(2 * capacity);
    for (const [i, block] of sink.blocks.entries()) {
      expect(block.length).toBeLessThanOrEqual(BLOCK_MOST);
      const previous = sink.blocks[i - 1];
      if (previous === undefined) continue;
      // a block ends a line, or is full; one after the first (which trimming cuts) holds BLOCK_CHARS at least
      expect(previous.endsWith('\n') || previous.length === BLOCK_MOST).toBe(true);
      if (i > 1) expect(previous.length).toBeGreaterThanOrEqual(BLOCK_CHARS);
    }
  });

  it('a rebuild draws the same blocks as the appends that made the text', () => {
    const pieces = stream(7, 200);
    const appended = listSink();
    const view = new MonitorBlocks(appended, 50_000);
    for (const p of pieces) view.append(p);
    const rebuilt = listSink();
    new MonitorBlocks(rebuilt, 50_000).rebuild(pieces.join(''));
    expect(rebuilt.blocks.join('')).toBe(appended.blocks.join(''));
    expect(appended.blocks.join('').length).toBe(50_000);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { LINE_SPEECH_INTERVAL_MS, LineSpeech, type LinesTold } from './lineSpeech';

describe('received lines told at a pace a reader can follow', () => {
  afterEach(() => { vi.useRealTimers(); });

  it('tells a complete line at once, then at most one text per interval with the count and the last line', async () => {
    vi.useFakeTimers();
    const told: LinesTold[] = [];
    const speech = new LineSpeech((l) => told.push(l));
    speech.take('temp=2');
    expect(told).toEqual([]);
    speech.take('1.5\r\n');
    expect(told).toEqual([{ count: 1, last: 'temp=21.5' }]);
    // A board printing every 10 ms for 10 s: three or four texts, not a thousand.
    for (let i = 0; i < 1000; i += 1) {
      speech.take(`line ${i}\n`);
      await vi.advanceTimersByTimeAsync(10);
    }
    await vi.advanceTimersByTimeAsync(LINE_SPEECH_INTERVAL_MS);
    expect(told.length).toBeLessThanOrEqual(1 + Math.ceil(10000 / LINE_SPEECH_INTERVAL_MS));
    expect(told.slice(1).reduce((n, l) => n + l.count, 0)).toBe(1000);
    expect(told[told.length - 1].last).toBe('line 999');
  });

  it('passes over blank lines, cuts a long one, and forgets what waits when reset', async () => {
    vi.useFakeTimers();
    const told: LinesTold[] = [];
    const speech = new LineSpeech((l) => told.push(l));
    speech.take('\n\r\n   \n');
    expect(told).toEqual([]);
    speech.take(`${'x'.repeat(500)}\n`);
    expect(told[0].last).toBe(`${'x'.repeat(200)}…`);
    speech.take('waiting\n');
    speech.reset();
    await vi.advanceTimersByTimeAsync(LINE_SPEECH_INTERVAL_MS * 2);
    expect(told).toHaveLength(1);
  });
});

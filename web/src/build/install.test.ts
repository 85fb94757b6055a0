import { describe, expect, it } from 'vitest';
import { uploadAnnouncement } from './install';

const texts: Record<string, string> = {
  'panels:upload.stage.compile': 'Compiling', 'panels:upload.stage.write': 'Writing to board',
  'panels:upload.stage.done': 'Done', 'panels:upload.stage.failed': 'Failed',
};
const tr = (key: string) => texts[key] ?? key;
type View = Parameters<typeof uploadAnnouncement>[0];
const view = (state: View['state'], stage: View['stage'], error: string | null = null): View => ({ state, stage, error });

describe('what a board action tells a screen reader', () => {
  const reason = "The board is not responding. Check the cable connection and retry after resetting the board (port: /dev/ttyUSB0).";
  it.each([
    ['a new stage, politely', view('running', 'compile'), view('running', 'transpile'), { text: 'Compiling', politeness: 'polite' }],
    ['the same stage again: nothing', view('running', 'write'), view('running', 'write'), null],
    ['a stage event of the failure before the result: nothing yet', view('running', 'failed'), view('running', 'write'), null],
    ['the failure with its reason, at once', view('failed', 'failed', reason), view('running', 'failed'),
      { text: `Failed: ${reason}`, politeness: 'assertive' }],
    ['the failure straight from a stage', view('failed', 'failed', reason), view('running', 'write'),
      { text: `Failed: ${reason}`, politeness: 'assertive' }],
    ['a failure without a reason', view('failed', 'failed', '  '), view('running', 'write'), { text: 'Failed', politeness: 'assertive' }],
    ['the end of a success', view('success', 'done'), view('running', 'write'), { text: 'Done', politeness: 'polite' }],
  ])('%s', (_, s, prev, said) => {
    expect(uploadAnnouncement(s, prev, tr)).toEqual(said);
  });
});

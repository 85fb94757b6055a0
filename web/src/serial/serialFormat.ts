// Byte and text forms of the serial monitor: the hex rendering, the hex
// input parser, line endings and the receive encodings.

export type LineEnding = 'none' | 'lf' | 'cr' | 'crlf';
export type ViewMode = 'ascii' | 'hex';
export type Encoding = 'utf-8' | 'euc-kr' | 'shift-jis' | 'iso-8859-1' | 'windows-1252';

export const BAUD_RATES = [
  300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 74880, 115200, 230400, 250000, 500000,
] as const;

/** Value, short label for the marker line, and the list label (a key for the translated ones). */
export const ENCODINGS: { value: Encoding; short: string; label: string; labelKey?: string }[] = [
  { value: 'utf-8', short: 'utf-8', label: 'UTF-8' },
  { value: 'euc-kr', short: 'euc-kr', label: 'EUC-KR (Korean)', labelKey: 'panels:encoding.eucKr' },
  { value: 'shift-jis', short: 'shift-jis', label: 'Shift-JIS (Japanese)', labelKey: 'panels:encoding.shiftJis' },
  { value: 'iso-8859-1', short: 'latin-1', label: 'Latin-1 (ISO-8859-1)' },
  { value: 'windows-1252', short: 'windows-1252', label: 'Windows-1252' },
];

export const LINE_ENDINGS: LineEnding[] = ['none', 'lf', 'cr', 'crlf'];

const ENDING_BYTES: Record<LineEnding, number[]> = { none: [], lf: [10], cr: [13], crlf: [13, 10] };
const ENDING_TEXT: Record<LineEnding, string> = { none: '', lf: '\n', cr: '\r', crlf: '\r\n' };

export const lineEndingBytes = (ending: LineEnding): number[] => ENDING_BYTES[ending];
export const lineEndingText = (ending: LineEnding): string => ENDING_TEXT[ending];

/** Each byte as two upper-case digits and a space, or a line break after 0A. */
export function hexOf(bytes: ArrayLike<number>): string {
  let out = '';
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i] & 0xff;
    out += b.toString(16).toUpperCase().padStart(2, '0') + (b === 10 ? '\n' : ' ');
  }
  return out;
}

/** "AB CD 01" and "ABCD01" give three bytes; null for a bad piece. */
export function parseHexInput(input: string): number[] | null {
  const trimmed = input.trim();
  if (trimmed === '') return [];
  const out: number[] = [];
  for (const piece of trimmed.split(/\s+/)) {
    if (!/^[0-9A-Fa-f]+$/.test(piece) || piece.length % 2 !== 0) return null;
    for (let i = 0; i < piece.length; i += 2) out.push(parseInt(piece.slice(i, i + 2), 16));
  }
  return out;
}

const decoders = new Map<Encoding, TextDecoder>();

/** Decodes one event's bytes on their own; bad sequences become U+FFFD. */
export function decodeBytes(bytes: ArrayLike<number>, encoding: Encoding): string {
  let decoder = decoders.get(encoding);
  if (!decoder) {
    try {
      decoder = new TextDecoder(encoding);
    } catch {
      decoder = new TextDecoder('utf-8');
    }
    decoders.set(encoding, decoder);
  }
  return decoder.decode(Uint8Array.from(bytes as ArrayLike<number>));
}

export function encodingShortLabel(encoding: string): string {
  return ENCODINGS.find((e) => e.value === encoding)?.short ?? encoding;
}

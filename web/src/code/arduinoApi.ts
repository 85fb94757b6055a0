// The built-in Arduino completions: functions (with snippet stops),
// constants, types and keywords, in the order the editor lists them. The
// documentation of each lives in the `arduinoDoc` catalogue namespace.
import { lexC, type Token } from '../project/sourceHead';

export type ApiKind = 'function' | 'constant' | 'type' | 'keyword';

export interface ApiEntry {
  label: string;
  kind: ApiKind;
  insertText: string;
  snippet: boolean;
  detail: string;
  docKey: string;
}

/** `doc.` and the label with dots and blanks turned into underscores. */
export const docKeyOf = (label: string) => `doc.${label.replace(/[. ]/g, '_')}`;

const FUNCTIONS: ReadonlyArray<readonly [string, string, string]> = [
  ['setup', 'void setup() {\n\t$0\n}', 'void setup()'],
  ['loop', 'void loop() {\n\t$0\n}', 'void loop()'],
  ['pinMode', 'pinMode(${1:pin}, ${2:mode})', 'void pinMode(pin, mode)'],
  ['digitalWrite', 'digitalWrite(${1:pin}, ${2:value})', 'void digitalWrite(pin, value)'],
  ['digitalRead', 'digitalRead(${1:pin})', 'int digitalRead(pin)'],
  ['analogRead', 'analogRead(${1:pin})', 'int analogRead(pin)'],
  ['analogWrite', 'analogWrite(${1:pin}, ${2:value})', 'void analogWrite(pin, value)'],
  ['analogReference', 'analogReference(${1:type})', 'void analogReference(type)'],
  ['tone', 'tone(${1:pin}, ${2:frequency})', 'void tone(pin, frequency)'],
  ['noTone', 'noTone(${1:pin})', 'void noTone(pin)'],
  ['shiftOut', 'shiftOut(${1:dataPin}, ${2:clockPin}, ${3:bitOrder}, ${4:value})', 'void shiftOut(dataPin, clockPin, bitOrder, value)'],
  ['shiftIn', 'shiftIn(${1:dataPin}, ${2:clockPin}, ${3:bitOrder})', 'byte shiftIn(dataPin, clockPin, bitOrder)'],
  ['pulseIn', 'pulseIn(${1:pin}, ${2:value})', 'unsigned long pulseIn(pin, value)'],
  ['delay', 'delay(${1:ms})', 'void delay(ms)'],
  ['delayMicroseconds', 'delayMicroseconds(${1:us})', 'void delayMicroseconds(us)'],
  ['millis', 'millis()', 'unsigned long millis()'],
  ['micros', 'micros()', 'unsigned long micros()'],
  ['min', 'min(${1:a}, ${2:b})', 'min(a, b)'],
  ['max', 'max(${1:a}, ${2:b})', 'max(a, b)'],
  ['abs', 'abs(${1:x})', 'abs(x)'],
  ['constrain', 'constrain(${1:x}, ${2:low}, ${3:high})', 'constrain(x, low, high)'],
  ['map', 'map(${1:value}, ${2:fromLow}, ${3:fromHigh}, ${4:toLow}, ${5:toHigh})', 'long map(value, fromLow, fromHigh, toLow, toHigh)'],
  ['pow', 'pow(${1:base}, ${2:exponent})', 'double pow(base, exponent)'],
  ['sqrt', 'sqrt(${1:x})', 'double sqrt(x)'],
  ['sq', 'sq(${1:x})', 'sq(x)'],
  ['sin', 'sin(${1:rad})', 'double sin(rad)'],
  ['cos', 'cos(${1:rad})', 'double cos(rad)'],
  ['tan', 'tan(${1:rad})', 'double tan(rad)'],
  ['randomSeed', 'randomSeed(${1:seed})', 'void randomSeed(seed)'],
  ['random', 'random(${1:max})', 'long random(max)'],
  ['lowByte', 'lowByte(${1:x})', 'lowByte(x)'],
  ['highByte', 'highByte(${1:x})', 'highByte(x)'],
  ['bitRead', 'bitRead(${1:x}, ${2:n})', 'bitRead(x, n)'],
  ['bitWrite', 'bitWrite(${1:x}, ${2:n}, ${3:b})', 'bitWrite(x, n, b)'],
  ['bitSet', 'bitSet(${1:x}, ${2:n})', 'bitSet(x, n)'],
  ['bitClear', 'bitClear(${1:x}, ${2:n})', 'bitClear(x, n)'],
  ['bit', 'bit(${1:n})', 'bit(n)'],
  ['attachInterrupt', 'attachInterrupt(${1:interrupt}, ${2:ISR}, ${3:mode})', 'void attachInterrupt(interrupt, ISR, mode)'],
  ['detachInterrupt', 'detachInterrupt(${1:interrupt})', 'void detachInterrupt(interrupt)'],
  ['Serial.begin', 'Serial.begin(${1:9600})', 'void Serial.begin(speed)'],
  ['Serial.print', 'Serial.print(${1:val})', 'size_t Serial.print(val)'],
  ['Serial.println', 'Serial.println(${1:val})', 'size_t Serial.println(val)'],
  ['Serial.write', 'Serial.write(${1:val})', 'size_t Serial.write(val)'],
  ['Serial.available', 'Serial.available()', 'int Serial.available()'],
  ['Serial.read', 'Serial.read()', 'int Serial.read()'],
  ['Serial.end', 'Serial.end()', 'void Serial.end()'],
];

const CONSTANTS = [
  'HIGH', 'LOW', 'INPUT', 'OUTPUT', 'INPUT_PULLUP', 'LED_BUILTIN', 'true', 'false', 'A0', 'A1', 'A2', 'A3', 'A4', 'A5',
  'DEC', 'HEX', 'OCT', 'BIN', 'LSBFIRST', 'MSBFIRST', 'CHANGE', 'RISING', 'FALLING',
];
const TYPES = [
  'boolean', 'bool', 'byte', 'char', 'word', 'int', 'unsigned int', 'long', 'unsigned long', 'short', 'float', 'double',
  'void', 'String',
];
const KEYWORDS = [
  'if', 'else', 'for', 'while', 'do', 'switch', 'case', 'break', 'continue', 'return', 'const', 'static', 'volatile',
  'sizeof', 'define', 'include',
];

const plain = (kind: ApiKind) => (label: string): ApiEntry => ({
  label, kind, insertText: label, snippet: false, detail: label, docKey: docKeyOf(label),
});

export const ARDUINO_API: readonly ApiEntry[] = [
  ...FUNCTIONS.map(([label, insertText, detail]): ApiEntry => ({
    label, kind: 'function', insertText, snippet: true, detail, docKey: docKeyOf(label),
  })),
  ...CONSTANTS.map(plain('constant')),
  ...TYPES.map(plain('type')),
  ...KEYWORDS.map(plain('keyword')),
];

// ------------------------------------------------------------ user functions

const NOT_FUNCTIONS = new Set([
  'if', 'for', 'while', 'switch', 'return', 'sizeof', 'do', 'else', 'case', 'catch', 'delete', 'new', 'throw', 'typeof',
  'defined', 'static_assert', 'alignof', 'decltype',
]);

export interface UserFunction {
  name: string;
  params: string;
}

/** The definitions in one text, read token by token as the compiler reads
 * it: a name, `(`, a parameter list without parentheses of its own, `)` and
 * `{`, with blanks, comments and line splices allowed between them. Nothing
 * on a directive's line, in a comment or in a literal counts. */
function definitionsIn(text: string, found: (name: string, params: string) => void): void {
  let name: Token | null = null; // the identifier just read, or the one before the open `(`
  let open: Token | null = null;
  let close: Token | null = null;
  let previous: Token | null = null;
  lexC(text, {
    token(tok) {
      if (tok.directive) {
        name = open = close = previous = null;
        return;
      }
      const last = previous;
      previous = tok;
      if (close) {
        if (tok.text === '{' && name && open) found(name.text, text.slice(open.offset + 1, close.offset));
        name = open = close = null;
      } else if (open) {
        if (tok.text === ')') close = tok;
        // A parenthesis inside: the name before it may begin a definition of its own.
        else if (tok.text === '(') [name, open] = last?.kind === 'identifier' ? [last, tok] : [null, null];
        return;
      } else if (name && tok.text === '(') {
        open = tok;
        return;
      }
      name = tok.kind === 'identifier' ? tok : null;
    },
  });
}

// The definitions of the texts read last: the scan runs on every key while
// the completion list is open, and mostly only one text has changed.
const READ_TEXTS = 32;
const readTexts = new Map<string, UserFunction[]>();

function definitionsOf(text: string): UserFunction[] {
  const known = readTexts.get(text);
  if (known) return known;
  const found: UserFunction[] = [];
  definitionsIn(text, (name, params) => {
    if (name.length >= 2 && !NOT_FUNCTIONS.has(name)) found.push({ name, params: params.trim().replace(/\s+/g, ' ') });
  });
  if (readTexts.size >= READ_TEXTS) readTexts.delete(readTexts.keys().next().value as string);
  readTexts.set(text, found);
  return found;
}

/** The functions defined in the texts; the first definition of a name wins. */
export function scanUserFunctions(texts: readonly string[]): UserFunction[] {
  const seen = new Map<string, UserFunction>();
  for (const text of texts) {
    for (const f of definitionsOf(text)) if (!seen.has(f.name)) seen.set(f.name, f);
  }
  return [...seen.values()];
}

export interface CallableFunction {
  name: string;
  detail: string;
  source: 'ino' | 'builtin';
}

/** The functions of the tabs first, then the built-in ones not defined there. */
export function callableFunctions(texts: readonly string[]): CallableFunction[] {
  const own: CallableFunction[] = scanUserFunctions(texts).map((f) => ({ name: f.name, detail: `(${f.params})`, source: 'ino' }));
  const names = new Set(own.map((f) => f.name));
  const builtin = ARDUINO_API.filter((e) => e.kind === 'function' && !names.has(e.label))
    .map((e): CallableFunction => ({ name: e.label, detail: e.detail, source: 'builtin' }));
  return [...own, ...builtin];
}

// --------------------------------------------- names the server just offered

export const RECENT_LABEL_MS = 800;
const recent = new Map<string, number>();

/** The leading identifier of a completion label or insert text. */
export function leadingIdentifier(text: string): string | null {
  const m = /^\s*([A-Za-z_]\w*)/.exec(text);
  return m ? m[1] : null;
}

export function recordRecentLabel(name: string, now = Date.now()): void {
  recent.set(name, now);
}

export function clearRecentLabels(): void {
  recent.clear();
}

export function offeredRecently(name: string, now = Date.now()): boolean {
  const at = recent.get(name);
  return at !== undefined && now - at <= RECENT_LABEL_MS;
}

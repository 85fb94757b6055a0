import { describe, expect, it } from 'vitest';
import { visibleSurface } from './surface';

describe('visibleSurface', () => {
  const base = 'int a = 1;\nvoid f(int x) {\n  a = x;\n}\nstruct S { int v; };\n';
  it.each([
    // [edited text, whether the tabs after it see a change]
    ['int a = 1;\nvoid f(int x) {\n  a = x + 2;\n  Serial.println("}");\n}\nstruct S { int v; };\n', false],
    ['int a = 1;\nvoid f(int x) // c\n{\n  a = x; /* { */\n}\nstruct S { int v; };\n', true],
    ['int a = 1;\nint extra = 2;\nvoid f(int x) {\n  a = x;\n}\nstruct S { int v; };\n', true],
    ['int a = 1;\nvoid f(int x) {\n  a = x;\n#define LATER 1\n}\nstruct S { int v; };\n', true],
    ['int a = 1;\nvoid f(int x) {\n  a = x;\n  if (x) {\n}\nstruct S { int v; };\n', true],
    ['int a = 1;\nvoid f(long x) {\n  a = x;\n}\nstruct S { int v; };\n', true],
    ['int a = 1;\nvoid f(int x) {\n  a = x;\n}\nstruct S { int v; int w; };\n', true],
  ])('%j changes what later tabs see: %s', (edited, changed) => {
    expect(visibleSurface(edited) !== visibleSurface(base)).toBe(changed);
  });

  it('keeps bodies that a later tab may evaluate, and leaves struct and lambda bodies alone', () => {
    const constexprs = (n: number) => `constexpr int k() { return ${n}; }\n`;
    expect(visibleSurface(constexprs(1))).not.toBe(visibleSurface(constexprs(2)));
    const lambda = (n: number) => `auto f = []() { return ${n}; };\n`;
    expect(visibleSurface(lambda(1))).not.toBe(visibleSurface(lambda(2)));
    const method = (n: number) => `struct K { int m() const { return ${n}; } };\n`;
    expect(visibleSurface(method(1))).not.toBe(visibleSurface(method(2)));
    const out = (n: number) => `int K::m() const {\n  return ${n};\n}\n`;
    expect(visibleSurface(out(1))).toBe(visibleSurface(out(2)));
  });

  it('finds braces as the compiler reads them: raw strings, digit separators and splices', () => {
    // A brace in a raw string that holds a quote closes nothing: the member's body stays visible.
    const raw = (n: number) => `struct S {\n  const char *p = R"x(a"}")x";\n  int m() { return ${n}; }\n};\n`;
    expect(visibleSurface(raw(1))).not.toBe(visibleSurface(raw(2)));
    // A digit separator opens no character literal: the body after it on the line is a body.
    const sep = (n: number) => `long big = 1'000; void f() { big = ${n}; }\n`;
    expect(visibleSurface(sep(1))).toBe(visibleSurface(sep(2)));
    // A directive continued over a splice inside a body stays whole.
    expect(visibleSurface('void f() {\n  x = 1;\n#define TWO \\\n  2\n  y = 2;\n}\nint z;\n'))
      .toBe('void f() {#define TWO \\\n  2\n}\nint z;\n');
  });
});

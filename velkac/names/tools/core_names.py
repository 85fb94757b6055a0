#!/usr/bin/env python3
"""Lists the names that the Arduino core, avr-libc and the board library
define for the processors of the shipped boards: every macro name and every
name declared at file scope, in a class body or as an enumerator. Parameter
names and names local to function bodies are left out.

usage: core_names.py <hardware dir> [--core <arduino avr dir>]  > names.txt
"""
import argparse
import re
import subprocess
import sys

HEADERS = ["Arduino.h", "EEPROM.h", "avr/wdt.h", "avr/eeprom.h", "avr/interrupt.h",
           "util/atomic.h", "VelkaBoard.h"]
TARGETS = [("atmega2560", "mega"), ("atmega128", None)]
KEYWORDS = set("""alignas alignof asm auto bool break case catch char char16_t char32_t class
const constexpr const_cast continue decltype default delete do double dynamic_cast else enum
explicit export extern false float for friend goto if inline int long mutable namespace new
noexcept nullptr operator private protected public register reinterpret_cast return short
signed sizeof static static_assert static_cast struct switch template this thread_local throw
true try typedef typeid typename union unsigned using virtual void volatile wchar_t while
restrict""".split())

TOKEN = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'|[A-Za-z_][A-Za-z0-9_]*|\d[\w.]*|::|\S')


def declared_names(text):
    tokens = [t for t in TOKEN.findall(text)]
    names = set()
    # stack of block kinds: 'decl' (file scope, namespace, extern "C", class
    # body), 'enum', 'skip' (function bodies and initialisers)
    stack = ['decl']
    paren = 0
    stmt = []  # tokens of the current declaration at this level
    for i, t in enumerate(tokens):
        kind = stack[-1]
        nxt = tokens[i + 1] if i + 1 < len(tokens) else ''
        if t == '{':
            if kind == 'skip':
                stack.append('skip')
            elif paren:
                stack.append('skip')
            else:
                words = [w for w in stmt if re.match(r'[A-Za-z_]', w)]
                if 'enum' in words:
                    stack.append('enum')
                elif stmt and (stmt[-1] in (')', 'const', '=', 'override') or '=' in stmt
                               or 'operator' in words):
                    stack.append('skip')
                elif (stmt[:1] == ['extern'] and len(stmt) == 2) or 'namespace' in words:
                    stack.append('decl')
                elif any(w in ('class', 'struct', 'union') for w in words):
                    stack.append('decl')
                else:
                    stack.append('skip')
            stmt = []
            continue
        if t == '}':
            if len(stack) > 1:
                stack.pop()
            stmt = []
            continue
        if kind == 'skip':
            continue
        if t == '(':
            paren += 1
        elif t == ')':
            paren = max(0, paren - 1)
        if kind == 'enum':
            if re.match(r'[A-Za-z_]', t) and nxt in (',', '=', '}') and paren == 0:
                names.add(t)
            continue
        if t == ';':
            stmt = []
            continue
        stmt.append(t)
        if paren and not (t == '(' and paren == 1):
            continue
        if re.match(r'[A-Za-z_]', t) and t not in KEYWORDS:
            prev = tokens[i - 1] if i else ''
            if nxt in ('(', ';', ',', '=', '[', '{', ':', '__attribute__') or prev in ('class', 'struct', 'union', 'enum'):
                if not (nxt == '(' and prev in ('__attribute__', '__asm__', 'asm')):
                    names.add(t)
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('hardware')
    ap.add_argument('--core', default='/usr/share/arduino/hardware/arduino/avr')
    args = ap.parse_args()
    src = ''.join('#include <%s>\n' % h for h in HEADERS)
    out = set()
    for mcu, variant in TARGETS:
        vdir = '%s/variants/%s' % (args.core, variant) if variant else \
            '%s/velka/avr/variants/velka128' % args.hardware
        base = ['avr-g++', '-std=gnu++11', '-mmcu=' + mcu, '-DF_CPU=16000000L', '-DARDUINO=10819',
                '-DARDUINO_ARCH_AVR', '-DDECIMAL_DIG=__DECIMAL_DIG__', '-Os',
                '-I%s/cores/arduino' % args.core, '-I' + vdir,
                '-I%s/libraries/EEPROM/src' % args.core,
                '-I%s/velka/avr/libraries/VelkaBoard/src' % args.hardware, '-x', 'c++', '-']
        macros = subprocess.run(base[:-3] + ['-dM', '-E'] + base[-3:], input=src, text=True,
                                capture_output=True, check=True).stdout
        for line in macros.splitlines():
            m = re.match(r'#define ([A-Za-z_][A-Za-z0-9_]*)', line)
            if m:
                out.add(m.group(1))
        pre = subprocess.run(base[:-3] + ['-E', '-P'] + base[-3:], input=src, text=True,
                             capture_output=True, check=True).stdout
        out |= declared_names(pre)
    out -= KEYWORDS
    for name in sorted(out):
        print(name)


if __name__ == '__main__':
    sys.exit(main())

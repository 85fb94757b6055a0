#!/usr/bin/env python3
"""Checks the ladder names reserved as Arduino core hooks against the real
toolchain.

A ladder's scan function is `inline void <name>()` in a header that
includes Arduino.h, and the sketch's loop() calls it. For every name of
`arduino_core_hook_names` (read from the header) this builds such a sketch
for the Mega 2560 with arduino-builder and the official AVR core, and checks
the linked image: the rungs must not be where a plain ladder's rungs are
(inlined once into the main loop). Either the core's own function won and
the rungs are gone, or the rungs became an out-of-line function that more
than one place calls (delay(), main() before setup(), serialEventRun() ...).
Control names must give the plain shape.

Usage: core_hook_names.py <validation.hpp> <work dir>
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys

CONTROL_NAMES = ["ladderLoop", "setupUSB", "__cxa_pure_virtual"]
MARKER = 0x5A

HEADER = """#ifndef VELKA_LADDER_GENERATED_H
#define VELKA_LADDER_GENERATED_H
#include <Arduino.h>
extern volatile uint8_t velka_marker;
extern volatile uint8_t velka_cells[64];
inline void {name}Setup() {{
    velka_marker = 1;
}}
inline void {name}() {{
{body}
    velka_marker = 0x{marker:02X};
}}
#endif
"""

SKETCH = """#include "ladder_generated.h"
volatile uint8_t velka_marker;
volatile uint8_t velka_cells[64];
void setup() {{
    {name}Setup();
    Serial.begin(115200);
    Serial1.begin(9600);
    Serial.write(velka_marker);
}}
void loop() {{
    {name}();
    delay(1);
}}
"""


def hook_names(header_path):
    text = open(header_path, encoding="utf-8").read()
    m = re.search(r"arduino_core_hook_names\s*=\s*\{(.*?)\};", text, re.S)
    if not m:
        raise SystemExit("arduino_core_hook_names not found in " + header_path)
    return re.findall(r'"([^"]+)"', m.group(1))


def build(name, work, core_cache):
    root = os.path.join(work, name)
    sketch = os.path.join(root, "sketch")
    out = os.path.join(root, "build")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(sketch)
    os.makedirs(out)
    # A scan body of realistic size, so that the compiler keeps it out of
    # line wherever the linker lets the sketch's definition stand.
    body = "\n".join(
        f"    velka_cells[{i}] = velka_cells[{i - 1}] + velka_marker;" for i in range(1, 41))
    with open(os.path.join(sketch, "ladder_generated.h"), "w") as f:
        f.write(HEADER.format(name=name, body=body, marker=MARKER))
    with open(os.path.join(sketch, "sketch.ino"), "w") as f:
        f.write(SKETCH.format(name=name))
    cmd = [
        "arduino-builder", "-hardware", "/usr/share/arduino/hardware",
        "-hardware", "/usr/share/arduino-builder", "-tools", "/usr/bin",
        "-fqbn", "arduino:avr:mega:cpu=atmega2560",
        "-prefs=compiler.cpp.extra_flags=-DDECIMAL_DIG=__DECIMAL_DIG__",
        "-build-cache", core_cache,
        "-build-path", out, os.path.join(sketch, "sketch.ino"),
    ]
    result = subprocess.run(cmd, capture_output=True, text=True)
    elf = os.path.join(out, "sketch.ino.elf")
    if result.returncode != 0 or not os.path.exists(elf):
        return name, None, result.stdout + result.stderr
    dump = subprocess.run(["avr-objdump", "-d", "-C", elf], capture_output=True,
                          text=True).stdout
    return name, dump, ""


def shape(dump):
    """(functions holding the rungs, number of call sites of those)."""
    functions = {}
    current = None
    for line in dump.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            current = m.group(1)
            functions[current] = []
        elif current is not None and line.strip():
            functions[current].append(line)
    marker = re.compile(r"ldi\s+r\d+, 0x%02X\b" % MARKER, re.I)
    holders = [f for f, lines in functions.items() if any(marker.search(l) for l in lines)]
    calls = 0
    for lines in functions.values():
        for l in lines:
            m = re.search(r"\b(?:r?call|r?jmp)\s+.*<([^>+]+)>", l)
            if m and m.group(1) in holders and m.group(1) != "main":
                calls += 1
    return holders, calls


def main():
    header, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    names = hook_names(header)
    if not names:
        raise SystemExit("no hook names")
    failures = []
    # Every sketch links against the same core archive: the first build
    # compiles it into the cache, the others take it from there.
    core_cache = os.path.join(work, "core-cache")
    shutil.rmtree(core_cache, ignore_errors=True)
    os.makedirs(core_cache)
    everything = names + CONTROL_NAMES
    results = [build(everything[0], work, core_cache)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results += list(pool.map(lambda n: build(n, work, core_cache), everything[1:]))
    for name, dump, log in results:
        if dump is None:
            failures.append(f"{name}: the sketch does not build:\n{log}")
            continue
        holders, calls = shape(dump)
        plain = holders == ["main"]
        hooked = not holders or (holders != ["main"] and calls >= 2)
        print(f"{name}: rungs in {holders or 'nothing'}, {calls} call sites")
        if name in CONTROL_NAMES and not plain:
            failures.append(f"{name}: expected the plain shape, got {holders} ({calls} calls)")
        if name not in CONTROL_NAMES and not hooked:
            failures.append(f"{name}: the core does not take this name: {holders} ({calls} calls)")
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

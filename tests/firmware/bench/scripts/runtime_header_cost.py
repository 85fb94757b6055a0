#!/usr/bin/env python3
"""By-hand benchmark: what velka_runtime.h costs a code tab.

  runtime_header_cost.py <velka-runtime-text> [--runs N] [P,M,D,C,T,R ...]

For each set of area sizes (default: the plc2560 board with D 1024 and R 200,
and M 2048 / D 1000 / R 200) it writes the header with the generator, then
compiles a tab that includes only <Arduino.h> and a tab that includes the
header, each N times, with avr-g++ and the flags of the board platform for
velka:avr:plc2560, and prints the header's bytes, the CPU time of each tab
(user + system, averaged) and their ratio. The runs alternate so that the
load of the machine falls on both alike.
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
CORE = "/usr/share/arduino/hardware/arduino/avr"
PLATFORM = os.path.join(ROOT, "hardware", "velka", "avr")

FLAGS = [
    "-c", "-g", "-Os", "-w", "-std=gnu++11", "-fpermissive", "-fno-exceptions", "-ffunction-sections",
    "-fdata-sections", "-fno-threadsafe-statics", "-Wno-error=narrowing", "-MMD", "-flto",
    "-mmcu=atmega2560", "-DF_CPU=16000000L", "-DARDUINO=10607", "-DARDUINO_VELKA_PLC2560", "-DARDUINO_ARCH_AVR",
    "-DDECIMAL_DIG=__DECIMAL_DIG__", "-DVELKA_BOARD_CORE=1", "-DVELKA_CHIP_ATMEGA2560=1",
    "-DVELKA_FAMILY_DEFAULT=1", "-DVELKA_MODULES_X=0", "-DVELKA_MODULES_Y=0", "-DVELKA_MODULES_F=0",
    "-DVELKA_MODULES_K=0", "-DVELKA_SERIAL1_RX_BUFFER_SIZE=64", "-DVELKA_SERIAL2_RX_BUFFER_SIZE=64",
    "-DVELKA_SERIAL3_RX_BUFFER_SIZE=64", "-include", os.path.join(PLATFORM, "overlay", "velka_build_config.h"),
    "-I" + os.path.join(PLATFORM, "overlay"), "-I" + os.path.join(CORE, "cores", "arduino"),
    "-I" + os.path.join(CORE, "variants", "mega"),
    "-I" + os.path.join(PLATFORM, "libraries", "VelkaBoard", "src"),
]


def cpu_of(source, folder):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["avr-g++"] + FLAGS + [source, "-o", os.path.join(folder, "tab.o")], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("generator")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("sizes", nargs="*", default=["64,1024,1024,100,128,200", "64,2048,1000,100,128,200"])
    args = parser.parse_intermixed_args()
    with tempfile.TemporaryDirectory() as folder:
        base = os.path.join(folder, "base.cpp")
        with open(base, "w") as f:
            f.write("#include <Arduino.h>\nvoid tab_function() {}\n")
        tab = os.path.join(folder, "tab.cpp")
        with open(tab, "w") as f:
            f.write("#include \"velka_runtime.h\"\nvoid tab_function() {}\n")
        for sizes in args.sizes:
            counts = sizes.split(",")
            header = os.path.join(folder, "velka_runtime.h")
            subprocess.run([args.generator, "header"] + counts + [header], check=True)
            plain = with_header = 0.0
            for _ in range(args.runs):
                plain += cpu_of(base, folder)
                with_header += cpu_of(tab, folder)
            print("P,M,D,C,T,R %s: header %d bytes, Arduino.h alone %.1f ms, with the header %.1f ms, ratio %.2f"
                  % (sizes, os.path.getsize(header), plain / args.runs * 1000, with_header / args.runs * 1000,
                     with_header / plain))
    return 0


if __name__ == "__main__":
    sys.exit(main())

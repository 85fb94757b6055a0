#!/usr/bin/env python3
"""The display tests' X server launcher: rigs started at the same moment
each get a display of their own, a client without the run's cookie is
refused, and the command's exit status is the run's.

    python3 tests/e2e/xvfb_run_test.py
"""

import os
import subprocess
import sys

LAUNCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xvfb_run.py")
RUNS = 12

# Each run marks its display's root window with its own number and, a moment
# later, reads the mark back: a display shared with another run shows the
# other's mark (or two window managers would fight over it).
PROBE = r'''
set -e
# A client that stays, so that the server does not reset (and forget the
# mark) between the two that follow.
xprop -root -spy _NET_SUPPORTED >/dev/null 2>&1 &
stay=$!
sleep 0.2
xprop -root -f VELKA_RUN 8s -set VELKA_RUN "run-$1"
sleep 1
xprop -root VELKA_RUN
kill $stay
echo "display $DISPLAY"
if XAUTHORITY=/dev/null xprop -root >/dev/null 2>&1; then echo "no cookie: let in"; else echo "no cookie: refused"; fi
exit 7
'''


def main():
    runs = [subprocess.Popen([sys.executable, LAUNCHER, "-a", "-s", "-screen 0 320x240x24", "sh", "-c", PROBE, "probe", str(i)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True) for i in range(RUNS)]
    failures = []
    displays = []
    for i, run in enumerate(runs):
        out, _ = run.communicate(timeout=120)
        if run.returncode != 7:
            failures.append(f"run {i}: exit status {run.returncode}, not the command's 7:\n{out}")
        if f'VELKA_RUN(STRING) = "run-{i}"' not in out:
            failures.append(f"run {i}: its display shows another run's mark:\n{out}")
        if "no cookie: refused" not in out:
            failures.append(f"run {i}: a client without the cookie was not refused:\n{out}")
        displays += [line.split()[1] for line in out.splitlines() if line.startswith("display ")]
    if len(set(displays)) != RUNS:
        failures.append(f"displays shared: {sorted(displays)}")
    for failure in failures:
        print(f"FAIL  {failure}")
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

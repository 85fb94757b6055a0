#!/usr/bin/env python3
"""What a call to the page costs the studio's own memory, in the real
window: the main page sends thousands of calls through the real bridge,
each of a command that does not exist under a name of 64 KiB, and every
answer (a refusal that names the command) comes back through the same call into
the page that carries the events (a `ladder:monitoring` snapshot is about
10 KB). The main process's anonymous memory (RssAnon) is read after a
first round that settles the bridge's buffers, and after each of three more:
the smallest growth of three, per call, stays under a bound far below the
size of one answer. An answer's arguments kept by the web view for good
(as a floating GVariant handed to it was) grow it by more than the answer
itself at every call.

Under AddressSanitizer the studio runs with no quarantine of freed memory
(which would hold tens of megabytes of freed answers and look like growth);
its other checks stay.

Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" python3 studio_bridge.py --driver ... --studio ...
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "gtk", "tests"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_client import (Failure, expect, outcome, require_display_and_driver, rig_env, rig_options,  # noqa: E402
                              run, sanitizer_report, wait_for)
from studio_webview import HANDED_OVER, Studio  # noqa: E402

NAME_SIZE = 64 * 1024
SETTLE_CALLS = 500
ROUND_CALLS = 1000
ROUNDS = 3
# Bytes of growth per call allowed: what the allocator's pages and the
# page's own bookkeeping may still take, an eighth of one answer.
BOUND = NAME_SIZE // 8

CALLS = """
const [count, size, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const name = 'x'.repeat(size);
(async () => {
  let answered = 0;
  for (let i = 0; i < count; i += 20) {
    const batch = [];
    for (let j = i; j < Math.min(count, i + 20); j += 1) {
      batch.push(window.__velka.invoke(name).then(() => 'resolved', (e) => String(e)));
    }
    for (const said of await Promise.all(batch)) {
      if (said === 'resolved' || said.length < size) throw new Error(said.slice(0, 200));
      answered += 1;
    }
  }
  done({ answered });
})().catch((e) => done({ error: String(e) }));
"""


def rss_anon(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) * 1024
    raise Failure(f"no RssAnon in /proc/{pid}/status")


def calls(driver, count):
    began = time.monotonic()
    result = driver.run_async(CALLS, count, NAME_SIZE)
    if "error" in result or result.get("answered") != count:
        raise Failure(f"the calls through the bridge: {result}")
    return time.monotonic() - began


def main():
    options = rig_options(("--studio", {"required": True}))
    require_display_and_driver(options.driver)
    env = rig_env(options)
    env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS"), "quarantine_size_mb=0",
                                              "thread_local_quarantine_size_kb=0") if o)
    studio = Studio("studio", options.studio, options.out, env, options.driver)
    try:
        studio.open()
        studio.driver.s("POST", "/timeouts", {"script": 300000})
        wait_for("the hand-over to the main window", lambda: studio.find(HANDED_OVER), 60)
        pid = int(wait_for("the studio's process id", lambda: open(studio.pid_file).read().strip(), 30))
        took = calls(studio.driver, SETTLE_CALLS)
        before = rss_anon(pid)
        growth = []
        for _ in range(ROUNDS):
            took += calls(studio.driver, ROUND_CALLS)
            after = rss_anon(pid)
            growth.append((after - before) / ROUND_CALLS)
            before = after
        per_call = min(growth)
        print(f"{SETTLE_CALLS + ROUNDS * ROUND_CALLS} calls with answers of {NAME_SIZE // 1024} KiB in {took:.1f} s;"
              f" main process RssAnon {before / 2**20:.1f} MiB, growth per call in each round: "
              + ", ".join(f"{g:.0f} B" for g in growth))
        expect(per_call <= BOUND, f"the studio's memory grows by at most {BOUND} B per call to the page", per_call)
        studio.close_main()
        code = studio.exit_code(60)
        expect(code == 0, "closing the main window ends the studio with code 0", code)
    finally:
        studio.stop()
    errors = studio.stderr()
    expect(not sanitizer_report(errors), "no sanitizer report from the studio", errors[-4000:])
    return outcome(options.out)


if __name__ == "__main__":
    run(main)

#!/usr/bin/env python3
"""By hand, not in CI: how long a key typed into a code tab of the real
window takes to show (key to paint), and what the accessibility bus carries
meanwhile, with no accessibility bus (as for a user without a screen
reader), with the bus and a listener that asks what a screen reader asks
of each event (--bus on), or with Debian's Orca running (--bus orca;
apt-get install orca first; one Orca at a time). Then a build that fails
(Ctrl+R on a line that does not compile) and when its end is told.

The code tab is opened from the project tree (`--lines` makes it that many
lines longer first, with functions after its text), a line typed at its end
one key at a time through the X server (xdotool, `--delay` ms apart), each
key's time taken as it is sent; the page notes when its text shows the key
(the editor's lines changed, then the frame drawn). Printed: the key to
paint times (median, 90th percentile, worst), the bus events during the
typing by kind and by the role of their source (the most frequent first),
and for the build how long after Ctrl+R its failure was announced.

    python3 tests/e2e/xvfb_run.py -a -s "-screen 0 1280x1024x24" /usr/bin/python3 tests/e2e/bench_code_typing.py \\
        --driver /usr/bin/WebKitWebDriver --studio build/release/app/velka-studio \\
        --project tests/projects/motor_start_stop.vk2 --out /tmp/typing [--bus off|on|orca] [--delay 80] [--rounds 2] \\
        [--lines 400] [--orca-log full|speech] [--answers]

With --orca-log speech Orca keeps no debug log (as for a user), only its
speech lines, which the rig reads. With --answers (and a bus) the text's
accessible ancestors are listed, with their children, and the times the
page takes to answer a screen reader's questions about the text, at rest
and just after each key.
"""
import collections
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "gtk", "tests"))
sys.path.insert(0, HERE)
from webdriver_client import rig_options, run, sanitizer_env, wait_for  # noqa: E402
from studio_webview import Studio  # noqa: E402
from studio_window import activate, press, wait_for_window_manager  # noqa: E402
from studio_access import AccessBus, Events, STORE, find_all, studio_app, studio_home, window_ready  # noqa: E402

# Notes, for each key the page is handed in the code editor, when it came
# (the event's time) and when the editor's lines had changed after it and
# the next frame was drawn, as times since the epoch in ms.
PROBE = """
const text = document.querySelector('.editorarea .code-editor[data-active="true"] textarea');
const lines = document.querySelector('.editorarea .code-editor[data-active="true"] .view-lines');
window.__typed = [];
let waiting = [];
text.addEventListener('keydown', (e) => {
  if (e.key.length !== 1) return;
  const rec = { key: e.key, came: performance.timeOrigin + e.timeStamp, shown: null };
  window.__typed.push(rec);
  waiting.push(rec);
}, true);
new MutationObserver(() => {
  if (waiting.length === 0) return;
  const now = waiting;
  waiting = [];
  requestAnimationFrame(() => setTimeout(() => {
    const at = performance.timeOrigin + performance.now();
    for (const r of now) r.shown = at;
  }, 0));
}).observe(lines, { subtree: true, childList: true, characterData: true });
return true;
"""

# The same, in a plain text field of the page (the library view's search field).
FIELD_PROBE = """
const field = document.activeElement;
window.__typed = [];
field.addEventListener('keydown', (e) => {
  if (e.key.length !== 1) return;
  window.__typed.push({ key: e.key, came: performance.timeOrigin + e.timeStamp, shown: null });
}, true);
field.addEventListener('input', () => {
  const now = window.__typed.filter((r) => r.shown === null);
  requestAnimationFrame(() => setTimeout(() => {
    const at = performance.timeOrigin + performance.now();
    for (const r of now) r.shown = at;
  }, 0));
});
return true;
"""

# With --split: how long the page's own work for the typed keys took, by
# part: the key's handlers (keydown, then input to the end of its task, which
# takes the editor's edit and what follows it in the page), the animation
# frames (the editor draws in them), and every other task of 10 ms or more
# that kept the page from a timer due meanwhile.
SPLIT = """
window.__split = { keydown: 0, input: 0, frames: 0, gaps: 0, longest: 0 };
const add = (k, ms) => { window.__split[k] += ms; };
const text = document.querySelector('.editorarea .code-editor[data-active="true"] textarea');
for (const [type, key] of [['keydown', 'keydown'], ['input', 'input']]) {
  window.addEventListener(type, () => {
    const t0 = performance.now();
    setTimeout(() => add(key, performance.now() - t0), 0);
  }, true);
}
const raf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (cb) => raf((ts) => {
  const t0 = performance.now();
  try { cb(ts); } finally {
    const ms = performance.now() - t0;
    add('frames', ms);
    window.__split.longest = Math.max(window.__split.longest, ms);
  }
});
let last = performance.now();
const beat = () => {
  const now = performance.now();
  if (now - last > 14) add('gaps', now - last - 4);
  last = now;
  setTimeout(beat, 4);
};
beat();
return !!text;
"""

TEXT = "int counter = value + 1; total = counter * 2;"
FIELD_TEXT = "servo pulse motor driver"
KEYS = {" ": "space", "=": "equal", ";": "semicolon", "+": "plus", "*": "asterisk"}


def figures(values):
    values = sorted(values)
    if not values:
        return "none"
    p90 = values[min(len(values) - 1, int(round(0.9 * (len(values) - 1))))]
    return f"median {statistics.median(values):.0f} ms, 90th {p90:.0f} ms, worst {values[-1]:.0f} ms ({len(values)} keys)"


def type_line(window, text, delay):
    """`text` typed one key at a time; the time each was sent (s since the epoch)."""
    activate(window)
    sent = []
    for ch in text:
        sent.append(time.time())
        subprocess.run(["xdotool", "key", "--delay", "0", KEYS.get(ch, ch)], check=True)
        rest = delay / 1000 - (time.time() - sent[-1])
        if rest > 0:
            time.sleep(rest)
    return sent


def answer_times(pyatspi, app, window, events, text, delay):
    """The focused text's accessible ancestors up to the document, with
    their children, and how long the page takes to answer what a screen
    reader asks of each event (its index in its parent, its attributes),
    straight over D-Bus (no cache between): at rest, and just after each
    key of `text`, typed `delay` ms apart."""
    from gi.repository import Gio, GLib
    field = next(iter(find_all(app, lambda o: o.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT)
                               and o.getState().contains(pyatspi.STATE_FOCUSED))), None)
    if field is None:
        print("answers: no focused text found")
        return
    chain = [field]
    while chain[-1].getRole() != pyatspi.ROLE_DOCUMENT_WEB and chain[-1].parent is not None and len(chain) < 40:
        chain.append(chain[-1].parent)
    print(f"\nthe text's ancestors to the document ({len(chain)} objects, each with its children):")
    for o in chain:
        print(f"  {o.getRoleName():14s} {o.childCount:4d}  {o.name[:40]!r}")
    address = Gio.bus_get_sync(Gio.BusType.SESSION).call_sync(
        "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, GLib.VariantType("(s)"), 0, -1, None).unpack()[0]
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def ask(obj, method):
        t0 = time.perf_counter()
        bus.call_sync(obj.app.bus_name, obj.path, "org.a11y.atspi.Accessible", method, None, None, 0, 5000, None)
        return (time.perf_counter() - t0) * 1000

    methods = ("GetIndexInParent", "GetAttributes")
    rest = {m: [ask(field, m) for _ in range(30)] for m in methods}
    after = {m: [] for m in methods}
    walk = []
    activate(window)
    for ch in text:
        sent = time.time()
        subprocess.run(["xdotool", "key", "--delay", "0", KEYS.get(ch, ch)], check=True)
        for m in methods:
            after[m].append(ask(field, m))
        walk.append(sum(ask(o, m) for o in chain[1:] for m in methods))
        events.pump(max(0.0, delay / 1000 - (time.time() - sent)))
    for m in methods:
        print(f"answers, {m}: at rest median {statistics.median(rest[m]):.2f} ms; just after a key"
              f" median {statistics.median(after[m]):.2f} ms, worst {max(after[m]):.1f} ms")
    print(f"answers, both of every ancestor just after those: median {statistics.median(walk):.1f} ms, worst {max(walk):.1f} ms")


def announced(text):
    return lambda e: (e[0].startswith("object:state-changed:showing") and e[3] == 1
                      and e[1] in ("notification", "alert") and e[2].startswith(text))


def main():
    options = rig_options(("--studio", {"required": True}), ("--project", {"required": True}),
                          ("--bus", {"default": "on", "choices": ("off", "on", "orca")}),
                          ("--delay", {"type": int, "default": 80}), ("--rounds", {"type": int, "default": 2}),
                          ("--field", {"default": "code", "choices": ("code", "search")}),
                          ("--lines", {"type": int, "default": 0}), ("--split", {"action": "store_true"}),
                          ("--orca-log", {"default": "full", "choices": ("full", "speech")}),
                          ("--answers", {"action": "store_true"}))
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bus = studio = orca = events = None
    log = os.path.join(options.out, "orca.log")
    try:
        wait_for_window_manager(wm)
        env = dict(os.environ)
        if options.bus == "off":
            env["NO_AT_BRIDGE"] = "1"
            env.pop("AT_SPI_BUS_ADDRESS", None)
        else:
            bus = AccessBus(options.out)
            os.environ.clear()
            os.environ.update(bus.env)
            env = dict(bus.env)
            import pyatspi  # after the environment names the private bus
            events = Events(pyatspi, ["object:state-changed", "object:children-changed", "object:active-descendant-changed",
                                      "object:property-change", "object:text-changed", "object:selection-changed",
                                      "object:text-caret-moved", "object:text-selection-changed"])
        work, home = studio_home(options, "en")
        project = os.path.join(work, os.path.basename(options.project))
        shutil.copyfile(options.project, project)
        studio = Studio("typing", options.studio, options.out,
                        sanitizer_env(env, options.lsan_suppressions, options.ubsan_suppressions), options.driver, home=home)
        studio.open()
        driver = studio.driver
        window = window_ready(driver)
        driver.run_async(STORE.replace("BODY", "(s) => s.open(arguments[0])"), project)
        wait_for("the project's title", lambda: driver.s("GET", "/title").startswith(os.path.basename(project)), 30)
        if options.lines > 0:
            # A longer first tab: functions of four lines each after its text.
            more = "".join(f"\nint helper{i}(int a) {{\n  return a * {i} + {i % 7};\n}}\n" for i in range(options.lines // 4))
            driver.run_async(STORE.replace("BODY", "(s) => s.setCodeContent(0, s.vk2.project.code[0].content + arguments[0])"), more)
            lines = driver.run_async(STORE.replace("BODY", "(s) => s.vk2.project.code[0].content.split('\\n').length"))
            print(f"the code tab's lines: {lines}")
        if options.bus == "orca":
            orca_home = os.path.join(work, "orca")
            os.makedirs(orca_home)
            oenv = dict(bus.env, XDG_DATA_HOME=orca_home, XDG_CONFIG_HOME=orca_home, HOME=orca_home)
            quiet = ["--speech-only"] if options.orca_log == "speech" else []
            orca = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "orca_launch.py"), "--debug-file", log, *quiet,
                                     "-u", orca_home], env=oenv, stdout=open(os.path.join(options.out, "orca.out"), "w"),
                                    stderr=subprocess.STDOUT)
            wait_for("Orca to speak", lambda: os.path.exists(log) and "SPEECH OUTPUT" in open(log, errors="replace").read(), 60)
            time.sleep(3)
        text = TEXT
        if options.field == "search":
            driver.run("document.querySelector('.activitybar__button[data-activity=\"library\"]').focus();")
            press(window, "space")
            wait_for("the search field", lambda: driver.run("return !!document.querySelector('.library__search');"), 30)
            driver.run("document.querySelector('.library__search').focus();")
            time.sleep(3)
            driver.run(FIELD_PROBE)
            text = FIELD_TEXT
        else:
            driver.run("document.querySelector('.tree__row[data-kind=\"code\"][data-index=\"0\"]').focus();")
            press(window, "Return")
            area = ".editorarea .code-editor[data-active=\"true\"] textarea"
            wait_for("the code editor's focus", lambda: driver.run(f"return document.activeElement?.matches('{area}') === true;"), 30)
            # The language server's first round over, so that each run types into the same state.
            time.sleep(8)
            if events:
                events.pump(1.0)
            driver.run(PROBE)
            if options.split:
                driver.run(SPLIT)
            press(window, "ctrl+End")
        all_delays, counts, roles, sources = [], collections.Counter(), collections.Counter(), collections.Counter()
        started = len(events.seen) if events else 0
        for r in range(options.rounds):
            press(window, "ctrl+a" if options.field == "search" else "Return")
            if events:
                events.pump(0.5)
            driver.run("window.__typed.length = 0;")
            if options.split:
                driver.run("for (const k of Object.keys(window.__split)) window.__split[k] = 0;")
            begin = len(events.seen) if events else 0
            sent = type_line(window, text, options.delay)
            # Every key shown, or a minute for the page to catch up.
            deadline = time.time() + 60
            while time.time() < deadline:
                if events:
                    events.pump(0.2)
                else:
                    time.sleep(0.2)
                typed = driver.run("return window.__typed;")
                if len(typed) >= len(text) and all(t["shown"] for t in typed):
                    break
            typed = driver.run("return window.__typed;")
            if events:
                # What the round sent, also what is still on its way.
                events.pump(1.5)
            delays = [t["shown"] - s * 1000 for t, s in zip(typed, sent) if t["shown"]]
            came = [t["came"] - s * 1000 for t, s in zip(typed, sent)]
            all_delays += delays
            if options.split:
                split = driver.run("return window.__split;")
                n = max(1, len(typed))
                print("  the page's work a key: " + ", ".join(
                    f"{k} {split[k] / n:.1f} ms" for k in ("keydown", "input", "frames", "gaps"))
                    + f"; the longest frame {split['longest']:.0f} ms", flush=True)
            print(f"round {r + 1}: {len(typed)} of {len(text)} keys reached the page; key to paint {figures(delays)};"
                  f" key to the page's event {figures(came)}", flush=True)
            if events:
                for e in events.since(begin):
                    counts[e[0]] += 1
                    roles[f"{e[0]} [{e[1]}]"] += 1
                    if e[0].startswith("object:text-changed"):
                        sources[f"[{e[1]}] {e[2]!r}"] += 1
        if options.split and options.field == "code":
            # The store's part alone: the tab's text set as a key sets it, to the end of the task.
            store_ms = driver.run_async(STORE.replace("BODY", """async (s) => {
                let total = 0;
                for (let i = 0; i < 20; i += 1) {
                    const t0 = performance.now();
                    s.setCodeContent(0, s.vk2.project.code[0].content + ' ');
                    await new Promise((r) => setTimeout(r, 0));
                    total += performance.now() - t0;
                    await new Promise((r) => setTimeout(r, 80));
                }
                return total / 20;
            }"""))
            print(f"the store's part of a key (the text set, to the end of its task): {store_ms:.1f} ms")
        print(f"\nbus {options.bus}: key to paint over {options.rounds} rounds, a key each {options.delay} ms: {figures(all_delays)}")
        if events:
            typed_events = len(events.seen) - started
            keys = options.rounds * len(text)
            print(f"bus events while typing: {typed_events} for {keys} keys ({typed_events / keys:.1f} a key)")
            for kind, n in counts.most_common(12):
                print(f"  {n:6d} {kind}")
            print("by source role:")
            for kind, n in roles.most_common(12):
                print(f"  {n:6d} {kind}")
            print("text changes by source:")
            for kind, n in sources.most_common(6):
                print(f"  {n:6d} {kind}")
        if options.answers and events:
            pid = int(open(studio.pid_file).read().strip())
            answer_times(pyatspi, studio_app(pyatspi, pid), window, events, text, options.delay)
        if options.field == "search":
            return 0
        # A build that fails on the typed lines, and when its end is told.
        driver.run("document.querySelector(arguments[0]).focus();", area)
        begin = len(events.seen) if events else 0
        pressed, pressed_mono = time.time(), time.monotonic()
        press(window, "ctrl+r")
        # The failure's end: its problems listed (the panel then shows them), or its log's last line.
        failed = ("return !!document.querySelector('.problems [role=option]')"
                  " || /compile failed|Build failed/.test(document.querySelector('.bottompanel__log')?.textContent ?? '');")
        deadline = time.time() + 240
        while time.time() < deadline and not driver.run(failed):
            if events:
                events.pump(0.2)
            else:
                time.sleep(0.2)
        ended = time.time()
        print(f"\nbuild: its log showed the failure {ended - pressed:.1f} s after Ctrl+R")
        if events:
            try:
                e = events.wait("the failure told", announced("Build failed"), 60, begin)
                print(f"the failure was told {e[5] - pressed_mono:.1f} s after Ctrl+R: {e[2]!r} ({e[1]})")
            except Exception:
                print("the failure was not told")
            during = events.since(begin)
            print(f"bus events from Ctrl+R until then: {len(during)}")
            for kind, n in collections.Counter(f"{e[0]} [{e[1]}]" for e in during).most_common(8):
                print(f"  {n:6d} {kind}")
        if orca:
            time.sleep(5)
            lines = open(log, errors="replace").read().splitlines()
            said = [line.split("SPEECH OUTPUT: ", 1)[1].strip() for line in lines if "SPEECH OUTPUT:" in line]
            deluge = sum(1 for line in lines if "deluge" in line.lower())
            print(f"Orca: {deluge} log lines about a deluge; said last: {said[-8:]}")
    finally:
        if orca is not None:
            orca.terminate()
            try:
                orca.wait(10)
            except subprocess.TimeoutExpired:
                # Orca can take longer to leave: the studio and its driver still go.
                orca.kill()
                orca.wait()
        if studio is not None:
            studio.stop()
        wm.terminate()
        wm.wait(10)
        if bus is not None:
            bus.stop()
    return 0


if __name__ == "__main__":
    run(main, subprocess.CalledProcessError)

#!/usr/bin/env python3
"""Run by hand: what the studio's processes (main, the web view's web and
network processes) cost in the real window, in one of three rigs, each with
the sample project open (named on the command line), under a window manager:

  idle   the CPU time of each process over --seconds (120), from
         /proc/<pid>/stat (utime + stime), with nothing done: the studio
         started as a user starts it (no automation), read from 30 s after
         its main window was handed over; in % of one core;
  peaks  Pss_Anon of every process read every 0.25 s from the start to 10 s
         after the studio is usable, and through File > Open of the project
         after an empty start (the GTK file chooser, its path typed into the
         location field) to 10 s after: the highest sum in each phase, the
         processes that made it, and how long the sum stayed over --limit;
  soak   live monitoring of the sample's firmware in the simulator with value
         writes (the value-write popup writing M5 as fast as each write is
         answered) for --minutes: Pss_Anon and RSS of each process every
         10 s, and the growth per hour of each (a straight line fitted to
         the readings after the first two minutes); --no-writes monitors
         alone;
  cycles what a user does over and over for --minutes (15): types three
         lines at the end of the main code tab by keys, builds (Ctrl+R),
         uploads (Ctrl+U) into the simulated board (the Mega's boot loader
         in the simulator, written through the Arduino tool stand-in's
         avrdude), turns live monitoring on from the serial monitor's
         button, writes --writes (5) values to M5 from the value-write
         popup by keys, closes the popup by Escape, turns monitoring off
         --monitor-seconds (30) after it came on and takes the lines back
         with Ctrl+Z. Pss_Anon and RSS of each process every 10 s,
         whatever the cycle is doing: the growth per hour of each lasting
         one (main, web, network, language server, clangd; fitted as in
         soak, and over the second half alone), each tool process of a
         build or an upload apart with its highest reading, and the sum's
         median per quarter of the run and its highest; per cycle the
         times of its steps, the page's element count and the serial
         monitor's text length. The run ends after the cycle that passes
         --minutes; readings.json in its folder keeps every reading.
         With --smaps-minutes N the main process's memory map and its
         threads (name, stack pointer) are kept every N minutes, and at the
         end the anonymous regions that grew, came or went between the
         snapshot at 2 min and the last are listed, each named by what it
         is (a thread's stack, a malloc arena of 64 MiB, glibc's heap,
         memory mapped without swap reserved as WebKit's allocator maps
         it, or plain), with the thread count by name over the run;
  typing fast type-and-undo in the main code tab: --rounds (20) rounds,
         each typing --lines (10) comment lines at the end of the tab as
         fast as the keys go (WebDriver's, or the X server's through
         xdotool with --x-keys), then Ctrl+Z until the tab's text is what it
         was; Pss_Anon of each process after each round, and of the web
         process 0, 10, 30, 60 and 120 s after the last.

    xvfb-run -a -s "-screen 0 1280x1024x24" python3 tests/e2e/bench_window_load.py idle|peaks|soak|cycles|typing \\
        --studio build/release/app/velka-studio [--avrsim build/release/tools/avrsim/avrsim] \\
        [--seconds 120] [--minutes 15] [--monitor-seconds 30] [--writes 5] [--smaps-minutes 5] \\
        [--rounds 20] [--lines 10] [--x-keys] [--runs 1]

Use a release build: a sanitizer build's figures say nothing. CPU time is
disturbed by other load on the machine only a little (it is the process's
own), memory hardly at all.
"""

import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "gtk", "tests"))
sys.path.insert(0, HERE)
from webdriver_client import Failure, require_display_and_driver, require_tools, wait_for  # noqa: E402
from studio_webview import HANDED_OVER, Studio, keys  # noqa: E402
from studio_window import descendants  # noqa: E402
from bench_memory import MIB, open_from_menu, order, role_of, rollup, start_studio, wait_usable  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
SETTINGS = '[app]\nlanguage = "en"\n\n[diagnostics]\nnotice_seen = true\n'


def home_with_project(out, project):
    """A fresh home whose settings need no first-start notice, and a copy of
    the project in the work folder."""
    shutil.rmtree(out, ignore_errors=True)
    work = os.path.join(out, "work")
    home = os.path.join(work, "home")
    config = os.path.join(home, "config", "com.velka.studio2")
    os.makedirs(config)
    with open(os.path.join(config, "settings.toml"), "w") as f:
        f.write(SETTINGS)
    copy = os.path.join(work, os.path.basename(project))
    shutil.copyfile(project, copy)
    return home, copy


def processes(main):
    """Each process of the studio: (pid, role)."""
    return [(pid, role_of(pid, main)) for pid in [main] + descendants(main)]


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, ValueError, IndexError):
        return None


# --- idle --------------------------------------------------------------------

def idle(options, env, index):
    out = os.path.join(options.out, f"idle-{index}")
    home, project = home_with_project(out, options.project)
    env = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), NO_COLOR="1")
    log = os.path.join(home, "data", "com.velka.studio2", "logs", "app.log")
    with open(os.path.join(out, "stderr.log"), "w") as err:
        studio = subprocess.Popen([options.studio, project], env=env, stdout=subprocess.DEVNULL, stderr=err)
    try:
        wait_for("the hand-over to the main window",
                 lambda: os.path.exists(log) and HANDED_OVER in open(log, encoding="utf-8", errors="replace").read(), 90)
        time.sleep(30)
        pids = processes(studio.pid)
        first = {pid: cpu_ticks(pid) for pid, _ in pids}
        began = time.monotonic()
        time.sleep(options.seconds)
        took = time.monotonic() - began
        last = {pid: cpu_ticks(pid) for pid, _ in pids}
        rows = {}
        for pid, role in pids:
            if first[pid] is None or last[pid] is None:
                continue
            row = rows.setdefault(role, [0, 0, 0])
            row[0] += last[pid] - first[pid]
            row[1] += 1
            row[2] += (rollup(pid) or {}).get("pss_anon", 0)
        print(f"\nidle run {index}: CPU over {took:.0f} s, from 30 s after the hand-over")
        print(f"  {'process':<22}{'CPU s':>8}{'% core':>9}{'Pss_Anon MiB':>14}")
        total = 0
        for role in order(rows):
            ticks, count, anon = rows[role]
            total += ticks
            label = role + (f" ({count})" if count > 1 else "")
            print(f"  {label:<22}{ticks / TICKS:>8.2f}{100 * ticks / TICKS / took:>9.2f}{anon / MIB:>14.1f}")
        print(f"  {'all':<22}{total / TICKS:>8.2f}{100 * total / TICKS / took:>9.2f}")
        return {role: 100 * ticks / TICKS / took for role, (ticks, _, _) in rows.items()}
    finally:
        studio.kill()
        studio.wait()


# --- peaks -------------------------------------------------------------------

class Sampler(threading.Thread):
    """Pss_Anon of every process of the studio every `period` seconds."""

    def __init__(self, pid_of, period=0.25):
        super().__init__(daemon=True)
        self.pid_of = pid_of
        self.period = period
        self.samples = []  # (time, {role: [MiB of each process]})
        self.stopping = threading.Event()

    def run(self):
        main = None
        while not self.stopping.is_set():
            main = main or self.pid_of()
            if main:
                rows = {}
                for pid, role in processes(main):
                    figures = rollup(pid)
                    if figures is not None:
                        rows.setdefault(role, []).append(figures["pss_anon"] / MIB)
                self.samples.append((time.monotonic(), rows))
            self.stopping.wait(self.period)

    def mark(self):
        return len(self.samples)

    def stop(self):
        self.stopping.set()
        self.join(10)

    def report(self, title, begin, end, limit):
        samples = self.samples[begin:end]
        if not samples:
            print(f"\n{title}: no reading")
            return None
        sums = [sum(sum(v) for v in rows.values()) for _, rows in samples]
        top = max(range(len(sums)), key=sums.__getitem__)
        over = sum(self.period for s in sums if s > limit)
        when, rows = samples[top]
        parts = ", ".join(f"{role} " + " + ".join(f"{v:.0f}" for v in rows[role]) for role in order(rows))
        print(f"\n{title}: highest {sums[top]:.1f} MiB at {when - samples[0][0]:.2f} s ({parts});"
              f" over {limit:.0f} MiB for {over:.2f} s; {len(samples)} readings")
        two = [i for i, (_, r) in enumerate(samples) if len(r.get("web", [])) > 1]
        if two:
            print(f"  two web processes for {len(two) * self.period:.2f} s, from {samples[two[0]][0] - samples[0][0]:.2f} s")
        return sums[top]


def peaks(options, env, index):
    results = {}
    for way in ("command", "menu"):
        out = os.path.join(options.out, f"peaks-{index}-{way}")
        home, project = home_with_project(out, options.project)
        studio = Studio("bench", options.studio, out, env, options.driver, home=home)

        def pid_of():
            try:
                return int(open(studio.pid_file).read().strip() or 0)
            except (OSError, ValueError):
                return 0
        sampler = Sampler(pid_of)
        sampler.start()
        try:
            if way == "command":
                start_studio(studio, project)
                wait_usable(studio, os.path.basename(project))
                time.sleep(10)
                results["start"] = sampler.report(f"run {index}, start with the project", 0, sampler.mark(), options.limit)
            else:
                start_studio(studio)
                wait_usable(studio, None)
                time.sleep(10)
                begin = sampler.mark()
                results["empty start"] = sampler.report(f"run {index}, empty start", 0, begin, options.limit)
                open_from_menu(studio.driver, project, out)
                wait_usable(studio, os.path.basename(project))
                time.sleep(10)
                results["open"] = sampler.report(f"run {index}, File > Open", begin, sampler.mark(), options.limit)
        finally:
            sampler.stop()
            studio.stop()
    return results


# --- soak --------------------------------------------------------------------

def slope_per_hour(points):
    """The least-squares slope of (seconds, MiB) in MiB per hour."""
    n = len(points)
    if n < 2:
        return float("nan")
    mx = sum(t for t, _ in points) / n
    my = sum(v for _, v in points) / n
    den = sum((t - mx) ** 2 for t, _ in points)
    return 3600 * sum((t - mx) * (v - my) for t, v in points) / den if den else float("nan")


WRITE_LOOP = """
const [seconds, done] = [arguments[0], arguments[arguments.length - 1]];
const popup = document.querySelector('.memory-force-popup');
const input = (label) => popup.querySelector(`input[aria-label="${label}"]`);
const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
const type = (field, text) => { set.call(field, text); field.dispatchEvent(new Event('input', { bubbles: true })); };
const enter = (field) => field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
const until = (test) => new Promise((ok, fail) => { const began = Date.now();
  const look = () => test() ? ok() : Date.now() - began > 30000 ? fail(new Error('no answer')) : setTimeout(look, 5); look(); });
(async () => {
  const end = Date.now() + seconds * 1000;
  let writes = window.__soakWrites ?? 0;
  while (Date.now() < end) {
    const value = input(arguments[1]);
    type(value, writes % 2 === 0 ? '1' : '0');
    enter(value);
    await until(() => { const v = input(arguments[1]); return v && v.value === '' && !v.disabled; });
    writes += 1;
  }
  window.__soakWrites = writes;
  done({ writes });
})().catch((e) => done({ error: String(e) }));
"""


def soak(options, env, index):
    out = os.path.join(options.out, f"soak-{index}")
    home, project = home_with_project(out, options.project)
    studio = Studio("bench", options.studio, out, env, options.driver, home=home)
    sim = None
    try:
        start_studio(studio, project)
        wait_usable(studio, os.path.basename(project))
        driver = studio.driver
        main = int(open(studio.pid_file).read().strip())
        opened = driver.invoke("open_project", {"path": project})
        if not opened.get("ok"):
            raise Failure(f"open_project: {opened}")
        built = driver.invoke("build_sketch", {"project": opened["value"], "boardId": opened["value"]["board"]["target"],
                                               "checkDuplicateCoils": True, "ladderEnabled": True})
        if not built.get("ok") or not built["value"].get("success"):
            raise Failure(f"build_sketch: {json.dumps(built)[:2000]}")
        folder = re.search(r"Sketch directory: (.*)\n", built["value"]["log"]).group(1)
        elf = next(f for f in os.listdir(os.path.join(folder, "build")) if f.endswith(".elf"))
        sim, uart = start_simulator([options.avrsim, os.path.join(folder, "build", elf)])
        choose_port(driver, uart, project)
        wait_for("the monitor tab", lambda: driver.run(
            "const t = document.querySelector('.bottompanel__tab[data-tab=\"monitor\"]'); if (t) t.click(); return !!t;"), 10)
        wait_for("the live button", lambda: driver.run(
            "const b = document.querySelector('.monitor__btn--live'); if (b) b.click(); return !!b;"), 10)
        wait_for("fresh frames", lambda: driver.run(
            "return !!document.querySelector('.monitor__btn--live[data-frames=\"fresh\"]');"), 30)
        driver.run("document.querySelector('.menubar__title[data-menu=\"run\"]').click(); return null;")
        wait_for("the write item", lambda: driver.run(
            "const i = [...document.querySelectorAll('.menubar__dropdown .menu__item')]"
            ".find((e) => e.textContent.includes('Write Value to Arduino')); if (i) i.click(); return !!i;"), 10)
        wait_for("the value-write popup", lambda: driver.run("return !!document.querySelector('.memory-force-popup');"), 10)
        driver.run("const f = document.querySelector('.memory-force-popup input[aria-label=\"Memory address to write\"]');"
                   "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, 'M5');"
                   "f.dispatchEvent(new Event('input', { bubbles: true })); return null;")
        driver.s("POST", "/timeouts", {"script": 120000})
        began = time.monotonic()
        readings = []  # (seconds, {role: (pss_anon MiB, rss MiB)})
        writes = 0
        while time.monotonic() - began < options.minutes * 60:
            if options.no_writes:
                time.sleep(10)
            else:
                result = driver.run_async(WRITE_LOOP, 10, "Value to write")
                if "error" in result:
                    raise Failure(f"the writes: {result['error']}")
                writes = result["writes"]
            rows = {role: (anon, rss) for role, (anon, rss, _) in by_role(main).items()}
            readings.append((time.monotonic() - began, rows))
            if len(readings) % 6 == 0:
                print(f"  {readings[-1][0] / 60:5.1f} min, {writes} writes: "
                      + ", ".join(f"{r} {a:.1f}" for r, (a, _) in sorted(rows.items())), flush=True)
        took = time.monotonic() - began
        fitted = [(t, rows) for t, rows in readings if t >= 120]
        print(f"\nsoak run {index}: {took / 60:.1f} min of monitoring, {writes} writes"
              f" ({1000 * took / max(writes, 1):.0f} ms a write); growth fitted from 2 min on, per hour:")
        print(f"  {'process':<16}{'Pss_Anon first':>16}{'last':>8}{'MiB/h':>9}{'RSS MiB/h':>11}")
        growth = {}
        roles = sorted({r for _, rows in fitted for r in rows})
        for role in roles:
            anon = [(t, rows[role][0]) for t, rows in fitted if role in rows]
            rss = [(t, rows[role][1]) for t, rows in fitted if role in rows]
            growth[role] = slope_per_hour(anon)
            print(f"  {role:<16}{anon[0][1]:>16.1f}{anon[-1][1]:>8.1f}{growth[role]:>9.1f}{slope_per_hour(rss):>11.1f}")
        totals = [(t, sum(a for a, _ in rows.values())) for t, rows in readings]
        quarter = max(1, len(totals) // 4)
        median = lambda xs: sorted(xs)[len(xs) // 2]  # noqa: E731
        print(f"  all: median {median([v for _, v in totals[:quarter]]):.1f} MiB in the first quarter,"
              f" {median([v for _, v in totals[-quarter:]]):.1f} in the last, highest {max(v for _, v in totals):.1f}")
        with open(os.path.join(out, "readings.json"), "w") as f:
            json.dump(readings, f)
        return growth
    finally:
        studio.stop()
        if sim is not None and sim.poll() is None:
            sim.kill()
            sim.wait()


# --- cycles ------------------------------------------------------------------

BOOT_LOADER = "/usr/share/arduino/hardware/arduino/avr/bootloaders/stk500v2/stk500boot_v2_mega2560.hex"
# What each cycle types at the end of the code tab, a line at a time (global
# declarations, so that the tab still builds with them).
TYPED = ["int cycleCount = 0;", "long cycleTotal = 1;", "unsigned cycleMask = 3;"]
# The roles read for as long as the studio runs; any other process (the
# Arduino tools of a build or an upload) is a tool.
LASTING = ("main", "web", "network", "lang. server", "clangd")
EDITOR_LINES = ("return [...document.querySelectorAll('.code-editor[data-active=\"true\"] .view-line')]"
                ".sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))"
                ".map((l) => l.textContent.replace(/\\u00a0/g, ' '));")
LOG_STATE = ("const tab = document.querySelector('.bottompanel__tab[data-tab=\"build\"]');"
             "if (tab && tab.getAttribute('aria-selected') !== 'true') tab.click();"
             "return document.querySelector('.bottompanel__log[role=\"log\"]')?.dataset.state ?? null;")
PAGE_COUNTS = ("return { nodes: document.getElementsByTagName('*').length,"
               " monitor: document.querySelector('.monitor__text')?.textContent.length ?? 0 };")


def by_role(main):
    """Pss_Anon and RSS in MiB of the studio's processes now, summed by role,
    with how many processes each role has: {role: (anon, rss, count)}."""
    rows = {}
    for pid, role in processes(main):
        figures = rollup(pid)
        if figures is not None:
            anon, rss, count = rows.get(role, (0, 0, 0))
            rows[role] = (anon + figures["pss_anon"] / MIB, rss + figures["rss"] / MIB, count + 1)
    return rows


class Readings(threading.Thread):
    """Pss_Anon and RSS of every process of the studio every `period`
    seconds: the lasting ones by role, each tool process by its name."""

    def __init__(self, main, period=10.0, smaps=None, smaps_every=0.0):
        super().__init__(daemon=True)
        self.main = main
        self.period = period
        self.smaps = smaps  # the folder the main process's memory maps are kept in
        self.smaps_every = smaps_every
        self.snapshots = []  # (seconds, file)
        self.began = time.monotonic()
        self.readings = []  # (seconds, {role: (pss_anon MiB, rss MiB, count)}, what the cycle was doing)
        self.doing = "start"
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            rows = by_role(self.main)
            at = time.monotonic() - self.began
            self.readings.append((at, rows, self.doing))
            if self.smaps and self.smaps_every > 0 and (
                    not self.snapshots or at - self.snapshots[-1][0] >= self.smaps_every * 60
                    or (len(self.snapshots) == 1 and at >= 120)):
                self.snapshots.append((at, snapshot_map(self.main, self.smaps, at)))
            self.stopping.wait(self.period)

    def stop(self):
        self.stopping.set()
        self.join(30)


def choose_port(driver, uart, project):
    """The page told to use the board's terminal, reloaded with the project,
    and its bottom panel open."""
    driver.run("localStorage.setItem('velka:serialPort', arguments[0]); location.reload(); return null;", uart)
    time.sleep(2)
    wait_for("the project after the reload", lambda: driver.s("GET", "/title").startswith(os.path.basename(project)), 60)
    wait_for("the shell", lambda: driver.run("return !!document.querySelector('.shell');"), 30)
    if driver.run("return document.querySelector('.shell').getAttribute('data-panel-open');") != "true":
        driver.run("document.body.focus(); return null;")
        keys(driver, "\ue009j")


def start_simulator(argv):
    """The simulator run as `argv`, once it said it is ready; what it says
    after that is read and let go. (process, its UART's terminal)"""
    sim = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    said = ""
    while "ready" not in said.splitlines():
        line = sim.stdout.readline()
        if not line:
            raise Failure("the simulator ended: " + said)
        said += line
    threading.Thread(target=lambda: [None for _ in sim.stdout], daemon=True).start()
    return sim, re.search(r"^uart0 (\S+)$", said, re.M).group(1)


def simulated_board(options):
    """The simulator with the Mega's boot loader and an erased flash; opening
    its terminal resets it, as a board's auto-reset does. (process, terminal)"""
    return start_simulator([options.avrsim, "--bootloader", BOOT_LOADER, "--reset-on-open"])


def focus_code_tab(driver):
    """The first code tab from the project tree by Enter, as a user moves
    to it with the keyboard; waits until the editor has the keyboard."""
    driver.run("document.querySelector('.tree__row[data-kind=\"code\"][data-index=\"0\"]').focus(); return null;")
    keys(driver, "\ue007")
    wait_for("the code editor to take the keyboard",
             lambda: driver.run("return !!document.activeElement?.closest('.monaco-editor');"), 20)
    wait_for("the code editor's lines", lambda: driver.run(EDITOR_LINES), 20)
    time.sleep(0.3)


def type_lines(driver):
    """Ctrl+End, then each line of TYPED after an Enter, key by key."""
    keys(driver, "\ue009\ue010")
    for line in TYPED:
        keys(driver, "\ue007", *line)
    wait_for("the typed lines", lambda: driver.run(EDITOR_LINES)[-len(TYPED):] == TYPED, 20)


def take_back(driver, before):
    """Ctrl+Z until the tab holds its text from before the typing."""
    for _ in range(60):
        if driver.run(EDITOR_LINES) == before:
            return
        keys(driver, "\ue009z")
        time.sleep(0.15)
    raise Failure(f"Ctrl+Z did not take the typing back: {driver.run(EDITOR_LINES)}")


# The build log's states as they come, looked at every 5 ms (an element
# made anew would escape an observer of its attribute).
WATCH_LOG = ("clearInterval(window.__logWatch); window.__logStates = [];"
             "window.__logWatch = setInterval(() => { const s = document.querySelector("
             "'.bottompanel__log[role=\"log\"]')?.dataset.state; if (s !== window.__logStates.at(-1))"
             " window.__logStates.push(s); }, 5); return null;")


def run_from_keys(driver, what, press, seconds, ends_with=None):
    """The build or upload that `press` starts, waited for to the end: the
    build log seen running after the press and then ended (a run before it
    ended the same way); its text ending with `ends_with` when given."""
    wait_for("the build output tab", lambda: driver.run(LOG_STATE) is not None, 10)
    driver.run(WATCH_LOG)
    keys(driver, press)
    wait_for(f"the {what} to start", lambda: driver.run("return window.__logStates.includes('running');"), 30)
    state = wait_for(f"the {what} to finish", lambda: (lambda s: s if s in ("success", "failed", "cancelled") else None)(
        driver.run(LOG_STATE)), seconds)
    driver.run("clearInterval(window.__logWatch); return null;")
    log = driver.run("return document.querySelector('.bottompanel__log[role=\"log\"]')?.textContent ?? '';")
    if state != "success" or (ends_with is not None and not log.rstrip().endswith(ends_with)):
        raise Failure(f"the {what} ended {state}: {log[-2000:]}")


def monitor_and_write(driver, seconds, writes):
    """Live monitoring on from the serial monitor's button; the value-write
    popup from the Run menu, M5 typed into its address field and `writes`
    values (1 and 0 in turn) typed into its value field, each with Enter
    once the one before was answered; the popup closed by Escape; monitoring
    left on until `seconds` after it came on, then off again."""
    driver.run("const t = document.querySelector('.bottompanel__tab[data-tab=\"monitor\"]'); t.click(); return null;")
    wait_for("the live button", lambda: driver.run(
        "const b = document.querySelector('.monitor__btn--live'); if (b) b.click(); return !!b;"), 10)
    wait_for("fresh frames", lambda: driver.run(
        "return !!document.querySelector('.monitor__btn--live[aria-pressed=\"true\"][data-frames=\"fresh\"]');"), 30)
    began = time.monotonic()
    driver.run("document.querySelector('.menubar__title[data-menu=\"run\"]').click(); return null;")
    wait_for("the write item", lambda: driver.run(
        "const i = [...document.querySelectorAll('.menubar__dropdown .menu__item')]"
        ".find((e) => e.textContent.includes('Write Value to Arduino')); if (i) i.click(); return !!i;"), 10)
    field = "document.activeElement?.getAttribute('aria-label')"
    wait_for("the popup's address field", lambda: driver.run(f"return {field};") == "Memory address to write", 10)
    keys(driver, *"M5", "\ue007")
    wait_for("the popup's value field", lambda: driver.run(f"return {field};") == "Value to write", 10)
    for i in range(writes):
        keys(driver, "1" if i % 2 == 0 else "0", "\ue007")
        wait_for("the write's answer", lambda: driver.run(
            "const v = document.activeElement; return v?.getAttribute('aria-label') === 'Value to write'"
            " && v.value === '' && !document.querySelector('.memory-force-popup__error')?.textContent;"), 30)
        time.sleep(0.5)
    keys(driver, "\ue00c")
    wait_for("the popup to close", lambda: driver.run("return !document.querySelector('.memory-force-popup');"), 10)
    time.sleep(max(0.0, seconds - (time.monotonic() - began)))
    driver.run("document.querySelector('.monitor__btn--live').click(); return null;")
    wait_for("monitoring off", lambda: driver.run(
        "return !!document.querySelector('.monitor__btn--live[aria-pressed=\"false\"]');"), 20)
    return writes


def growth_table(readings, roles, since):
    """Per role: first and last Pss_Anon and RSS, and the growth per hour
    fitted from `since` on and over the run's second half alone (a warming
    up that levels off shows in the first and hardly in the second)."""
    half = readings[-1][0] / 2
    print(f"  {'process':<22}{'Pss_Anon first':>15}{'last':>8}{'MiB/h':>9}{'2nd half':>10}"
          f"{'RSS first':>11}{'last':>8}{'MiB/h':>9}")
    for role in roles:
        rows = [(t, r[role]) for t, r, _ in readings if t >= since and role in r]
        if not rows:
            continue
        count = max(c for _, (_, _, c) in rows)
        label = role + (f" ({count})" if count > 1 else "")
        late = slope_per_hour([(t, v[0]) for t, v in rows if t >= half])
        print(f"  {label:<22}{rows[0][1][0]:>15.1f}{rows[-1][1][0]:>8.1f}{slope_per_hour([(t, v[0]) for t, v in rows]):>9.1f}"
              f"{late:>10.1f}{rows[0][1][1]:>11.1f}{rows[-1][1][1]:>8.1f}{slope_per_hour([(t, v[1]) for t, v in rows]):>9.1f}")


def cycles(options, env, index):
    out = os.path.join(options.out, f"cycles-{index}")
    home, project = home_with_project(out, options.project)
    if not os.path.exists(BOOT_LOADER):
        raise Failure(f"no boot loader for the simulated board at {BOOT_LOADER} (scripts/setup)")
    studio = Studio("bench", options.studio, out, env, options.driver, home=home)
    sim = None
    sampler = None
    try:
        start_studio(studio, project)
        wait_usable(studio, os.path.basename(project))
        driver = studio.driver
        main = int(open(studio.pid_file).read().strip())
        sim, uart = simulated_board(options)
        choose_port(driver, uart, project)
        driver.s("POST", "/timeouts", {"script": 120000})
        focus_code_tab(driver)
        before = driver.run(EDITOR_LINES)
        smaps = os.path.join(out, "smaps")
        os.makedirs(smaps, exist_ok=True)
        sampler = Readings(main, smaps=smaps, smaps_every=options.smaps_minutes)
        sampler.start()
        cycle_log = []  # per cycle: seconds at its end, its steps' times, writes, the page's counts
        while True:
            steps = {}

            def step(name, action):
                sampler.doing = name
                began = time.monotonic()
                result = action()
                steps[name] = time.monotonic() - began
                return result
            step("type", lambda: (focus_code_tab(driver), type_lines(driver)))
            step("build", lambda: run_from_keys(driver, "build", "\ue009r", 300))
            step("upload", lambda: run_from_keys(driver, "upload", "\ue009u", 300, "Upload complete: " + uart))
            writes = step("monitor", lambda: monitor_and_write(driver, options.monitor_seconds, options.writes))
            step("take back", lambda: (focus_code_tab(driver), take_back(driver, before)))
            sampler.doing = "between"
            counts = driver.run(PAGE_COUNTS)
            cycle_log.append({"at": time.monotonic() - sampler.began, "steps": steps, "writes": writes, "page": counts})
            last = sampler.readings[-1][1]
            print(f"  cycle {len(cycle_log)} at {cycle_log[-1]['at'] / 60:5.1f} min: "
                  + ", ".join(f"{k} {v:.1f} s" for k, v in steps.items()) + f", {writes} writes; "
                  + ", ".join(f"{r} {a:.1f}" for r, (a, _, _) in sorted(last.items()))
                  + f"; page {counts['nodes']} elements, monitor text {counts['monitor']}", flush=True)
            if time.monotonic() - sampler.began >= options.minutes * 60:
                break
        sampler.stop()
        readings = sampler.readings
        took = readings[-1][0]
        lasting = [r for r in LASTING if any(r in rows for _, rows, _ in readings)]
        tools = sorted({r for _, rows, _ in readings for r in rows if r not in LASTING})
        print(f"\ncycles run {index}: {len(cycle_log)} cycles in {took / 60:.1f} min, {len(readings)} readings every"
              f" {sampler.period:.0f} s; growth fitted from 2 min on, per hour:")
        growth_table(readings, lasting, 120)
        for role in tools:
            seen = [(t, rows[role], doing) for t, rows, doing in readings if role in rows]
            top = max(seen, key=lambda s: s[1][0])
            print(f"  tool {role}: in {len(seen)} readings, highest Pss_Anon {top[1][0]:.1f} MiB"
                  f" (RSS {top[1][1]:.1f}, {top[1][2]} process(es)) at {top[0] / 60:.1f} min during {top[2]}")
        median = lambda xs: sorted(xs)[len(xs) // 2]  # noqa: E731
        for title, which in (("all processes", None), ("the lasting ones", lasting)):
            totals = [(t, sum(a for r, (a, _, _) in rows.items() if which is None or r in which))
                      for t, rows, _ in readings]
            quarter = max(1, len(totals) // 4)
            quarters = [totals[i * quarter:(i + 1) * quarter if i < 3 else len(totals)] for i in range(4)]
            top = max(totals, key=lambda x: x[1])
            print(f"  sum of {title}, Pss_Anon: median per quarter "
                  + " / ".join(f"{median([v for _, v in q]):.1f}" for q in quarters if q)
                  + f" MiB; highest {top[1]:.1f} at {top[0] / 60:.1f} min; readings over {options.limit:.0f} MiB:"
                  f" {sum(1 for _, v in totals if v > options.limit)} of {len(totals)};"
                  f" per hour (from 2 min) {slope_per_hour([x for x in totals if x[0] >= 120]):.1f} MiB,"
                  f" in the second half {slope_per_hour([x for x in totals if x[0] >= took / 2]):.1f}")
        with open(os.path.join(out, "readings.json"), "w") as f:
            json.dump({"readings": readings, "cycles": cycle_log}, f)
        if len(sampler.snapshots) >= 3:
            map_growth(sampler.snapshots[1][1], sampler.snapshots[-1][1])
        return None
    except Failure:
        try:
            studio.driver.screenshot(os.path.join(out, "failed.png"))
        except (Failure, OSError):
            pass
        raise
    finally:
        if sampler is not None:
            sampler.stop()
        studio.stop()
        if sim is not None and sim.poll() is None:
            sim.kill()
            sim.wait()


# --- the main process's memory map ------------------------------------------

HEAP_MAX = 64 << 20  # glibc's reservation for each malloc arena beyond the first


def snapshot_map(pid, folder, at):
    """/proc/<pid>/smaps parsed, with each thread's name and stack pointer
    (from /proc/<pid>/task/*/syscall), kept as JSON in `folder`; its path."""
    regions = []
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                start, end = (int(x, 16) for x in head[0].split("-"))
                regions.append({"start": start, "end": end, "perms": head[1],
                                "path": " ".join(head[5:]), "rss": 0, "anon": 0, "flags": ""})
            elif head and head[0] == "Rss:":
                regions[-1]["rss"] = int(head[1])
            elif head and head[0] == "Anonymous:":
                regions[-1]["anon"] = int(head[1])
            elif head and head[0] == "VmFlags:":
                regions[-1]["flags"] = " ".join(head[1:])
    threads = []
    for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
        try:
            name = open(f"/proc/{pid}/task/{tid}/comm").read().strip()
            call = open(f"/proc/{pid}/task/{tid}/syscall").read().split()
            sp = int(call[-2], 16) if len(call) >= 3 else 0
        except (OSError, ValueError):
            continue
        threads.append({"tid": int(tid), "name": name, "sp": sp})
    path = os.path.join(folder, f"smaps-{at / 60:06.1f}min.json")
    with open(path, "w") as f:
        json.dump({"at": at, "regions": regions, "threads": threads}, f)
    return path


def name_regions(snapshot):
    """Each region of a snapshot with what it is: the file or kernel name it
    maps, or, when anonymous, the stack of the threads whose stack pointer
    lies in it, a malloc arena (a writable start of a 64 MiB-aligned
    reservation, the rest of it mapped without access), memory mapped
    without swap reserved, or plain."""
    regions = snapshot["regions"]
    for i, r in enumerate(regions):
        if r["path"]:
            r["what"] = r["path"]
            continue
        owners = sorted({t["name"] for t in snapshot["threads"] if r["start"] <= t["sp"] < r["end"]})
        rest = regions[i + 1] if i + 1 < len(regions) else None
        if owners:
            r["what"] = "stack of " + ", ".join(owners)
        elif r["start"] % HEAP_MAX == 0 and "w" in r["perms"] and (
                r["end"] - r["start"] == HEAP_MAX or (rest and not rest["path"] and rest["start"] == r["end"]
                                                     and rest["perms"].startswith("---")
                                                     and rest["end"] - r["start"] == HEAP_MAX)):
            r["what"] = "malloc arena"
        elif "w" in r["perms"] and i > 0 and regions[i - 1]["perms"].startswith("---") \
                and regions[i - 1]["end"] == r["start"] and regions[i - 1]["end"] - regions[i - 1]["start"] == 4096:
            r["what"] = "after a guard page (a thread's stack?)"
        elif "nr" in r["flags"].split():
            # Mapped without swap reserved: what WebKit's own allocator
            # (bmalloc, libpas) maps for its pages; glibc's malloc maps so
            # only its arenas' reservations.
            r["what"] = "anonymous without swap reserved (WebKit's allocator)"
        else:
            r["what"] = "anonymous (malloc's large blocks, GLib, others)"
    return regions


def map_growth(first_path, last_path):
    """What grew in the anonymous memory between two snapshots."""
    first, last = (json.load(open(p)) for p in (first_path, last_path))
    before, after = ({r["start"]: r for r in name_regions(s)} for s in (first, last))
    span = (last["at"] - first["at"]) / 60
    print(f"\nthe main process's anonymous memory from {first['at'] / 60:.1f} to {last['at'] / 60:.1f} min"
          f" ({span:.1f} min), kB of Anonymous by kind:")
    kinds = sorted({r["what"] if not r["path"] or r["path"].startswith("[") else "files"
                    for s in (before, after) for r in s.values()})
    for kind in kinds:
        totals = [sum(r["anon"] for r in s.values() if (r["what"] if not r["path"] or r["path"].startswith("[")
                                                         else "files") == kind) for s in (before, after)]
        counts = [sum(1 for r in s.values() if r["what"] == kind) for s in (before, after)]
        if totals[0] or totals[1]:
            print(f"  {kind:<56}{totals[0]:>9} → {totals[1]:>9} kB ({totals[1] - totals[0]:+d});"
                  f" {counts[0]} → {counts[1]} regions")
    changes = []
    for start in sorted(set(before) | set(after)):
        a, b = before.get(start), after.get(start)
        grown = (b["anon"] if b else 0) - (a["anon"] if a else 0)
        if abs(grown) >= 64:
            changes.append((grown, start, a, b))
    print("  regions whose Anonymous changed by 64 kB or more (the largest first):")
    for grown, start, a, b in sorted(changes, key=lambda c: -abs(c[0]))[:25]:
        r = b or a
        state = "new" if a is None else "gone" if b is None else "grew" if grown > 0 else "shrank"
        print(f"    {start:#014x} {(r['end'] - r['start']) >> 10:>8} kB {r['perms']} {state:<6} {grown:+7d} kB"
              f" (now {b['anon'] if b else 0}) {r['what']}; {r['flags']}")
    names = [collections.Counter(t["name"] for t in s["threads"]) for s in (first, last)]
    print(f"  threads: {len(first['threads'])} → {len(last['threads'])}; by name "
          + ", ".join(f"{n} {names[0][n]}→{names[1][n]}" for n in sorted(set(names[0]) | set(names[1]))
                      if names[0][n] != names[1][n] or names[1][n] > 1))


# --- typing ------------------------------------------------------------------

def roles_now(main):
    return {role: anon for role, (anon, _, _) in by_role(main).items()}


def typing(options, env, index):
    out = os.path.join(options.out, f"typing-{index}")
    home, project = home_with_project(out, options.project)
    studio = Studio("bench", options.studio, out, env, options.driver, home=home)
    try:
        start_studio(studio, project)
        wait_usable(studio, os.path.basename(project))
        driver = studio.driver
        main = int(open(studio.pid_file).read().strip())
        focus_code_tab(driver)
        before = driver.run(EDITOR_LINES)
        # The language server's first round over, so that each run starts alike.
        time.sleep(8)
        show = lambda rows: ", ".join(f"{r} {v:.1f}" for r, v in sorted(rows.items()))  # noqa: E731
        first = roles_now(main)
        print(f"\ntyping run {index}, before: {show(first)}", flush=True)
        webs = [first.get("web", 0)]
        began = time.monotonic()
        for r in range(options.rounds):
            keys(driver, "\ue009\ue010")
            lines = [f"// round {r} line {i}: the motor stops when the guard opens" for i in range(options.lines)]
            if options.x_keys:
                for line in lines:
                    subprocess.run(["xdotool", "key", "--delay", "0", "Return"], check=True)
                    subprocess.run(["xdotool", "type", "--delay", "1", line], check=True)
            else:
                for line in lines:
                    keys(driver, "\ue007", *line)
            wait_for("the typed lines", lambda: driver.run(EDITOR_LINES)[-1:] == lines[-1:], 60)
            undone = 0
            while driver.run(EDITOR_LINES) != before:
                if undone >= 400:
                    raise Failure(f"Ctrl+Z did not take the typing back: {driver.run(EDITOR_LINES)[-3:]}")
                keys(driver, *["\ue009z"] * 10)
                undone += 10
                time.sleep(0.05)
            rows = roles_now(main)
            webs.append(rows.get("web", 0))
            print(f"  round {r + 1} at {time.monotonic() - began:5.1f} s ({undone} Ctrl+Z): {show(rows)}", flush=True)
        ended = time.monotonic()
        after = {}
        for wait in (0, 10, 30, 60, 120):
            time.sleep(max(0.0, ended + wait - time.monotonic()))
            after[wait] = roles_now(main)
            print(f"  {wait:3d} s after the last round: {show(after[wait])}", flush=True)
        print(f"typing run {index}: web {first.get('web', 0):.1f} before, highest {max(webs):.1f} after a round,"
              + ", ".join(f" {after[w].get('web', 0):.1f} at {w} s" for w in after))
        return {"before": first.get("web", 0), "highest": max(webs), "after": {w: after[w].get("web", 0) for w in after}}
    finally:
        studio.stop()


def main():
    root = os.path.join(HERE, "..", "..")
    parser = argparse.ArgumentParser()
    parser.add_argument("rig", choices=("idle", "peaks", "soak", "cycles", "typing"))
    parser.add_argument("--studio", required=True)
    parser.add_argument("--avrsim", default=os.path.join(root, "build", "release", "tools", "avrsim", "avrsim"))
    parser.add_argument("--project", default=os.path.join(root, "tests", "projects", "motor_start_stop.vk2"))
    parser.add_argument("--driver", default="WebKitWebDriver")
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(), f"velka-bench-window-{os.getpid()}"))
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=120.0, help="idle: how long the CPU time is read")
    parser.add_argument("--minutes", type=float, default=15.0, help="soak, cycles: how long it runs")
    parser.add_argument("--monitor-seconds", type=float, default=30.0, help="cycles: how long each cycle monitors")
    parser.add_argument("--writes", type=int, default=5, help="cycles: the values each cycle writes")
    parser.add_argument("--no-writes", action="store_true", help="soak: monitoring alone, the popup open but writing nothing")
    parser.add_argument("--smaps-minutes", type=float, default=0.0,
                        help="cycles: keep the main process's memory map every so many minutes")
    parser.add_argument("--rounds", type=int, default=20, help="typing: type-and-undo rounds")
    parser.add_argument("--lines", type=int, default=10, help="typing: lines typed a round")
    parser.add_argument("--x-keys", action="store_true", help="typing: the X server's keys (xdotool), not WebDriver's")
    parser.add_argument("--limit", type=float, default=200.0, help="peaks: the Pss_Anon in all, MiB, to count time over")
    options = parser.parse_args()
    options.studio = os.path.abspath(options.studio)
    options.project = os.path.abspath(options.project)
    options.avrsim = os.path.abspath(options.avrsim)
    options.out = os.path.abspath(options.out)  # the homes under it are given to the studio
    require_display_and_driver(options.driver)
    require_tools("openbox", package="openbox")
    if options.rig == "peaks":
        require_tools("xdotool", package="xdotool")
    os.makedirs(options.out, exist_ok=True)
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ)
    rig = {"idle": idle, "peaks": peaks, "soak": soak, "cycles": cycles, "typing": typing}[options.rig]
    try:
        for i in range(1, options.runs + 1):
            rig(options, env, i)
    finally:
        wm.terminate()
        wm.wait(10)
    print(f"\nload average {' '.join(f'{x:.2f}' for x in os.getloadavg())}; logs in {options.out}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print(f"bench_window_load: {e}", file=sys.stderr)
        sys.exit(1)

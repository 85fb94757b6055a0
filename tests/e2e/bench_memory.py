#!/usr/bin/env python3
"""Run by hand: the studio's own memory in its desktop window, per process
and in all, with a sample project open.

The studio starts in the real web view under a window manager, through
WebKitWebDriver (with --automation), in one of two ways (--open): with the
project named on its command line (`command`), or empty, and the project is
then opened with File > Open through the GTK file chooser, its path typed
into the location field (`menu`); `both` (the default) runs each way in
turn, --runs times. The processes of the studio (main, the web view's web
and network processes, the language server stand-in and clangd) are read
at these points, each 10 s after what it follows:
  start      the studio usable (the main window handed over); with
             `command` the project's first tab is drawn then, with `menu`
             the studio is still empty and File > Open follows;
  project    the project usable (titled after it, its first tab drawn);
  code tab   the main code tab opened from the project tree and shown in
             the code editor;
  edit       a line typed into that tab;
  build      a build (Ctrl+R) finished.
With --tabs N the project is the given one with further code tabs of
about 12 KiB each up to N code tabs in all (a firmware split into many
tabs), and the project point is read 30 s after usable instead of 20 s.
Each reading prints, from /proc/<pid>/smaps_rollup, Pss_Anon (anonymous
memory, not shared with other programs' libraries: the figure to watch),
USS (private pages) and RSS, in MiB; at the end the sums of Pss_Anon per run
and point, and the highest against the limit (--limit, 200 MiB).

    xvfb-run -a -s "-screen 0 1280x1024x24" python3 tests/e2e/bench_memory.py \\
        --studio build/release/app/velka-studio [--project tests/projects/motor_start_stop.vk2] [--runs 1] \\
        [--open both|command|menu] [--limit 200] [--tabs 28] [--last project|build]

Use a release build: a sanitizer build's figures say nothing. Memory is
little disturbed by other load on the machine; the times printed are.
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "gtk", "tests"))
sys.path.insert(0, HERE)
from webdriver_client import Failure, require_display_and_driver, require_tools, wait_for  # noqa: E402
from studio_webview import HANDED_OVER, PRODUCT, Studio, keys  # noqa: E402
from studio_window import activate, chooser_answer, chooser_by_keys, descendants, main_window, name_of, xdotool  # noqa: E402

SETTLE = 10.0
MIB = 1024 * 1024
# The rows of the table, by the process's name (/proc/<pid>/comm).
ROLES = [("main", None), ("web", "WebKitWebProces"), ("network", "WebKitNetworkP"),
         ("lang. server", "arduino-languag"), ("clangd", "clangd")]


def rollup(pid):
    """Pss_Anon, USS and RSS of a process in bytes, or None once it is gone."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                    fields[parts[0][:-1]] = int(parts[1]) * 1024
    except OSError:
        return None
    return {"pss_anon": fields.get("Pss_Anon", 0),
            "uss": fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0),
            "rss": fields.get("Rss", 0)}


def role_of(pid, main):
    if pid == main:
        return "main"
    name = name_of(pid)
    for role, comm in ROLES[1:]:
        if name.startswith(comm):
            return role
    return "other: " + name


def reading(main):
    """The figures of every process of the studio, summed by role."""
    rows = {}
    for pid in [main] + descendants(main):
        figures = rollup(pid)
        if figures is None:
            continue
        role = role_of(pid, main)
        row = rows.setdefault(role, {"pss_anon": 0, "uss": 0, "rss": 0, "count": 0})
        for key in ("pss_anon", "uss", "rss"):
            row[key] += figures[key]
        row["count"] += 1
    return rows


def order(rows):
    known = [role for role, _ in ROLES]
    return [r for r in known if r in rows] + sorted(r for r in rows if r not in known)


def print_table(title, rows):
    print(f"\n{title}")
    print(f"  {'process':<22}{'Pss_Anon':>10}{'USS':>10}{'RSS':>10}   MiB")
    total = {"pss_anon": 0, "uss": 0, "rss": 0}
    for role in order(rows):
        row = rows[role]
        label = role + (f" ({row['count']})" if row["count"] > 1 else "")
        print(f"  {label:<22}{row['pss_anon'] / MIB:>10.1f}{row['uss'] / MIB:>10.1f}{row['rss'] / MIB:>10.1f}")
        for key in total:
            total[key] += row[key]
    print(f"  {'all':<22}{total['pss_anon'] / MIB:>10.1f}{total['uss'] / MIB:>10.1f}{total['rss'] / MIB:>10.1f}")
    return total


TAB_BYTES = 12 * 1024


def filler_tab(index):
    """The text of a generated code tab of about TAB_BYTES: small functions
    over an array of its own, names apart from every other tab's."""
    lines = [f"// Tab {index}: generated for the memory benchmark.", f"int16_t t{index}_values[16];", ""]
    size = sum(len(line) + 1 for line in lines)
    n = 0
    while size < TAB_BYTES:
        body = [f"int16_t t{index}_step{n}(int16_t x) {{",
                f"  int16_t y = x * 3 + {n};",
                f"  if (y > 100) y -= {n % 7 + 1};",
                f"  t{index}_values[{n % 16}] = y;",
                "  return y;", "}", ""]
        lines += body
        size += sum(len(line) + 1 for line in body)
        n += 1
    return "\n".join(lines)


def with_tabs(text, tabs):
    """The project's text with further code tabs, put after its first one,
    up to `tabs` code tabs in all."""
    have = text.count("[[code]]")
    extra = "".join(f'[[code]]\nname = "part{i:02d}"\nlanguage = "ino"\ncontent = """\n{filler_tab(i)}"""\n\n'
                    for i in range(1, max(0, tabs - have) + 1))
    at = text.find("[[", text.find("[[code]]") + len("[[code]]"))
    return text + "\n" + extra if at < 0 else text[:at] + extra + text[at:]


def start_studio(studio, *args):
    """The studio with --automation and the arguments on its command line."""
    script = (f'"$0" "$@" & echo $! > {shlex.quote(studio.pid_file)}; wait $!; '
              f'echo $? > {shlex.quote(studio.status_file)}')
    studio.driver.new_session("/bin/sh", ["-c", script, studio.binary, "--automation", *args])
    studio.driver.s("POST", "/timeouts", {"script": 30000})


def open_from_menu(driver, project, out):
    """File > Open (Ctrl+O) in the main window, the path typed into the GTK
    file chooser's location field."""
    window = main_window()
    chooser = chooser_by_keys(driver, window, "ctrl+o", out, "open-chooser")
    activate(chooser)
    # Pressed and let go at once: the chooser realizes its location field on
    # the frame after the press.
    xdotool("key", "--clearmodifiers", "--delay", "0", "ctrl+l")
    xdotool("type", "--delay", "20", project)
    chooser_answer(chooser, lambda: driver.s("GET", "/title").startswith(os.path.basename(project)))


def wait_usable(studio, name):
    driver = studio.driver
    if name is not None:
        wait_for("the project's title", lambda: driver.s("GET", "/title").startswith(name), 90)
    wait_for("the hand-over to the main window", lambda: studio.find(HANDED_OVER), 90)
    wait_for("the project's first tab drawn", lambda: driver.run(
        "return !!document.querySelector('svg.ladder-row, .editor-area__monaco .view-line');"), 30)
    # A first start shows the notice about problem reports; confirmed here, so
    # that the keys of the edit reach the code tab.
    if driver.run("return !!document.querySelector('.first-run-notice button');"):
        driver.run("document.querySelector('.first-run-notice button').click(); return null;")
        wait_for("the notice to close", lambda: driver.run("return !document.querySelector('.modal-backdrop');"), 10)


def show_code_tab(driver):
    """Opens the first code tab from the project tree, as a user would, and
    waits until the code editor shows its text and has the keyboard."""
    driver.run("document.querySelector('.tree__row[data-kind=\"code\"][data-index=\"0\"]').focus(); return null;")
    keys(driver, "\ue007")
    wait_for("the code editor to take the keyboard",
             lambda: driver.run("return !!document.activeElement?.closest('.monaco-editor');"), 20)
    wait_for("the code editor's text", lambda: driver.run(
        "return !!document.querySelector('.editor-area__monaco .view-line, .monaco-editor .view-line');"), 20)


def edit_code_tab(driver):
    """Types a line at the start of the code tab that has the keyboard."""
    time.sleep(0.3)
    keys(driver, *"int benchCount = 0;", "\ue007")
    wait_for("the typed line", lambda: driver.run(
        "return [...document.querySelectorAll('.monaco-editor .view-line')]"
        ".some((l) => l.textContent.replace(/\\u00a0/g, ' ').includes('benchCount'));"), 10)


def build(driver):
    """Ctrl+R, then the build log's state once it has finished."""
    keys(driver, "\ue009r")
    state = ("const tab = document.querySelector('.bottompanel__tab[data-tab=\"build\"]');"
             "if (tab && tab.getAttribute('aria-selected') !== 'true') tab.click();"
             "return document.querySelector('.bottompanel__log[role=\"log\"]')?.dataset.state ?? null;")
    wait_for("the build to start", lambda: driver.run(state) not in (None, "idle"), 30)
    return wait_for("the build to finish", lambda: (lambda s: s if s in ("success", "failed", "cancelled") else None)(
        driver.run(state)), 300)


def one_run(options, env, index, way):
    out = os.path.join(options.out, f"run-{index}-{way}")
    work = os.path.join(out, "work")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(work)
    home = os.path.join(work, "home")
    config = os.path.join(home, "config", "com.velka.studio2")
    os.makedirs(config)
    with open(os.path.join(config, "settings.toml"), "w") as f:
        f.write('[app]\nlanguage = "en"\n')
    name = os.path.basename(options.project)
    project = os.path.join(work, name)
    if options.tabs:
        with open(options.project) as f, open(project, "w") as g:
            g.write(with_tabs(f.read(), options.tabs))
    else:
        shutil.copyfile(options.project, project)
    studio = Studio("bench", options.studio, out, env, options.driver, home=home)
    tables = []
    title = f"run {index}, {'File > Open' if way == 'menu' else 'on the command line'}"
    try:
        started = time.monotonic()
        if way == "menu":
            start_studio(studio)
            wait_usable(studio, None)
        else:
            start_studio(studio, project)
            wait_usable(studio, name)
        usable = time.monotonic() - started
        pid = int(wait_for("the studio's process id", lambda: open(studio.pid_file).read().strip(), 30))
        time.sleep(SETTLE)
        what = "empty" if way == "menu" else "with the project"
        tables.append(("start", f"{title}: start, {SETTLE:.0f} s after usable {what} ({usable:.1f} s after the start)", reading(pid)))
        if way == "menu":
            started = time.monotonic()
            open_from_menu(studio.driver, project, out)
            wait_usable(studio, name)
            usable = time.monotonic() - started
            time.sleep(SETTLE)
            tables.append(("project", f"{title}: project, {SETTLE:.0f} s after usable ({usable:.1f} s after the open)", reading(pid)))
        else:
            later = 2 if options.tabs else 1
            time.sleep(later * SETTLE)
            tables.append(("project", f"{title}: project, {(later + 1) * SETTLE:.0f} s after usable", reading(pid)))
        if options.last == "project":
            return [(point, rows, print_table(title, rows)) for point, title, rows in tables]
        show_code_tab(studio.driver)
        time.sleep(SETTLE)
        tables.append(("code tab", f"{title}: {SETTLE:.0f} s after the code tab is shown", reading(pid)))
        edit_code_tab(studio.driver)
        time.sleep(SETTLE)
        tables.append(("edit", f"{title}: {SETTLE:.0f} s after a code-tab edit", reading(pid)))
        began = time.monotonic()
        outcome = build(studio.driver)
        took = time.monotonic() - began
        time.sleep(SETTLE)
        tables.append(("build", f"{title}: {SETTLE:.0f} s after a build ({outcome}, {took:.1f} s)", reading(pid)))
    except Failure:
        try:
            studio.driver.screenshot(os.path.join(out, "failed.png"))
        except (Failure, OSError):
            pass
        raise
    finally:
        studio.stop()
    return [(point, rows, print_table(title, rows)) for point, title, rows in tables]


def main():
    root = os.path.join(HERE, "..", "..")
    parser = argparse.ArgumentParser()
    parser.add_argument("--studio", required=True)
    parser.add_argument("--project", default=os.path.join(root, "tests", "projects", "motor_start_stop.vk2"))
    parser.add_argument("--driver", default="WebKitWebDriver")
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(), f"velka-bench-memory-{os.getpid()}"))
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--tabs", type=int, default=0, help="further generated code tabs of about 12 KiB up to this many in all")
    parser.add_argument("--last", choices=("project", "build"), default="build",
                        help="the last point read: the project (the studio left as it opened) or the build")
    parser.add_argument("--limit", type=float, default=200.0, help="the Pss_Anon in all, MiB, that no reading should pass")
    parser.add_argument("--open", choices=("both", "command", "menu"), default="both",
                        help="how the project is opened: named on the command line, by File > Open after an empty start, or each in turn")
    options = parser.parse_args()
    options.studio = os.path.abspath(options.studio)
    options.project = os.path.abspath(options.project)
    require_display_and_driver(options.driver)
    require_tools("openbox", package="openbox")
    if options.open != "command":
        require_tools("xdotool", package="xdotool")
    os.makedirs(options.out, exist_ok=True)
    # The studio's window as a desktop shows it: under a window manager.
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ)
    ways = ["command", "menu"] if options.open == "both" else [options.open]
    results = []
    try:
        for i in range(1, options.runs + 1):
            for way in ways:
                results.append((way, one_run(options, env, i, way)))
    finally:
        wm.terminate()
        wm.wait(10)
    points = [point for point, _, _ in results[0][1]] if results else []
    print(f"\nPss_Anon in all, MiB, per run and point ({', '.join(points)}), and the highest:")
    over = 0
    for way, run in results:
        figures = [total["pss_anon"] / MIB for _, _, total in run]
        over += sum(1 for f in figures if f > options.limit)
        print(f"  {way:<8}" + "  ".join(f"{f:8.1f}" for f in figures) + f"   max {max(figures):6.1f}")
    for way in dict.fromkeys(w for w, _ in results):
        runs = [[total["pss_anon"] / MIB for _, _, total in run] for w, run in results if w == way]
        medians = [sorted(col)[len(col) // 2] for col in zip(*runs)]
        print(f"  {way:<8} median of {len(runs)} run(s): " + "  ".join(f"{p} {m:.1f}" for p, m in zip(points, medians)))
    print(f"  readings over {options.limit:.0f} MiB: {over} of {sum(len(run) for _, run in results)}")
    print(f"\nload average {' '.join(f'{x:.2f}' for x in os.getloadavg())}; logs in {options.out}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print(f"bench_memory: {e}", file=sys.stderr)
        sys.exit(1)

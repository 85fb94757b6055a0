#!/usr/bin/env python3
"""Drives the real studio in the real web view through WebKitWebDriver.

Two builds run one after the other (a window of one would cover the
other's splash, and a covered page does not paint), each with --automation,
scratch folders of its own and the driver's session on its main window:
- the studio: the main page answers, and once the splash has reported its
  first paint, frontend_ready hands over to main no sooner than 1500 ms
  after that paint; the studio's extension of the web process releases
  the memory once the page has settled; closing the main window ends the
  studio with code 0;
- velka-studio-noready, whose main page never reports ready: the splash
  hands over by its 8 s fall-back.
Times come from the lines of app.log, and for the fall-back from the
settings file that the set-up hook writes on a first start.

Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" python3 studio_webview.py --driver ... --studio ...
"""

import datetime
import os
import re
import shlex
import shutil
import signal
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "gtk", "tests"))
from webdriver_client import (Driver, Failure, expect, outcome, require_display_and_driver,  # noqa: E402
                              rig_env, rig_options, run, sanitizer_report, wait_for)
import xscreen  # noqa: E402

PRODUCT = "VELKA Studio 2"
SPLASH_SHOWN = "스플래시 카드 렌더 완료"
HANDED_OVER = "스플래시 종료 — main 창을 보이고 포커스를 줬다"
# The window host's line once the studio's extension of the web process has
# given back what the page's load left behind.
RELEASED = "velka gtk host: the web process released its memory in "
SPLASH_MINIMUM = 1.5
SPLASH_FALLBACK = 8.0
# How late the fall-back may come on a loaded machine (a sanitizer build
# and other builds beside it); it may never come early.
FALLBACK_LATENESS = 4.0

LINE = re.compile(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})Z (.*)")


class Studio:
    """One start of a studio build through a driver of its own. The driver
    starts /bin/sh, which runs the studio with --automation and writes down
    its process id and exit code (the driver keeps neither)."""

    def __init__(self, name, binary, out, env, driver, home=None):
        """home: the home of an earlier start to start again in (a fresh
        one when None)."""
        self.name = name
        self.binary = binary
        self.dir = os.path.join(out, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        if home is None:
            home = os.path.join(self.dir, "home")
            os.makedirs(home)
        self.home = home
        runtime = os.path.join(self.dir, "run")
        os.makedirs(runtime, mode=0o700)
        os.chmod(runtime, 0o700)
        env = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=runtime, NO_COLOR="1")
        env.pop("APPDATA", None)
        self.data = os.path.join(home, "data", "com.velka.studio2")
        self.log = os.path.join(self.data, "logs", "app.log")
        self.pid_file = os.path.join(self.dir, "studio.pid")
        self.status_file = os.path.join(self.dir, "studio.status")
        self.stderr_path = os.path.join(self.dir, "stderr.log")
        self.driver = Driver.start(driver, env, os.path.join(self.dir, "stdout.log"), self.stderr_path)

    def open(self):
        script = (f'"$0" "$@" & echo $! > {shlex.quote(self.pid_file)}; wait $!; '
                  f'echo $? > {shlex.quote(self.status_file)}')
        capabilities = self.driver.new_session("/bin/sh", ["-c", script, self.binary, "--automation"])
        self.driver.s("POST", "/timeouts", {"script": 30000})
        return capabilities

    def settings_written(self):
        """When the set-up hook wrote the settings of a first start: its
        second step, right after it started the fall-back's timer (nothing
        is logged before the splash reports its paint)."""
        path = os.path.join(self.home, "config", "com.velka.studio2", "settings.toml")
        return os.stat(path).st_mtime_ns / 1e9 if os.path.exists(path) else None

    def lines(self):
        """app.log as (seconds since the epoch, text after the time)."""
        found = []
        if os.path.exists(self.log):
            with open(self.log, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = LINE.match(line)
                    if m:
                        when = datetime.datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S.%f")
                        found.append((when.replace(tzinfo=datetime.timezone.utc).timestamp(), m.group(2)))
        return found

    def find(self, text):
        """The first log line holding text: (index, time)."""
        for i, (when, line) in enumerate(self.lines()):
            if text in line:
                return i, when
        return None

    def exit_code(self, seconds):
        def read():
            if not os.path.exists(self.status_file):
                return None
            with open(self.status_file) as f:
                text = f.read().strip()
            return text or None
        return int(wait_for(f"{self.name} to exit", read, seconds))

    def close_main(self):
        try:
            self.driver.s("DELETE", "/window")
        except Failure as e:
            # The window's end may cut the answer short.
            print(f"closing the main window of {self.name}: {e}")

    def stop(self):
        self.driver.stop()
        if not os.path.exists(self.status_file) and os.path.exists(self.pid_file):
            with open(self.pid_file) as f:
                pid = int(f.read().strip() or 0)
            if pid > 0:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()


def grab_screen(path):
    """The whole X screen as a PNG; returns why not when it cannot."""
    try:
        screen = xscreen.Screen()
    except OSError as e:
        return str(e)
    try:
        picture = screen.grab()
    finally:
        screen.close()
    if picture is None:
        return "the X server gave no picture of the screen in 32-bit RGB"
    xscreen.write_png(path, picture)
    return None


def grab_during_splash(studio, path, report):
    """Once the splash has reported its paint, the screen while it shows."""
    try:
        wait_for("the splash's paint", lambda: studio.find(SPLASH_SHOWN), 60)
    except Failure as e:
        report["why"] = str(e)
        return
    before = studio.find(HANDED_OVER) is None
    report["why"] = grab_screen(path)
    report["during_splash"] = before and studio.find(HANDED_OVER) is None


def version_text(driver):
    return driver.run("const e = document.querySelector('.version'); return e ? e.textContent : null;")


def check_interface(driver):
    """The built interface: the shell renders in Korean, a menu action and a
    command through the page's own client run, and no error reaches the
    page (an uncaught error or rejection, or the error boundary)."""
    driver.run("window.__smokeErrors = [];"
               "addEventListener('error', (e) => __smokeErrors.push(String(e.message)));"
               # The code editor's cancellation of work it no longer needs is not an error.
               "addEventListener('unhandledrejection', (e) => { const r = e.reason;"
               " if (!(r instanceof Error && r.name === 'Canceled' && r.message === 'Canceled'))"
               " __smokeErrors.push(String(r)); });"
               "return null;")
    menu = wait_for("the shell's menu bar",
                    lambda: driver.run("const m = document.querySelector('.menubar__title[data-menu=\"file\"]');"
                                       " return m ? m.textContent : null;"), 30)
    expect(menu == "파일", "the shell shows its menus in Korean", menu)
    # Help, About: an info toast through the page's command client.
    driver.run("document.querySelector('.menubar__title[data-menu=\"help\"]').click(); return null;")
    driver.run("const items = document.querySelectorAll('.menubar__dropdown .menu__item');"
               " items[items.length - 1].click(); return null;")
    toast = wait_for("the About toast",
                     lambda: driver.run("const t = document.querySelector('.toast--info .toast__message');"
                                        " return t ? t.textContent : null;"), 10)
    expect(toast.startswith(PRODUCT + " · v"), "Help, About shows the product and version", toast)
    answer = driver.invoke("list_boards")
    expect(answer.get("ok") and any(b.get("id") == "plc2560" for b in answer.get("value", [])),
           "list_boards answers through the page", answer)
    time.sleep(0.5)
    state = driver.run("return { errors: window.__smokeErrors,"
                       " boundary: !!document.querySelector('.error-boundary'),"
                       " failed: document.querySelectorAll('.toast--error').length };")
    expect(state == {"errors": [], "boundary": False, "failed": 0}, "the page logged no error", state)


def keys(driver, *presses):
    """Each press on the element that has the focus, as a keyboard would: its
    keys go down in order and come up in reverse ("\ue007" is Enter,
    "\ue009" Control, so "\ue009z" is Ctrl+Z)."""
    steps = []
    for held in presses:
        steps += [{"type": "keyDown", "value": key} for key in held]
        steps += [{"type": "keyUp", "value": key} for key in reversed(held)]
    driver.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})


def undo_until(driver, lines, before, presses):
    """Ctrl+Z into the code tab, at most `presses` times, until its lines
    (read by the script `lines`) are `before` again."""
    for _ in range(presses):
        if driver.run(lines) == before:
            return
        keys(driver, "\ue009z")
        time.sleep(0.2)


def check_code_typing(driver):
    """The code tab opened from the project tree by Enter takes the keyboard,
    and what is typed then lands at the start of the text, alone. (This web
    view moves the caret of a text area that has just taken the focus to its
    end; the editor read the move as the whole text typed again.)"""
    lines = ("return [...document.querySelectorAll('.monaco-editor .view-line')]"
             ".sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))"
             ".map((l) => l.textContent.replace(/\u00a0/g, ' '));")
    before = wait_for("the code editor's lines", lambda: driver.run(lines), 30)
    # A first start shows the notice about problem reports, which holds the keys until it is confirmed.
    confirm = wait_for("the notice about problem reports",
                       lambda: driver.s("POST", "/element", {"using": "css selector",
                                                             "value": ".first-run-notice button"}), 10)
    driver.s("POST", f"/element/{next(iter(confirm.values()))}/click", {})
    wait_for("the notice to close", lambda: driver.run("return !document.querySelector('.modal-backdrop');"), 10)
    driver.run("document.querySelector('.tree__row[data-kind=\"code\"][data-index=\"0\"]').focus(); return null;")
    keys(driver, "\ue007")
    wait_for("the code editor to take the keyboard",
             lambda: driver.run("return !!document.activeElement?.closest('.monaco-editor');"), 10)
    time.sleep(0.3)
    keys(driver, *"// x")
    wait_for("the typed text", lambda: driver.run(lines) != before, 10)
    time.sleep(0.3)
    after = driver.run(lines)
    expect(after == ["// x" + before[0]] + before[1:], "keys typed into the code tab right after it took the focus"
           " insert just what they type", {"before": before, "after": after})
    # Undone, so that the window closes without asking about changes.
    undo_until(driver, lines, before, 8)
    expect(driver.run(lines) == before, "Ctrl+Z takes the typing back", driver.run(lines))
    # The web view keeps a step of its own for each key typed into the
    # editor's text area, some 80 KB each, which the editor never uses (it
    # takes Ctrl+Z itself): they go once the typing pauses.
    can_undo = "return document.queryCommandEnabled('undo');"
    keys(driver, *"// the motor stops when the guard opens and starts again on the button")
    wait_for("the typed comment", lambda: driver.run(lines)[0].startswith("// the motor"), 10)
    held = driver.run(can_undo)
    gone = wait_for("the web view's steps of the typing to go", lambda: not driver.run(can_undo), 10)
    expect(gone, "the web view's own steps of the typing go after a pause", {"held right after the typing": held})
    undo_until(driver, lines, before, 30)
    expect(driver.run(lines) == before, "Ctrl+Z still takes the typing back after they went", driver.run(lines))


def check_studio(studio, out):
    shot_report = {}
    screen_png = os.path.join(out, "screen-splash.png")
    grabber = threading.Thread(target=grab_during_splash, args=(studio, screen_png, shot_report), daemon=True)
    grabber.start()
    capabilities = studio.open()
    driver = studio.driver
    print(f"session {driver.session}: {capabilities.get('browserName')} {capabilities.get('browserVersion')}")
    expect(capabilities.get("browserName") == PRODUCT, "the session names the studio",
           capabilities.get("browserName"))
    url = driver.s("GET", "/url")
    expect(url == "velka://app/index.html", "the session drives the main window's page", url)
    # The shell titles the page after the open project: a new one is Untitled.
    title = wait_for("the shell's title", lambda: (lambda t: t if t != PRODUCT else None)(driver.s("GET", "/title")), 30)
    expect(title == "Untitled — " + PRODUCT, "the main window's title", title)
    # The version the page shows against the one the native side gave the
    # driver (which leaves out trailing zeros).
    shown = wait_for("the version text", lambda: version_text(driver), 30)
    m = re.fullmatch(re.escape(PRODUCT) + r" · v(\d+)\.(\d+)\.(\d+)", shown)
    native = [int(p) for p in (capabilities.get("browserVersion") or "").split(".") if p.isdigit()]
    expect(m and [int(p) for p in m.groups()] == native + [0] * (3 - len(native)),
           "the main page shows the studio's name and version", (shown, capabilities.get("browserVersion")))

    answer = driver.invoke("ping")
    expect(answer == {"ok": True, "value": "pong"}, "ping answers pong", answer)
    check_interface(driver)
    # The main page reports ready by itself (its web view renders while the
    # window is hidden); the hand-over then waits out the splash minimum.
    wait_for("the hand-over line in app.log", lambda: studio.find(HANDED_OVER), 30)
    over_at, over_time = studio.find(HANDED_OVER)
    # Once the page has settled after its load, the web process's extension
    # (webext/ beside the program) releases the memory and answers.
    wait_for("the web process's release after the load", lambda: RELEASED in studio.stderr(), 20)
    setup_at = studio.settings_written() or over_time
    after_setup = over_time - setup_at
    if after_setup < SPLASH_FALLBACK:
        expect(True, "the main page's own frontend_ready handed over, not the fall-back", after_setup)
    else:
        # The fall-back came first. On a loaded machine the page may simply
        # not have loaded by then (its ready call follows the load, a render
        # and two frames); a page that had loaded well before is a fault.
        loaded = driver.run("const n = performance.getEntriesByType('navigation')[0];"
                            "return n && n.loadEventEnd > 0 ? (performance.timeOrigin + n.loadEventEnd) / 1000 : null;")
        late = loaded is not None and loaded - setup_at > SPLASH_FALLBACK - 1.0
        if late:
            print(f"the page loaded {loaded - setup_at:.3f} s after the set-up hook: the fall-back came first"
                  " on this loaded machine")
        expect(late, "the main page's own frontend_ready handed over, not the fall-back",
               (after_setup, None if loaded is None else loaded - setup_at))
    splash = studio.find(SPLASH_SHOWN)
    if splash and splash[0] < over_at:
        gap = over_time - splash[1]
        print(f"splash painted at line {splash[0]}, handed over at line {over_at}, {gap * 1000:.0f} ms later")
        # A paint logged after the ready page's hand-over was decided (the
        # minimum then counted from start-up) no longer delays it.
        expect(gap >= SPLASH_MINIMUM or after_setup >= SPLASH_MINIMUM,
               "main shows no sooner than 1500 ms after the splash's paint, or the paint came after the decision",
               (gap, after_setup))
    else:
        # A splash that had not painted yet: the minimum counts from start-up.
        print(f"the splash had not painted; hand-over {after_setup:.3f} s after the set-up hook")
    answer = driver.invoke("frontend_ready")
    expect(answer == {"ok": True, "value": None}, "the async command frontend_ready resolves with null", answer)
    # Once the window shows (a hidden one draws no frames).
    check_code_typing(driver)

    main_png = os.path.join(out, "main.png")
    png = driver.screenshot(main_png)
    expect(png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 2000, f"screenshot of the main window ({main_png})",
           len(png))
    grabber.join(30)
    if shot_report.get("why") is None and shot_report.get("during_splash"):
        print(f"screen while the splash shows: {screen_png}")
    else:
        print(f"no screen of the splash: {shot_report.get('why') or 'it was gone before the grab'}")

    studio.close_main()
    code = studio.exit_code(60)
    expect(code == 0, "closing the main window ends the studio with code 0", code)


def check_fallback(studio):
    """The fall-back is measured from the set-up hook's settings file (the
    first log line is the splash's paint, which may come seconds after the
    set-up hook on a loaded machine)."""
    studio.open()
    shown = wait_for("the never-ready page's version text", lambda: version_text(studio.driver), 30)
    expect(shown.endswith("(never ready)"), "the never-ready build shows its own main page", shown)
    wait_for("the fall-back's hand-over line in app.log", lambda: studio.find(HANDED_OVER), 30)
    setup_time = studio.settings_written()
    over = studio.find(HANDED_OVER)
    if setup_time is None:
        raise Failure("the set-up hook wrote no settings file")
    after_setup = over[1] - setup_time
    splash = studio.find(SPLASH_SHOWN)
    print(f"fall-back hand-over {after_setup:.3f} s after the set-up hook wrote the settings"
          + (f", {over[1] - splash[1]:.3f} s after the splash's paint" if splash else ", the splash never painted"))
    expect(after_setup >= SPLASH_FALLBACK, "the fall-back hands over no sooner than 8 s after the set-up hook",
           after_setup)
    expect(after_setup <= SPLASH_FALLBACK + FALLBACK_LATENESS,
           f"the fall-back hands over within {FALLBACK_LATENESS:.0f} s of its 8 s", after_setup)

    studio.close_main()
    code = studio.exit_code(60)
    expect(code == 0, "the never-ready build ends with code 0 too", code)


def main():
    options = rig_options(("--studio", {"required": True}), ("--studio-noready", {"required": True}))
    require_display_and_driver(options.driver)
    env = rig_env(options)

    started = time.monotonic()
    studios = []
    try:
        studios.append(Studio("studio", options.studio, options.out, env, options.driver))
        check_studio(studios[-1], options.out)
        studios[-1].stop()
        studios.append(Studio("noready", options.studio_noready, options.out, env, options.driver))
        check_fallback(studios[-1])
    finally:
        for s in studios:
            s.stop()
    for s in studios:
        errors = s.stderr()
        expect(not sanitizer_report(errors), f"no sanitizer report from {s.name}", errors[-4000:])
    print(f"\n{time.monotonic() - started:.1f} s")
    return outcome(options.out)


if __name__ == "__main__":
    run(main)

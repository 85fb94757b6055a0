#!/usr/bin/env python3
"""The studio's desktop window as a user meets it, under a headless X
server with a window manager: keys and the window manager's close go
through the X server (xdotool), the page is read through WebKitWebDriver.

- the window has no frame of its own: its edges and corners show resize
  cursors and resize it through the window manager, the page follows, and
  the title bar's buttons and the status bar still take clicks; a
  maximised window has no resize edges;
- the page's controls under the edges take every press let go in place,
  and a drag along the right edge on the code editor's scroll bar; a drag
  across an edge at every tenth of its length resizes the window;
- a click and keys in a code tab make no call to the page's clipboard;
  text copied in another program pastes into a code tab: the clipboard with
  Ctrl+V and Shift+Insert, the primary selection with a middle click; a
  line copied there with Ctrl+C reaches another program;
- worked by the keys, a menu's item, Preferences (on its frame), File > New's
  board list (its active option, moved by Down) and the discard question
  each draw where the focus is;
- an edit marks the project unsaved; the window manager's close (Alt+F4)
  then asks the discard question, and Cancel keeps the window and the edit;
- Save As through the GTK file chooser writes the project, and Open with
  a path typed into the chooser's location field opens it, with no GTK
  warning on the way;
- the window manager's close of the saved project ends the studio with
  code 0 and leaves no child process running;
- at a display scale of 4 (the 1280 x 1024 screen is then 320 x 256) the
  main window fits the screen instead of keeping its usual least size, and
  its page reflows there: the title bar's window buttons and the shell's
  controls lie inside the window, which scrolls up and down to the status
  bar; the ladder tool bar scrolls there, and a click on its top button
  (NC contact) reaches the button, not the scroll bar;
- the next start, as a user starts it (without automation): each window is
  first seen on the screen with its page painted (the splash, then main),
  never as an empty background, some window of the studio is on the
  screen at every moment from the splash to main, and no crash is
  reported.

Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" python3 studio_window.py --driver ... --studio ...
"""

import os
import shutil
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "gtk", "tests"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_client import (TIME_SCALE, Failure, expect, outcome, require_display_and_driver,  # noqa: E402
                              require_tools, rig_env, rig_options, run, sanitizer_report, wait_for)
from studio_webview import Studio  # noqa: E402
import xscreen  # noqa: E402

PRODUCT = "VELKA Studio 2"
# How long a shown window may look empty: a few frames of a loaded machine.
BLANK_LIMIT = 0.25


class Watcher(threading.Thread):
    """Looks at the screen every few milliseconds while the studio starts."""

    def __init__(self, out):
        super().__init__(daemon=True)
        self.out = out
        self.watch = xscreen.Watch(xscreen.Screen(), ["splashscreen", "main"])
        self.order = []
        # The looks, from the first window shown until main shows, that
        # found no window of the studio on the screen.
        self.bare = []
        self.bare_states = []
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            for role, event in self.watch.poll():
                self.order.append(f"{role}:{event}")
            watch = self.watch
            if watch.shown and "main" not in watch.shown and not any(watch.viewable.get(r) for r in watch.roles):
                self.bare.append(time.time())
                self.bare_states.append(dict(watch.screen.states))
            time.sleep(0.005)

    def stop(self):
        self.stopping.set()
        self.join(10)
        for role, picture in self.watch.first_grab.items():
            xscreen.write_png(os.path.join(self.out, f"first-{role}.png"), picture)
        self.watch.screen.close()


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout.strip()


def window_manager_ready():
    """Whether the window manager has taken the screen: the root window
    lists what it supports, activating a window among it. (A window
    manager just started on a busy machine can take seconds to get there.)"""
    said = subprocess.run(["xprop", "-root", "_NET_SUPPORTED"], capture_output=True, text=True)
    if said.returncode != 0:
        raise Failure(f"xprop -root: exit status {said.returncode}: {said.stderr.strip()}")
    return "_NET_ACTIVE_WINDOW" in said.stdout


def wait_for_window_manager(wm=None):
    """Until the window manager (the process `wm`, when given) has taken
    the screen; one that ends on the way fails at once."""
    wait_for("the window manager to take the screen",
             lambda: (wm is not None and wm.poll() is not None) or window_manager_ready(), 30)
    if wm is not None and wm.poll() is not None:
        raise Failure(f"the window manager ended with exit status {wm.returncode}")


def active_window():
    """The X window the window manager has made active, or None."""
    said = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True)
    return int(said.stdout) if said.returncode == 0 and said.stdout.strip().isdigit() else None


def activate(window):
    """The window made the active one, which has the keyboard, through the
    window manager; asked again until it is. A window manager that has not
    taken the screen yet refuses, and one that has not yet taken a window
    just shown (or is slow to on a busy machine) lets the ask go by."""
    wait_for_window_manager()

    def made_active():
        asked = subprocess.run(["xdotool", "windowactivate", str(window)], capture_output=True, text=True)
        if asked.returncode != 0:
            raise Failure(f"xdotool windowactivate {window}: exit status {asked.returncode}: {asked.stderr.strip()}")
        deadline = time.monotonic() + 1.0 * TIME_SCALE
        while time.monotonic() < deadline:
            if active_window() == window:
                return True
            time.sleep(0.02)
        return False

    wait_for(f"the window {window} to be the active one", made_active, 30)


def press(window, *keys):
    """Keys through the X server into the main window, once it is the
    active one."""
    activate(window)
    xdotool("key", "--clearmodifiers", *keys)


def has_focus_in(driver, selector):
    """Whether the page's keyboard focus lies in an element of `selector`."""
    return driver.run("return !!document.activeElement?.closest(arguments[0]);", selector)


def descendants(pid):
    """The process ids below pid, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def studio_pid(studio):
    return int(wait_for("the studio's process id", lambda: open(studio.pid_file).read().strip(), 30))


def question_title(driver):
    return driver.run("const q = document.querySelector('[role=\"alertdialog\"] #confirm-title');"
                      " return q ? q.textContent : null;")


class DirectStart:
    """A start of the studio as a user starts it (no automation), in the
    home of an earlier start."""

    def __init__(self, binary, home, out, env):
        self.out = out
        env = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), NO_COLOR="1")
        self.stderr_path = os.path.join(out, "direct-stderr.log")
        with open(self.stderr_path, "w") as err:
            self.process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=err)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()


def check_start(studio, home, out, env):
    """The next start in the same home: what the screen shows of each
    window, the crash check, and the window manager's close of a project
    without changes."""
    watcher = Watcher(out)
    watcher.start()
    started = time.time()
    direct = DirectStart(studio, home, out, env)
    try:
        wait_for("main on the screen with its page", lambda: "main" in watcher.watch.painted, 90)
    finally:
        watcher.stop()
    watch = watcher.watch
    print("screen events: " + ", ".join(watcher.order) + "; "
          + ", ".join(f"{role} shown {watch.shown[role] - started:.2f} s" for role in watch.shown))
    for role in ("splashscreen", "main"):
        if role == "splashscreen" and role not in watch.shown:
            print("the splash was handed over before its page had painted: never shown")
            continue
        first = watch.first_grab.get(role)
        blank = watch.painted.get(role, float("inf")) - watch.shown[role]
        print(f"{role}: {xscreen.colours(first) if first else 0} colours in its first grab,"
              f" its page on the screen {blank * 1000:.0f} ms after it showed")
        # The window shows once its page has painted; what the screen may
        # still lack is the X server's redraw of the newly shown window.
        expect(blank <= BLANK_LIMIT, f"{role} shows its page within {BLANK_LIMIT * 1000:.0f} ms of showing", blank)
    if "splashscreen" in watch.shown:
        expect(watch.shown["splashscreen"] < watch.shown["main"], "the splash shows before main", watcher.order)
        # The splash stays until main is there: the desktop never shows bare between them.
        bare = watcher.bare
        expect(not bare, "some window of the studio is on the screen at every moment from the splash to main",
               {"bare for": f"{(bare[-1] - bare[0]) * 1000:.0f} ms" if bare else None, "order": watcher.order,
                "what the screen had": watcher.bare_states[:3]})
    pid = direct.process.pid
    data = os.path.join(home, "data", "com.velka.studio2")
    reports = [name for folder in ("outbox", "outbox-staging") if os.path.isdir(os.path.join(data, folder))
               for name in os.listdir(os.path.join(data, folder))]
    expect(not reports, "the next start reports no crash", reports)
    children = descendants(pid)
    press(main_window(), "alt+F4")
    try:
        code = direct.process.wait(60)
    except subprocess.TimeoutExpired:
        code = None
    expect(code == 0, "the window manager's close of an unchanged project ends the studio with code 0", code)
    left = [f"{c} {name_of(c)}" for c in children if alive(c)]
    expect(not left, "no child process outlives the next start either", left)
    return direct


def shown_window(role):
    """The X window of the role (GTK names its file chooser's), once it is
    on the screen."""
    screen = xscreen.Screen()
    try:
        window = wait_for(f"the {role} window on the screen",
                          lambda: (lambda w: w if w and w[1] else None)(screen.windows().get(role)), 60)
    finally:
        screen.close()
    return window[0]


def main_window():
    return shown_window("main")


# Every key the page is handed from here on, kept for a failure's account
# (pressed again: the list starts empty).
KEY_LOG = """
window.__rigKeys = [];
if (!window.__rigKeyHook) {
  window.__rigKeyHook = true;
  addEventListener('keydown', (e) => window.__rigKeys?.push(
    `${e.ctrlKey ? 'ctrl+' : ''}${e.shiftKey ? 'shift+' : ''}${e.key}${e.repeat ? ' (repeat)' : ''}`), true);
}
"""

PAGE_STATE = """
const text = (el) => (el.innerText || el.textContent || '').replace(/\\s+/g, ' ').trim().slice(0, 200);
const a = document.activeElement;
return {
  title: document.title,
  modal: [...document.querySelectorAll('[aria-modal="true"], [role="alertdialog"]')].map(text),
  toasts: [...document.querySelectorAll('[role="alert"], [role="status"]')].map(text).filter(Boolean),
  focus: a ? `${a.tagName.toLowerCase()} ${a.getAttribute('role') ?? ''} ${a.getAttribute('aria-label') ?? ''}`.trim() : null,
  keys: window.__rigKeys ?? null,
};
"""


def page_state(driver):
    """What the page shows and has been handed, for a failure's account."""
    try:
        return driver.run(PAGE_STATE)
    except (Failure, OSError) as e:
        return f"(the page could not be read: {e})"


def chooser_by_keys(driver, window, keys, out, name):
    """The GTK file chooser that the keys bring up in the main window.
    A page question instead of it, or nothing, fails with what the page
    shows and was handed, the windows on the screen and a screenshot
    (`name`.png in `out`)."""
    driver.run(KEY_LOG)
    press(window, keys)
    screen = xscreen.Screen()
    try:
        def shown():
            found = screen.windows().get("GtkFileChooserDialog")
            if found and found[1]:
                return found[0]
            return "question" if question_title(driver) is not None else None
        try:
            try:
                found = wait_for(f"the file chooser after {keys}", shown, 20)
            except Failure:
                # Keys the page was never handed are pressed again, once, and
                # said: a chooser the page was asked for and did not show fails.
                state = page_state(driver)
                last = keys.split("+")[-1].lower()
                if not isinstance(state, dict) or any(k.split(" ")[0].split("+")[-1].lower() == last
                                                      for k in state.get("keys") or []):
                    found = wait_for(f"the file chooser after {keys}", shown, 40)
                else:
                    print(f"the page was not handed {keys} in 20 s: pressed again; the page: {state}")
                    press(window, keys)
                    found = wait_for(f"the file chooser after {keys}, pressed again", shown, 40)
            if found != "question":
                return found
            failure = f"a question instead of the file chooser after {keys}"
        except Failure as f:
            failure = str(f)
        xscreen.write_png(os.path.join(out, f"{name}.png"), screen.grab())
        raise Failure(f"{failure}; the page: {page_state(driver)}; the windows: {screen.states}; the active window:"
                      f" {active_window()} (main {window})")
    finally:
        screen.close()


def chooser_shown():
    screen = xscreen.Screen()
    try:
        window = screen.windows().get("GtkFileChooserDialog")
        return bool(window and window[1])
    finally:
        screen.close()


def chooser_answer(chooser, answered):
    """Return in the file chooser until it goes: the first one may only take
    the completion that the typed path brought up. Return is pressed again
    only while the page has no answer (`answered()` false): on a loaded
    machine a chooser that has answered can stay on the screen for seconds,
    and a Return then would land in the window under it."""
    for _ in range(3):
        activate(chooser)
        xdotool("key", "Return")
        try:
            wait_for("the file chooser to go", lambda: not chooser_shown() or answered(), 5)
        except Failure:
            continue
        wait_for("the answered file chooser to go", lambda: not chooser_shown(), 30)
        return
    raise Failure("the file chooser stays after three presses of Return")


def window_box():
    """The main window's (x, y, width, height) on the screen."""
    screen = xscreen.Screen()
    try:
        window = screen.windows().get("main")
        return tuple(window[2:]) if window and window[1] else None
    finally:
        screen.close()


def cursor_now():
    """The cursor the screen shows now."""
    screen = xscreen.Screen()
    try:
        return screen.cursor()
    finally:
        screen.close()


def settled_cursor(x, y):
    """The cursor with the pointer at (x, y) once the page has set its own
    there (on a loaded machine the page's cursor of the place before stays
    a while): the same for a second of looks."""
    xdotool("mousemove", str(x), str(y))
    last, same = None, 0
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and same < 20:
        shown = cursor_now()
        same = same + 1 if shown == last else 0
        last = shown
        time.sleep(0.05)
    return last


def cursor_becomes(x, y, cursor):
    """Whether the cursor with the pointer at (x, y) becomes `cursor` (the
    page sets its own a little after the pointer has moved); the cursor
    shown last."""
    xdotool("mousemove", str(x), str(y))
    shown = None
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        shown = cursor_now()
        if shown == cursor:
            break
        time.sleep(0.05)
    return shown


def drag(start, by, size):
    """A primary-button drag through the X server from `start` by `by`; the
    button is let go once the window has `size` or after a few seconds. The
    window manager takes the pointer some time after the press, and it
    follows the pointer only from its next move: the pointer wiggles at the
    target until the window is there. The window's box after the drag."""
    x, y = start
    tx, ty = x + by[0], y + by[1]
    xdotool("mousemove", "--sync", str(x), str(y))
    xdotool("mousedown", "1")
    try:
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline:
            xdotool("mousemove", "--sync", str(tx - 1), str(ty - 1))
            xdotool("mousemove", "--sync", str(tx), str(ty))
            settle = time.monotonic() + 0.3
            while time.monotonic() < settle and (window_box() or ())[2:] != size:
                time.sleep(0.02)
            if (window_box() or ())[2:] == size:
                break
    finally:
        xdotool("mouseup", "1")
    time.sleep(0.2)  # whatever the window manager still does with the release
    return window_box()


def page_frame(driver):
    """The page's size and where its status bar and title-bar buttons end."""
    return driver.run("const s = document.querySelector('.statusbar').getBoundingClientRect();"
                      " const b = document.querySelector('.titlebar__buttons').getBoundingClientRect();"
                      " return {width: innerWidth, height: innerHeight, statusTop: s.top, statusBottom: s.bottom,"
                      " buttonsRight: b.right, buttonsTop: b.top};")


def click_in_page(window, driver, selector):
    """A click through the X server at the middle of a page element."""
    box = driver.run(f"const r = document.querySelector({selector!r}).getBoundingClientRect();"
                     " return [r.left + r.width / 2, r.top + r.height / 2];")
    xdotool("mousemove", "--window", str(window), str(int(box[0])), str(int(box[1])), "click", "1")


def maximised(driver):
    return driver.invoke("plugin:window|is_maximized").get("value")


def check_resize(driver, window):
    """The window has no frame of its own: its edges resize it. From 1100 x
    700 the bottom-right corner dragged by +150, +80, the right edge by -100
    and the top edge by -100 (up) each change the window's size by that
    much; the page follows; the title bar's buttons and the status bar still
    work; a maximised window has no resize edges."""
    began = time.monotonic()
    maximise = ".titlebar__buttons .winbutton:nth-child(2)"
    click_in_page(window, driver, maximise)
    wait_for("the window restored by the title bar's button", lambda: maximised(driver) is False, 20)
    xdotool("windowsize", "--sync", str(window), "1100", "700")
    xdotool("windowmove", "--sync", str(window), "10", "120")
    x, y, w, h = wait_for("the window at 1100 x 700", lambda: (lambda b: b if b and b[2:] == (1100, 700) else None)(
        window_box()), 20)

    # Resize cursors in the bands; the page's own beside them.
    page_cursor = settled_cursor(x + w - 6, y + h - 14)
    for what, point, cursor in (("bottom-right corner", (x + w - 2, y + h - 2), "se-resize"),
                                # beside the status bar's last item: the code editor's
                                # scroll bar above it takes its presses itself
                                ("right edge", (x + w - 2, y + h - 16), "e-resize"),
                                ("top edge", (x + w // 2, y + 1), "n-resize"),
                                ("top-left corner", (x + 8, y + 8), "nw-resize")):
        shown = cursor_becomes(*point, cursor)
        expect(shown == cursor, f"the {what} shows the {cursor} cursor", shown)
    shown = cursor_becomes(x + w - 6, y + h - 14, page_cursor)
    expect(shown == page_cursor and page_cursor not in ("se-resize", "e-resize"),
           "beside the band the page's own cursor shows again", (page_cursor, shown))

    for what, start, by, size in (("bottom-right corner", (x + w - 3, y + h - 3), (150, 80), (1250, 780)),
                                  ("right edge", (x + 1250 - 2, y + 780 - 16), (-100, 0), (1150, 780)),
                                  ("top edge", (x + 575, y + 2), (0, -100), (1150, 880))):
        box = drag(start, by, size)
        expect(box and box[2:] == size, f"the {what} dragged by {by} resizes the window to {size}", box)
    box = window_box()
    expect(box and box[1] == y - 100, "the top edge moves the window's top with the pointer", (box, y))
    frame = wait_for("the page at the window's size", lambda: (lambda f: f if box and (f["width"], f["height"])
                                                              == box[2:] else None)(page_frame(driver)), 10)
    expect(frame["statusBottom"] == frame["height"] and frame["buttonsRight"] == frame["width"]
           and frame["buttonsTop"] == 0, "the status bar stays at the bottom, the title bar's buttons at the right",
           frame)

    # The title bar's buttons and the status bar still take clicks.
    picker = ".statusbar .serial-picker__button"
    click_in_page(window, driver, picker)
    expect(wait_for("the port list", lambda: driver.run(
        f"return document.querySelector({picker!r}).getAttribute('aria-expanded') === 'true';"), 10),
        "the status bar's port picker opens on a click")
    click_in_page(window, driver, picker)
    wait_for("the port list to close", lambda: driver.run(
        f"return document.querySelector({picker!r}).getAttribute('aria-expanded') === 'false';"), 10)
    click_in_page(window, driver, maximise)
    wait_for("the window maximised by the title bar's button", lambda: maximised(driver) is True, 20)
    mx, my, mw, mh = wait_for("the maximised window", lambda: (lambda b: b if b and b[2:] != box[2:] else None)(
        window_box()), 20)
    inside = settled_cursor(mx + mw - 6, my + mh - 14)
    shown = cursor_becomes(mx + mw - 2, my + mh - 2, inside)
    expect(shown == inside and shown != "se-resize", "a maximised window has no resize corner", shown)
    click_in_page(window, driver, maximise)
    wait_for("the window restored again", lambda: maximised(driver) is False, 20)
    restored = wait_for("the restored size", lambda: (lambda b: b if b and b[2:] == box[2:] else None)(
        window_box()), 20)
    expect(restored[2:] == box[2:], "restore brings back the size the edges gave", restored)
    print(f"the window's edges: {time.monotonic() - began:.1f} s")


def check_paste(driver, window):
    """Text copied in another program pastes into the focused code tab, once:
    xclip owns the clipboard for Ctrl+V and for Shift+Insert, then the primary
    selection for a middle click, which pastes where it lands."""
    began = time.monotonic()
    if shutil.which("xclip") is None:
        raise Failure("xclip not found: scripts/setup installs it")
    lines = ".code-editor[data-active=\"true\"] .view-lines"

    def code():
        return driver.run(f"return document.querySelector({lines!r}).innerText.replace(/\\u00a0/g, ' ');")

    def offer(selection, text):
        """xclip holds the text until another program takes the selection."""
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", selection, "-i"], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        wait_for(f"xclip to own the {selection} selection", lambda: subprocess.run(
            ["xclip", "-o", "-selection", selection], capture_output=True, text=True, timeout=5).stdout == text, 10)
        return owner

    def pasted(what, text):
        try:
            wait_for(f"the text {what} in the code tab", lambda: text in code(), 20)
        except Failure:
            print(f"the code tab shows {code()!r}")
            raise
        time.sleep(0.3)  # a second insertion would come at once
        shown = code()
        expect(shown.count(text) == 1, f"{what} inserts the other program's text once", shown)

    owners = []
    try:
        for keys, text in (("ctrl+v", "xclipCtrlV"), ("shift+Insert", "xclipShiftInsert")):
            owners.append(offer("clipboard", text))
            press(window, "End", "space", keys)
            pasted(f"pasted with {keys}", text)
        owners.append(offer("primary", "xclipPrimary"))
        read = driver.invoke("plugin:clipboard|read_text", {"selection": "primary"})
        expect(read == {"ok": True, "value": "xclipPrimary"}, "the clipboard read gives the primary selection", read)
        read = driver.invoke("plugin:clipboard|read_text", {"selection": "secondary"})
        expect(read == {"ok": False, "value": 'plugin:clipboard|read_text: selection must be "clipboard" or "primary"'},
               "a selection of another name is refused", read)
        # Beyond the end of the line of the last paste: the click puts the caret at its end.
        at = driver.run(f"const line = [...document.querySelectorAll({lines + ' .view-line'!r})]"
                        ".find((l) => l.textContent.includes('xclipShiftInsert'));"
                        " const r = line.getBoundingClientRect(), t = line.firstElementChild.getBoundingClientRect();"
                        " return [t.right + 40, r.top + r.height / 2];")
        xdotool("mousemove", "--window", str(window), str(int(at[0])), str(int(at[1])), "click", "2")
        pasted("of the primary selection, pasted by a middle click", "xclipPrimary")
        # The web view's own paste after a middle click carries the clipboard: not inserted.
        shown = code()
        expect(shown.count("xclipShiftInsert") == 1 and shown.rstrip().endswith(" xclipShiftInsertxclipPrimary"),
               "the middle click pastes the primary selection where it lands, and nothing else", shown)
        # And the other way: a line copied in the code tab pastes in another program.
        press(window, "End", "shift+Home", "ctrl+c")
        try:
            wait_for("the copied line on the clipboard", lambda: subprocess.run(
                ["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                timeout=5).stdout.endswith(" xclipShiftInsertxclipPrimary"), 10)
        except Failure:
            print("the clipboard holds", repr(subprocess.run(["xclip", "-o", "-selection", "clipboard"],
                                                             capture_output=True, text=True, timeout=5).stdout))
            raise
        expect(True, "a line copied with Ctrl+C in the code tab reaches another program's paste")
        press(window, "End")
    finally:
        for owner in owners:
            owner.kill()
            owner.wait(10)
    print(f"paste from another program: {time.monotonic() - began:.1f} s")


# Counts the page's calls of the asynchronous clipboard, by name.
CLIPBOARD_SPY = r"""
window.__clipboardCalls = [];
for (const name of ['read', 'readText', 'write', 'writeText']) {
  const own = Clipboard.prototype[name];
  Clipboard.prototype[name] = function (...args) {
    window.__clipboardCalls.push(name);
    return own.apply(this, args);
  };
}
return null;
"""


EDGE_LOG = r"""
window.__edgeLog = [];
for (const type of ['pointerdown', 'mousedown', 'click', 'wheel', 'pointermove']) {
  addEventListener(type, (e) => {
    if (type === 'pointermove' && e.buttons === 0) return;
    const t = e.target instanceof Element ? e.target : null;
    const close = !!t?.closest('.winbutton--close');
    __edgeLog.push({type, x: e.clientX, y: e.clientY, close, scrollbar: !!t?.closest('.scrollbar'),
                    editor: !!t?.closest('.monaco-editor')});
    // The close button's press is seen here and goes no further: the window stays.
    if (close) { e.stopPropagation(); e.preventDefault(); }
  }, true);
}
return null;
"""


def edge_log(driver, clear=True):
    return driver.run("const l = window.__edgeLog || []; if (arguments[0]) window.__edgeLog = []; return l;", clear)


def describe_at(driver, x, y):
    """What the page has at (x, y): the element and its ancestors."""
    return driver.run("const c = []; for (let e = document.elementFromPoint(arguments[0], arguments[1]); e;"
                      " e = e.parentElement) c.push(e.tagName.toLowerCase() + (typeof e.className === 'string'"
                      " && e.className ? '.' + e.className.trim().split(/\\s+/).join('.') : ''));"
                      " return c.slice(0, 4).join(' < ');", x, y)


class XPointer:
    """The pointer and keyboard of the X server (xdotool), at the page's
    coordinates of the main window: what check_edge_controls presses with."""

    def __init__(self, window):
        self.window = window
        self.origin = (0, 0)
        self.where = None

    def restore(self, driver, size):
        """The window restored at `size`; its (width, height)."""
        xdotool("windowsize", "--sync", str(self.window), str(size[0]), str(size[1]))
        box = wait_for(f"the window at {size[0]} x {size[1]}", lambda: (lambda b: b if b and b[2:] == size else None)(
            window_box()), 20)
        self.origin = box[:2]
        self.box = box
        return box[2:]

    def restored(self):
        """Back at the box restore gave, after a maximise."""
        wait_for("the restored box", lambda: window_box() == self.box, 20)

    def move(self, px, py):
        # (xdotool's --sync waits for a move that never comes when the
        # pointer is there already.)
        if self.where != (px, py):
            xdotool("mousemove", "--sync", str(self.origin[0] + px), str(self.origin[1] + py))
            self.where = (px, py)
            time.sleep(0.05)

    def click(self, clicks=1):
        xdotool("click", "--repeat", str(clicks), "--delay", "80", "1")

    def down(self):
        xdotool("mousedown", "1")

    def up(self):
        xdotool("mouseup", "1")

    def wheel(self):
        xdotool("click", "5")

    def key(self, name):
        xdotool("key", name)

    def click_page(self, driver, selector):
        click_in_page(self.window, driver, selector)
        self.where = None


def check_edge_controls(driver, pointer, size=(1100, 700)):
    """The page's controls under the resize bands act on every pixel the
    page draws them: with the window restored to 1100 x 700, the title
    bar's close button at its very corner and top edge, Maximise at y = 0
    and 4, the File title at y = 0 to 4, the port picker's bottom pixels
    and the code editor's scroll bar at the right edge take presses; the
    wheel at the right edge reaches the editor; a double click on the top
    band maximises like one on the title bar. The resizes of check_resize
    run afterwards, on the same bands."""
    began = time.monotonic()
    maximise = ".titlebar__buttons .winbutton:nth-child(2)"
    w, h = restored(driver, pointer, size)
    driver.run(EDGE_LOG)
    acted, missed = 0, []

    def at(px, py, clicks=1):
        pointer.move(px, py)
        pointer.click(clicks)

    def tally(what, ok):
        nonlocal acted
        if ok:
            acted += 1
        else:
            missed.append(what)

    # The close button: its presses reach it (and stop there).
    def describe(px, py):
        return describe_at(driver, px, py)

    def seen(what, test):
        """The page's events once one of them passes `test` (a few seconds
        at most); empty when none does."""
        try:
            wait_for(what, lambda: any(test(e) for e in edge_log(driver, False)), 3)
        except Failure:
            pass
        return edge_log(driver)

    for px, py in ((w - 1, 0), (w - 2, 15), (w - 23, 2), (w - 1, 29)):
        at(px, py)
        log = seen("the click on the close button", lambda e: e["type"] == "click")
        tally(f"close at ({px},{py})", log and all(e["close"] for e in log if e["type"] in ("mousedown", "click")))
    # Maximise at its top pixels: the window maximises, and back.
    b = driver.run("const r = document.querySelector('.titlebar__buttons .winbutton:nth-child(2)')"
                   ".getBoundingClientRect(); return [r.left + r.width / 2, r.top];")
    for py in (0, 4):
        at(int(b[0]), py)
        try:
            wait_for("the window maximised by its button's top pixel", lambda: maximised(driver) is True, 5)
            tally(f"maximise at y={py}", True)
            pointer.click_page(driver, maximise)
            wait_for("the window restored", lambda: maximised(driver) is False, 20)
            pointer.restored()
        except Failure:
            tally(f"maximise at y={py}", False)
    def opens_and_closes(what, x, ys, state, on_miss=None):
        """A press at each (x, y) opens `what` (its aria-expanded), a second
        one closes it."""
        for py in ys:
            at(x, py)
            try:
                wait_for(f"the {what}", lambda: driver.run(state) == "true", 3)
                tally(f"{what} at y={py}", True)
                at(x, py)
                wait_for(f"the {what} to close", lambda: driver.run(state) == "false", 5)
            except Failure:
                tally(f"{what} at y={py}", False)
                if on_miss:
                    on_miss()

    # The File title at each of its top five pixels.
    f = driver.run("const r = document.querySelector('.menubar__title[data-menu=\"file\"]').getBoundingClientRect();"
                   " return [r.left + r.width / 2, r.top];")
    opened = "return document.querySelector('.menubar__title[data-menu=\"file\"]').getAttribute('aria-expanded');"
    opens_and_closes("File menu", int(f[0]), range(5), opened, lambda: pointer.key("Escape"))
    # The port picker's bottom pixels.
    picker = ".statusbar .serial-picker__button"
    p = driver.run(f"const r = document.querySelector({picker!r}).getBoundingClientRect();"
                   " return [r.left + r.width / 2, r.bottom];")
    expanded = f"return document.querySelector({picker!r}).getAttribute('aria-expanded');"
    # Its bottom pixels that lie in the band (the page draws it up to p[1]).
    opens_and_closes("port list", int(p[0]), (int(p[1]) - 1, int(p[1]) - 2, int(p[1]) - 3), expanded)
    # The code editor's scroll bar at the window's right edge: a press on
    # each of its outer pixels reaches the editor while the button is held
    # (the bar drags and pages from the press); the wheel there reaches the
    # editor too.
    bar = driver.run("const s = document.querySelector('.code-editor[data-active=\"true\"] .scrollbar.vertical');"
                     " if (!s) return null; const r = s.getBoundingClientRect();"
                     " return [r.left, r.right, r.top + r.height / 2];")
    expect(bar is not None and int(bar[1]) == w, "the code editor's scroll bar lies at the window's right edge", bar)
    if bar is not None:
        by = int(bar[2])
        edge_log(driver)
        for px in (w - 1, w - 2, w - 3):
            pointer.move(px, by)
            pointer.down()
            try:
                log = seen("the press on the scroll bar", lambda e: e["type"] == "pointerdown")
            finally:
                pointer.up()
            ok = any(e["type"] == "pointerdown" and e["editor"] and e["x"] == px for e in log)
            tally(f"scroll bar at x={px}" + ("" if ok else f" (the page has {describe(px, by)}, got {log})"), ok)
        time.sleep(0.3)
        # A press on the bar dragged along the edge is the bar's drag: the
        # editor gets the press and the moves, the window keeps its size.
        edge_log(driver)
        pointer.move(w - 2, by)
        pointer.down()
        try:
            for step in range(1, 7):
                pointer.move(w - 2, by + 10 * step)
            log = seen("the drag along the scroll bar", lambda e: e["type"] == "pointermove" and e["editor"])
        finally:
            pointer.up()
        frame = page_frame(driver)
        ok = (any(e["type"] == "pointerdown" and e["editor"] for e in log)
              and any(e["type"] == "pointermove" and e["editor"] for e in log)
              and (frame["width"], frame["height"]) == (w, h))
        tally("a drag along the right edge on the scroll bar" + ("" if ok else f" (got {log[:6]}, the page at"
                                                               f" {frame['width']} x {frame['height']})"), ok)
        time.sleep(0.3)
        edge_log(driver)
        pointer.wheel()
        log = seen("the wheel", lambda e: e["type"] == "wheel")
        tally("the wheel at the right edge", any(e["type"] == "wheel" and e["editor"] for e in log))

    # A double click on the top band, over the title bar's drag area.
    d = driver.run("const r = document.querySelector('.titlebar__drag').getBoundingClientRect();"
                   " return [r.left + r.width / 2, r.top];")
    at(int(d[0]), 1, clicks=2)
    try:
        wait_for("the window maximised by the double click", lambda: maximised(driver) is True, 10)
        tally("double click on the top band", True)
    except Failure:
        tally("double click on the top band", False)
    print(f"the page's controls under the bands: {acted} of {acted + len(missed)} act"
          f" ({time.monotonic() - began:.1f} s)")
    expect(not missed, "every pixel of the page's controls under the bands acts, the wheel reaches the page", missed)
    # Maximised again, as check_resize expects to find the window.
    if not maximised(driver):
        pointer.click_page(driver, maximise)
        wait_for("the window maximised again", lambda: maximised(driver) is True, 20)


def page_size(driver):
    return tuple(driver.run("return [innerWidth, innerHeight];"))


def restored(driver, pointer, size):
    """The window out of its maximised state (by the title bar's button) and
    back at `size`, once the page has that size; the size it has."""
    if maximised(driver):
        pointer.click_page(driver, ".titlebar__buttons .winbutton:nth-child(2)")
        wait_for("the window restored by the title bar's button", lambda: maximised(driver) is False, 20)
    w, h = pointer.restore(driver, size)
    wait_for(f"the page at {w} x {h}", lambda: page_size(driver) == (w, h), 20)
    return w, h


def edge_drag(driver, pointer, start, by, size):
    """A primary-button drag from `start` by `by` (the page's coordinates
    when it began), let go once the page has `size` or after a few seconds;
    the page's size then. The window manager follows the pointer from a
    move after it took it: the pointer wiggles at the target until the
    window is there."""
    tx, ty = start[0] + by[0], start[1] + by[1]
    pointer.move(*start)
    pointer.down()
    try:
        pointer.move(start[0] + by[0] // 2, start[1] + by[1] // 2)
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline:
            pointer.move(tx, ty)
            settle = time.monotonic() + 0.3
            while time.monotonic() < settle and page_size(driver) != size:
                time.sleep(0.02)
            if page_size(driver) == size:
                break
            pointer.move(tx - (1 if by[0] else 0), ty - (1 if by[1] else 0))
    finally:
        pointer.up()
    time.sleep(0.1)
    return page_size(driver)


def check_edge_tenths(driver, pointer, size=(1100, 700)):
    """Every edge resizes along its whole length, whatever the page draws
    under it (the activity bar's buttons along the left, the title bar's
    controls along the top, the status bar along the bottom, the code
    editor's scroll bar along the right): a drag across the edge at every
    tenth of its length moves that edge by the drag, in from its first place
    and out again in turn, within the window's first box."""
    began = time.monotonic()
    w, h = restored(driver, pointer, size)
    D = 30
    missed, done, under = [], 0, {}
    for edge in ("left", "top", "right", "bottom"):
        base = page_size(driver)
        for k in range(1, 10):
            w, h = page_size(driver)
            # In from the edge's first place, out again back to it.
            inward = (w, h) == base
            if edge == "left":
                start, by = (2, round(h * k / 10)), (D if inward else -D, 0)
            elif edge == "right":
                start, by = (w - 3, round(h * k / 10)), (-D if inward else D, 0)
            elif edge == "top":
                start, by = (round(w * k / 10), 2), (0, D if inward else -D)
            else:
                start, by = (round(w * k / 10), h - 3), (0, -D if inward else D)
            change = -D if inward else D
            want = (w + change, h) if edge in ("left", "right") else (w, h + change)
            what = describe_at(driver, *start)
            under.setdefault(edge, []).append(what.split(" < ")[0])
            got = edge_drag(driver, pointer, start, by, want)
            done += 1
            if got != want:
                missed.append(f"{edge} edge at {k}/10 ({what}): {got}, not {want}")
                want = got
                # What the press opened on the page goes, so that the next drags meet the page itself.
                pointer.key("Escape")
                time.sleep(0.3)
            # The page's origin follows a left or top edge that moved.
            if edge == "left":
                pointer.origin = (pointer.origin[0] + w - want[0], pointer.origin[1])
            elif edge == "top":
                pointer.origin = (pointer.origin[0], pointer.origin[1] + h - want[1])
            pointer.where = None
    for edge, found in under.items():
        print(f"the page under the {edge} edge: " + ", ".join(f"{n} x {e}" for e, n in
                                                            ((e, found.count(e)) for e in dict.fromkeys(found))))
    print(f"drags at every tenth of each edge: {done - len(missed)} of {done} resize"
          f" ({time.monotonic() - began:.1f} s)")
    expect(not missed, "a drag at every tenth of each edge's length resizes the window", missed)


def check_report_screenshot(driver):
    """A problem report's screenshot is the main window's own picture, at
    the window's size (whatever lies over it on the screen)."""
    shot = driver.invoke("capture_screenshot")
    expect(shot.get("ok"), "the screenshot of a problem report is taken", shot)
    if not shot.get("ok"):
        return
    with open(shot["value"], "rb") as f:
        head = f.read(24)
    size = list(struct.unpack(">II", head[16:24])) if head[:8] == b"\x89PNG\r\n\x1a\n" else None
    page = driver.run("return [innerWidth, innerHeight];")
    expect(size == page, "the screenshot has the window's size", (size, page))


FOCUS_MARK = """
let el = document.activeElement;
const named = el && el.getAttribute('aria-activedescendant');
if (named) el = document.getElementById(named) || el;
if (!el || el === document.body) return null;
const s = getComputedStyle(el);
return {role: document.activeElement.getAttribute('role'), option: named ? el.dataset.board || null : null,
        dialog: !!el.closest('[aria-modal="true"]'), shown: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0};
"""


def check_dialog_focus(driver, window):
    """Dialogs opened by keys in the web view: Preferences shows the focus on
    its frame, and File > New's board list holds the focus with the chosen
    board as its active option, which the arrow keys move."""
    def modal_open():
        return driver.run("return !!document.querySelector('[aria-modal=\"true\"]');")
    # File > Preferences: Alt, Down opens File, End goes to Quit, Up to Preferences.
    press(window, "alt")
    press(window, "Down")
    press(window, "End")
    press(window, "Up")
    item = wait_for("the focus on Preferences", lambda: (driver.run(FOCUS_MARK) or {}).get("role") == "menuitem" and driver.run(FOCUS_MARK), 10)
    expect(item["shown"], "the menu item reached by the arrow keys shows the focus", item)
    press(window, "Return")
    wait_for("the settings dialog", lambda: driver.run("return !!document.querySelector('.settings-modal');"), 20)
    mark = wait_for("the focus in the settings dialog", lambda: (driver.run(FOCUS_MARK) or {}).get("dialog") and driver.run(FOCUS_MARK), 10)
    expect(mark["shown"], "Preferences opened by keys shows where its focus is", mark)
    press(window, "Escape")
    wait_for("the settings dialog to close", lambda: not modal_open(), 20)
    # File > New with nothing unsaved: the board dialog.
    press(window, "ctrl+n")
    wait_for("the board dialog", lambda: driver.run("return !!document.querySelector('.boardselect [role=\"option\"]');"), 20)
    first = wait_for("the focus on the board list", lambda: (driver.run(FOCUS_MARK) or {}).get("role") == "listbox" and driver.run(FOCUS_MARK), 10)
    press(window, "Down")
    second = wait_for("the next board", lambda: (driver.run(FOCUS_MARK) or {}).get("option") != first["option"] and driver.run(FOCUS_MARK), 10)
    chosen = driver.run("return document.querySelector('.boardselect__card.is-selected')?.dataset.board;")
    expect(first["option"] and second["option"] == chosen and second["shown"],
           "the board list names the chosen board as its active option, moved by Down and drawn", [first, second, chosen])
    press(window, "Escape")
    wait_for("the board dialog to close", lambda: not modal_open(), 20)


def check_session(studio, work):
    studio.open()
    driver = studio.driver
    wait_for("the shell's title", lambda: driver.s("GET", "/title").endswith(" — " + PRODUCT), 90)
    window = main_window()
    pid = studio_pid(studio)

    # A first start shows the first-run notice; Enter takes it.
    wait_for("the first-run notice", lambda: driver.run("return !!document.querySelector('[aria-modal=\"true\"]');"), 30)
    wait_for("the notice to take the keyboard", lambda: has_focus_in(driver, '[aria-modal="true"]'), 20)
    press(window, "Return")
    wait_for("the notice to go", lambda: not driver.run("return !!document.querySelector('[aria-modal=\"true\"]');"), 20)
    # An edit by the pointer and the keyboard: a line typed into the code tab.
    wait_for("the code editor", lambda: driver.run(
        "return !!document.querySelector('.code-editor[data-active=\"true\"] .view-lines .view-line');"), 60)
    check_edge_controls(driver, XPointer(window))
    check_resize(driver, window)
    check_edge_tenths(driver, XPointer(window))
    check_report_screenshot(driver)
    check_dialog_focus(driver, window)
    driver.run(CLIPBOARD_SPY)
    box = driver.run("const r = document.querySelector('.code-editor[data-active=\"true\"] .view-lines')"
                     ".getBoundingClientRect(); return [r.left + 200, r.top + 150];")
    xdotool("mousemove", "--window", str(window), str(int(box[0])), str(int(box[1])), "click", "1")
    wait_for("the code editor's focus", lambda: driver.run(
        "return !!document.activeElement?.closest('.code-editor[data-active=\"true\"]');"), 20)
    typed = "// typed in the window"
    xdotool("type", "--delay", "20", typed)
    # Every key has reached the page before the next step (a key still on
    # its way would land in the question that follows).
    def editor_text():
        return driver.run("return document.querySelector('.code-editor[data-active=\"true\"] .view-lines')"
                          ".innerText.replace(/\\u00a0/g, ' ');")
    try:
        wait_for("the typed line in the code tab", lambda: typed in editor_text(), 30)
    except Failure:
        print(f"the code tab shows {editor_text()!r}")
        raise
    wait_for("the unsaved mark in the title", lambda: driver.s("GET", "/title").startswith("● "), 20)
    calls = driver.run("return window.__clipboardCalls;")
    expect(calls == [], "a click and keys in a code tab make no call to the page's clipboard"
           " (each would wait on the window, and with a screen reader on the reader)", calls)
    check_paste(driver, window)

    # The window manager's close asks; Cancel keeps everything.
    press(window, "alt+F4")
    asked = wait_for("the discard question", lambda: question_title(driver), 20)
    expect(asked == "변경 사항 버리기", "the window manager's close asks the discard question", asked)
    wait_for("the question to take the keyboard", lambda: has_focus_in(driver, '[role="alertdialog"]'), 20)
    mark = wait_for("the focus in the question", lambda: (driver.run(FOCUS_MARK) or {}).get("dialog") and driver.run(FOCUS_MARK), 20)
    expect(mark["shown"], "the question shows where its focus is", mark)
    press(window, "Escape")
    wait_for("the question to go", lambda: question_title(driver) is None, 20)
    time.sleep(0.5)
    expect(alive(pid) and driver.invoke("ping") == {"ok": True, "value": "pong"},
           "Cancel keeps the studio running", pid)
    expect(driver.s("GET", "/title").startswith("● "), "Cancel keeps the unsaved edit", driver.s("GET", "/title"))

    # Save As through the GTK file chooser: a path typed into its name field.
    target = os.path.join(work, "window_saved.vk2")
    saved_title = "window_saved.vk2 — " + PRODUCT
    chooser = chooser_by_keys(driver, window, "ctrl+shift+s", os.path.join(work, ".."), "save-as-chooser")
    activate(chooser)
    xdotool("key", "--clearmodifiers", "ctrl+a")
    xdotool("type", "--delay", "20", target[:-len(".vk2")])
    chooser_answer(chooser, lambda: os.path.exists(target))
    try:
        wait_for("the saved title", lambda: driver.s("GET", "/title") == saved_title, 30)
    except Failure as f:
        screen = xscreen.Screen()
        xscreen.write_png(os.path.join(work, "..", "save-as.png"), screen.grab())
        screen.close()
        raise Failure(f"{f}; the page: {page_state(driver)}") from None
    expect(os.path.exists(target), "Save As wrote the project", target)

    # Open through the chooser's location field (Ctrl+L), a path typed.
    chooser = chooser_by_keys(driver, window, "ctrl+o", os.path.join(work, ".."), "open-chooser")
    activate(chooser)
    # Pressed and let go at once: GTK's chooser moves the focus to its
    # location field on the press but realizes the field only on its next
    # frame; the release that comes before that frame is dropped without a
    # critical.
    xdotool("key", "--clearmodifiers", "--delay", "0", "ctrl+l")
    xdotool("type", "--delay", "20", target)
    # The same file again: the project the page holds is a new one once the
    # chooser has answered.
    run_async(driver, PROJECT_STORE + " window.__rigShown = store.getState().vk2; return true;")
    chooser_answer(chooser, lambda: run_async(driver, PROJECT_STORE + " return store.getState().vk2 !== window.__rigShown;")
                   is True)
    wait_for("the opened project", lambda: driver.s("GET", "/title") == saved_title, 30)

    # The saved project closes without a question; nothing of it stays.
    children = descendants(pid)
    print(f"the studio ({pid}) runs {len(children)} child processes")
    press(main_window(), "alt+F4")
    code = studio.exit_code(60)
    expect(code == 0, "the window manager's close of a saved project ends the studio with code 0", code)
    left = [f"{c} {name_of(c)}" for c in children if alive(c)]
    expect(not left, "no child process outlives the studio", left)
    markers = os.listdir(os.path.join(studio.data, "sessions")) if os.path.isdir(os.path.join(studio.data, "sessions")) else []
    expect(not markers, "the clean exit leaves no session marker", markers)
    gtk = [line for line in studio.stderr().splitlines() if "Gtk-" in line]
    expect(not gtk, "GTK printed no warning", gtk[:5])


ZOOMED_LAYOUT = """
const width = innerWidth;
const outside = [];
for (const el of document.querySelectorAll('.titlebar, .titlebar button, .activitybar, .activitybar button, .sidebar, '
                                           + '.editorarea, .statusbar, .statusbar button')) {
  if (el.getClientRects().length === 0) continue;
  const r = el.getBoundingClientRect();
  if (r.left < -0.5 || r.right > width + 0.5) outside.push(el.className + ' at x ' + Math.round(r.left) + '-' + Math.round(r.right));
}
const root = document.getElementById('root');
root.scrollTop = root.scrollHeight;
const bar = document.querySelector('.statusbar').getBoundingClientRect();
return {size: [innerWidth, innerHeight], outside: outside, barShown: bar.top >= -0.5 && bar.bottom <= innerHeight + 0.5};
"""


# The ladder tool bar at this scale: the first start's notice answered and
# a ladder shown; whether the tool bar is taller than its room (so that it
# scrolls).
ZOOMED_LADDER = """
for (let i = 0; i < 50 && !document.querySelector('.modal-backdrop--confirm .button--primary'); i++) {
  await new Promise((r) => setTimeout(r, 100));
}
document.querySelector('.modal-backdrop--confirm .button--primary')?.click();
await new Promise((r) => setTimeout(r, 500));
document.querySelector('.tree__row[data-kind="ladder"]').click();
await new Promise((r) => setTimeout(r, 500));
const bar = document.querySelector('.ladder-toolbar');
return {scrolls: bar.scrollHeight > bar.clientHeight, width: innerWidth};
"""

# With a cell selected: the NC contact button at the tool bar's top, counted
# when a click reaches it; where its middle is in the page.
ZOOMED_TOOL = """
const button = document.querySelector('.ladder-toolbar__button[data-kind="ContactB"]');
button.scrollIntoView({block: 'nearest'});
window.__ncClicks = 0;
button.addEventListener('click', () => { window.__ncClicks += 1; });
const r = button.getBoundingClientRect();
return {at: [r.left + r.width / 2, r.top + r.height / 2], disabled: button.disabled};
"""


# The page's project store, as `store` (a script's statements, to go first).
PROJECT_STORE = ("const m = await import('/assets/main.js');"
                 " const store = Object.values(m).find((v) => typeof v?.getState === 'function' && v.getState().vk2);")


def run_async(driver, script):
    return driver.run_async("const done = arguments[arguments.length - 1];"
                            "(async () => {" + script + "})().then(done, (e) => done({error: String(e)}));")


def click_scaled(window, at, scale):
    """A click through the X server at a place in the page, `scale` screen
    pixels to the page's pixel."""
    xdotool("mousemove", "--window", str(window), str(int(at[0] * scale)), str(int(at[1] * scale)), "click", "1")


def check_zoomed(options, env):
    """The main window at a display scale of 4, where the screen is 320 x 256
    of the page's pixels: the window lies on the screen and its page
    reflows."""
    studio = Studio("zoomed", options.studio, options.out, dict(env, GDK_SCALE="4"), options.driver)
    try:
        studio.open()
        driver = studio.driver
        wait_for("the shell's title", lambda: driver.s("GET", "/title").endswith(" — " + PRODUCT), 90)
        main_window()
        screen = tuple(int(v) for v in xdotool("getdisplaygeometry").split())
        box = wait_for("the main window's place", window_box, 30)
        expect(box[0] >= 0 and box[1] >= 0 and box[0] + box[2] <= screen[0] and box[1] + box[3] <= screen[1],
               "at a display scale of 4 the main window lies on the screen", (box, screen))
        wait_for("the shell's status bar", lambda: driver.run("return !!document.querySelector('.statusbar');"), 30)
        layout = driver.run(ZOOMED_LAYOUT)
        expect(layout["size"][0] <= 320 and layout["size"][1] <= 256 and not layout["outside"] and layout["barShown"],
               "the page at 320 x 256 reflows: its controls lie in the window, which scrolls to the status bar", layout)
        # The tool bar's scroll bar takes its own width: a click on the top
        # button (NC contact) through the X server reaches the button.
        ladder = run_async(driver, ZOOMED_LADDER)
        expect("error" not in ladder and ladder["scrolls"], "at a display scale of 4 the ladder tool bar scrolls", ladder)
        window = main_window()
        scale = box[2] / ladder["width"]
        # A cell selected from the keys (the tool bar's buttons wait for one).
        driver.run("document.querySelector('.ladder-grid').focus();")
        xdotool("key", "--window", str(window), "Right")
        wait_for("a selected cell", lambda: driver.run(
            "return / R\\d+ C\\d+ /.test(document.querySelector('.ladder-editor__status-text').textContent + ' ');"), 10)
        tool = run_async(driver, ZOOMED_TOOL)
        click_scaled(window, tool["at"], scale)
        try:
            clicks = wait_for("the NC contact button's click", lambda: driver.run("return window.__ncClicks || null;"), 10)
        except Failure:
            clicks = 0
            driver.screenshot(os.path.join(studio.dir, "toolbar-click.png"))
        expect(not tool.get("disabled") and clicks == 1,
               "at a display scale of 4 a click on the ladder tool bar's NC contact button reaches it", (tool, clicks))
    finally:
        studio.stop()
    return studio


def main():
    options = rig_options(("--studio", {"required": True}))
    require_display_and_driver(options.driver)
    require_tools("xdotool", "openbox")
    # Session markers and the crash check work in a development build too.
    env = dict(rig_env(options), VELKA_REPORT_IN_DEV="1")
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = time.monotonic()
    studios = []
    try:
        wait_for_window_manager(wm)
        work = os.path.join(options.out, "work")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        studios.append(Studio("window", options.studio, options.out, env, options.driver))
        check_session(studios[-1], work)
        studios[-1].stop()
        studios.append(check_start(options.studio, studios[0].home, options.out, env))
        studios.append(check_zoomed(options, env))
    finally:
        for s in studios:
            s.stop()
        wm.terminate()
        wm.wait(10)
    for s in studios:
        errors = s.stderr()
        expect(not sanitizer_report(errors), f"no sanitizer report from {getattr(s, 'name', 'the next start')}",
               errors[-4000:])
    print(f"\n{time.monotonic() - started:.1f} s")
    return outcome(options.out)


if __name__ == "__main__":
    run(main, subprocess.CalledProcessError)

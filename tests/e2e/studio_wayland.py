#!/usr/bin/env python3
"""The studio's desktop window under a Wayland compositor (weston's headless
backend, started here), driven through WebKitWebDriver; what the screen
shows is read with weston's screenshooter. No X display is given, so GTK
takes its Wayland backend.

- the main window's first frame on the screen is the page laid out at the
  window's size (the maximised window, not the configured size);
- the splash is never seen as a blank card: its first frame shows its page;
  it stays on the screen until main is there (never the bare desktop
  between them);
- a menu opens and a dialog opens and closes;
- a code tab takes typed text; a build runs to its end;
- the title bar's close with unsaved changes asks; Cancel keeps the studio;
- a problem report's screenshot is the window's own picture at its size;
- the close after discarding ends the studio with code 0, GTK printing no
  critical on the way.

With --input, real input instead (the headless backend has no seat):
weston's X11 backend as one window of the X display the test runs under,
its seat the X server's pointer and keyboard (xdotool), the studio on
weston with no X display:

- the page's controls under the window's resize edges act on every pixel
  the page draws them, the wheel there reaches the page, a double click on
  the top edge maximises (studio_window's probes, on Wayland);
- the bottom-right corner, where the page has nothing, resizes the window;
  a drag across an edge at every tenth of its length resizes it, whatever
  the page draws under the edge;
- Open with Ctrl+L and a path typed in the GTK file chooser opens the
  project, GTK printing no critical.

Run: python3 studio_wayland.py --driver ... --studio ... --out ...
     xvfb-run -a -s "-screen 0 1600x1000x24" python3 studio_wayland.py --input --project P.vk2 ...
"""

import ctypes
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
from webdriver_client import (Failure, expect, outcome, require_tools, rig_env, rig_options, run,  # noqa: E402
                              sanitizer_report, wait_for)
from studio_webview import Studio, keys  # noqa: E402
from studio_window import XPointer, check_edge_controls, check_edge_tenths, xdotool  # noqa: E402

PRODUCT = "VELKA Studio 2"
SCREEN = (1440, 900)
# With real input: room for the restored window (its configured size) below
# weston's panel.
INPUT_SCREEN = (1600, 1000)


_pixbuf = None
_gobject = None


def read_png(path):
    """(width, height, rows, channels) of a PNG, read by gdk-pixbuf (GTK's
    own image loader) through ctypes."""
    global _pixbuf, _gobject
    if _pixbuf is None:
        _pixbuf = ctypes.CDLL("libgdk_pixbuf-2.0.so.0")
        _pixbuf.gdk_pixbuf_new_from_file.restype = ctypes.c_void_p
        _pixbuf.gdk_pixbuf_new_from_file.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        for name in ("width", "height", "rowstride", "n_channels"):
            getattr(_pixbuf, f"gdk_pixbuf_get_{name}").argtypes = [ctypes.c_void_p]
        _pixbuf.gdk_pixbuf_get_pixels.restype = ctypes.c_void_p
        _pixbuf.gdk_pixbuf_get_pixels.argtypes = [ctypes.c_void_p]
        _gobject = ctypes.CDLL("libgobject-2.0.so.0")
        _gobject.g_object_unref.argtypes = [ctypes.c_void_p]
    image = _pixbuf.gdk_pixbuf_new_from_file(path.encode(), None)
    if not image:
        raise Failure(f"{path} cannot be read as an image")
    try:
        width = _pixbuf.gdk_pixbuf_get_width(image)
        height = _pixbuf.gdk_pixbuf_get_height(image)
        stride = _pixbuf.gdk_pixbuf_get_rowstride(image)
        channels = _pixbuf.gdk_pixbuf_get_n_channels(image)
        data = ctypes.string_at(_pixbuf.gdk_pixbuf_get_pixels(image), stride * (height - 1) + width * channels)
    finally:
        _gobject.g_object_unref(image)
    rows = [data[y * stride:y * stride + width * channels] for y in range(height)]
    return width, height, rows, channels


def pixel(picture, x, y):
    width, height, rows, channels = picture
    at = x * channels
    return tuple(rows[y][at:at + 3])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


class Weston:
    """weston's headless backend with the pixman renderer (so that its
    screenshooter has pixels to give) on a socket of its own; with
    `x11`, its X11 backend instead: weston is one window on the X display
    of the environment, and takes the X server's pointer and keyboard as
    its seat's."""

    def __init__(self, out, x11=False):
        self.dir = os.path.join(out, "weston")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir, mode=0o700)
        os.chmod(self.dir, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.dir)
        if not x11:
            self.env.pop("DISPLAY", None)
        self.log = open(os.path.join(out, "weston.log"), "w")
        backend = "x11-backend.so" if x11 else "headless-backend.so"
        screen = INPUT_SCREEN if x11 else SCREEN
        self.process = subprocess.Popen(
            ["weston", f"--backend={backend}", "--use-pixman", "--socket=wayland-velka",
             f"--width={screen[0]}", f"--height={screen[1]}", "--idle-time=0", "--debug", "--no-config"],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT, cwd=self.dir)
        self.socket = os.path.join(self.dir, "wayland-velka")
        wait_for("weston's socket", lambda: os.path.exists(self.socket), 20)
        self.shots = 0
        self.missed = 0

    def shot(self):
        """The screen now, as (width, height, rows, channels); None when
        the screenshooter gave nothing."""
        folder = os.path.join(self.dir, "shots")
        os.makedirs(folder, exist_ok=True)
        before = set(os.listdir(folder))
        env = dict(self.env, WAYLAND_DISPLAY=self.socket)
        try:
            subprocess.run(["weston-screenshooter"], env=env, cwd=folder, timeout=10,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            self.missed += 1
            return None
        made = sorted(set(os.listdir(folder)) - before)
        if not made:
            self.missed += 1
            return None
        self.shots += 1
        path = os.path.join(folder, made[-1])
        picture = read_png(path)
        os.rename(path, os.path.join(folder, f"shot-{self.shots:03}.png"))
        return picture

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class ScreenWatch(threading.Thread):
    """Screenshots one after the other while the studio starts, until
    stopped: (seconds since the start, picture)."""

    def __init__(self, weston):
        super().__init__(daemon=True)
        self.weston = weston
        self.pictures = []
        self.stopping = threading.Event()
        self.began = time.monotonic()

    def run(self):
        while not self.stopping.is_set():
            picture = self.weston.shot()
            if picture is not None:
                self.pictures.append((time.monotonic() - self.began, picture))

    def stop(self):
        self.stopping.set()
        self.join(30)


def close_enough(a, b):
    return all(abs(p - q) <= 8 for p, q in zip(a, b))


def desktop_settled(weston):
    """The screen before the studio starts, once weston's shell has drawn
    it: two screenshots in a row that agree where the checks look."""
    points = [(SCREEN[0] // 2, SCREEN[1] - 2), (4, SCREEN[1] - 2), (SCREEN[0] - 2, SCREEN[1] // 2),
              (SCREEN[0] // 2, SCREEN[1] // 2)]
    last = None
    def agreed():
        nonlocal last
        picture = weston.shot()
        if picture is None:
            return None
        seen = [pixel(picture, *p) for p in points]
        same = last is not None and seen == last
        last = seen
        return picture if same else None
    return wait_for("weston's desktop to settle", agreed, 30)


def watch_until_main_settles(watch, driver, empty):
    """The screenshots go on until one shows main (its title bar's left end
    no longer the desktop: on a loaded machine main shows seconds after
    the hand-over line) and the two after it agree at the far edges."""
    seen = {}

    def settled():
        # The page's size now: the splash's end is logged as main is asked
        # to show, before main has its maximised size on a slow start.
        height = driver.run("return innerHeight;")
        top = SCREEN[1] - height
        probes = [(4, top + 4), (SCREEN[0] - 2, top + 4), (SCREEN[0] - 2, SCREEN[1] - 2), (4, SCREEN[1] - 2)]
        desktop = pixel(empty, *probes[0])
        seen.update(height=height, probes=probes, desktop=desktop)
        pictures = [picture for _, picture in list(watch.pictures)]
        first = next((i for i, p in enumerate(pictures) if not close_enough(pixel(p, *probes[0]), desktop)), None)
        seen.update(pictures=len(pictures), first_main=first,
                    last=[[pixel(p, *q) for q in probes] for p in pictures[-2:]])
        if first is None or len(pictures) < first + 3:
            return False
        return seen["last"][0] == seen["last"][1]
    try:
        wait_for("main shown and settled in the screenshots", settled, 60)
    except Failure:
        print(f"screenshots taken {watch.weston.shots}, missed {watch.weston.missed}: {seen}")
        raise


def check_start(watch, driver, studio, empty):
    """What the screen showed while the studio started: the splash's first
    frame shows its page, not the bare card colour; main's first frame is
    the page at the window's size (probes at the window's far edges match
    its settled frame)."""
    wait_for("main on the screen", lambda: studio.find("스플래시 종료"), 60)
    watch_until_main_settles(watch, driver, empty)
    watch.stop()
    frame = driver.run("return {width: innerWidth, height: innerHeight, screenX: screenX, screenY: screenY};")
    settled = watch.weston.shot()
    pictures = watch.pictures
    print(f"{len(pictures)} screenshots while the studio started; the window's page is {frame}")
    if settled is None or not pictures:
        raise Failure("weston's screenshooter gave no picture")
    desktop = pixel(empty, SCREEN[0] // 2, SCREEN[1] - 2)
    # main covers the screen below weston's panel once it shows: its title
    # bar's left end and the status bar's bottom row.
    top = SCREEN[1] - frame["height"]
    probes = [(4, top + 4), (SCREEN[0] - 2, top + 4), (SCREEN[0] - 2, SCREEN[1] - 2), (4, SCREEN[1] - 2),
              (SCREEN[0] - 2, top + frame["height"] // 2)]
    final = [pixel(settled, *p) for p in probes]
    expect(not any(close_enough(f, desktop) for f in final), "main shows its page at the window's far edges",
           {"settled": final, "desktop": desktop})
    # Before the studio shows anything that point is the desktop's.
    before = pixel(empty, *probes[0])
    first_main = next(((when, picture) for when, picture in pictures
                       if close_enough(pixel(picture, *probes[0]), final[0])
                       and not close_enough(pixel(picture, *probes[0]), before)), None)
    expect(first_main is not None, "main's first frame was seen on the screen", len(pictures))
    if first_main is not None:
        seen = [pixel(first_main[1], *p) for p in probes]
        right = next((when for when, picture in pictures if when >= first_main[0] and
                      all(close_enough(pixel(picture, *p), f) for p, f in zip(probes, final))), None)
        print(f"main first seen {first_main[0]:.2f} s after the start: {seen} (settled {final}); laid out at"
              f" the window's size {'after the watch' if right is None else f'{right - first_main[0]:.2f} s later'}")
        expect(all(close_enough(a, b) for a, b in zip(seen, final)),
               "main's first frame is the page laid out at the window's size", {"first": seen, "settled": final})
    # The splash: its card (centred) shows its page in its first frame:
    # more than the card's one colour.
    splash = [(when, picture) for when, picture in pictures
              if first_main is None or when < first_main[0]]
    blank = 0
    shown = 0
    # Once the splash has shown, the screen shows the studio until main is
    # there: the splash stays until then.
    bare = []
    for when, picture in splash:
        centre = [pixel(picture, SCREEN[0] // 2 + dx, SCREEN[1] // 2 + dy) for dx in (-150, -60, 0, 60, 150)
                  for dy in (-60, -20, 0, 20, 60)]
        if all(close_enough(c, desktop) for c in centre):
            if shown:
                bare.append(when)
            continue
        shown += 1
        if len(set(centre)) <= 1:
            blank += 1
    print(f"the splash in {shown} screenshots, blank in {blank}; the bare desktop after it in {len(bare)}")
    expect(blank == 0, "the splash is never seen as a blank card", blank)
    expect(first_main is None or shown == 0 or not bare,
           "some window of the studio is on the screen at every moment from the splash to main",
           [f"{when:.2f} s" for when in bare])
    return frame


def click(driver, selector):
    element = wait_for(f"the element {selector}", lambda: driver.s("POST", "/element", {
        "using": "css selector", "value": selector}), 10)
    driver.s("POST", f"/element/{next(iter(element.values()))}/click", {})


def check_session(studio, out):
    driver = studio.driver
    # A first start shows the notice about problem reports.
    click(driver, ".first-run-notice button")
    wait_for("the notice to close", lambda: driver.run("return !document.querySelector('.modal-backdrop');"), 10)

    # A menu and a dialog.
    click(driver, '.menubar__title[data-menu="help"]')
    items = driver.run("return [...document.querySelectorAll('.menubar__dropdown .menu__item')]"
                       ".map((e) => e.textContent);")
    expect(len(items) >= 2, "the Help menu opens with its items", items)
    driver.run("const items = [...document.querySelectorAll('.menubar__dropdown .menu__item')];"
               " items.find((e) => /버그|Bug/.test(e.textContent)).click(); return null;")
    wait_for("the bug report dialog", lambda: driver.run("return !!document.querySelector('.bug-report');"), 10)
    keys(driver, "\ue00c")  # Escape
    wait_for("the dialog to close", lambda: driver.run("return !document.querySelector('.bug-report');"), 10)

    # A code tab typed into: the edit stays, the title marks it unsaved.
    driver.run("document.querySelector('.tree__row[data-kind=\"code\"][data-index=\"0\"]').focus(); return null;")
    keys(driver, "\ue007")
    wait_for("the code editor to take the keyboard",
             lambda: driver.run("return !!document.activeElement?.closest('.monaco-editor');"), 10)
    time.sleep(0.3)
    keys(driver, *"// wayland", "\ue007")  # a line of its own, before the first
    wait_for("the typed text", lambda: "// wayland" in driver.run(
        "return document.querySelector('.code-editor[data-active=\"true\"] .view-lines').innerText"
        ".replace(/\\u00a0/g, ' ');"), 10)
    wait_for("the unsaved mark", lambda: driver.s("GET", "/title").startswith("● "), 10)
    expect(True, "a code tab takes typed text")

    # A build, to its end.
    driver.run("document.activeElement?.blur(); return null;")
    keys(driver, "\ue009r")  # Ctrl+R
    state = ("const tab = document.querySelector('.bottompanel__tab[data-tab=\"build\"]');"
             " if (tab && tab.getAttribute('aria-selected') !== 'true') tab.click();"
             " return document.querySelector('.bottompanel__log[role=\"log\"]')?.dataset.state ?? null;")
    wait_for("the build to start", lambda: driver.run(state) in ("running", "success", "failure", "error"), 20)
    try:
        done = wait_for("the build's end", lambda: (lambda s: s if s not in (None, "running", "idle") else None)(
            driver.run(state)), 180)
    except Failure:
        print("the build log: " + repr(driver.run(
            "return document.querySelector('.bottompanel__log[role=\"log\"]')?.textContent;")))
        raise
    expect(done == "success", "the build runs to its end and succeeds", (done, driver.run(
        "return document.querySelector('.bottompanel__log[role=\"log\"]')?.textContent.slice(-1500);")))

    # A problem report's screenshot: the window's own picture at its size.
    shot = driver.invoke("capture_screenshot")
    expect(shot.get("ok"), "the screenshot of a problem report is taken", shot)
    if shot.get("ok"):
        size = png_size(shot["value"])
        page = driver.run("return [innerWidth, innerHeight];")
        expect(size is not None and list(size) == page, "the screenshot has the window's size", (size, page))
        picture = read_png(shot["value"])
        colours = {pixel(picture, x, y) for x in range(0, picture[0], 37) for y in range(0, picture[1], 29)}
        expect(len(colours) > 8, "the screenshot shows the page", len(colours))
        shutil.copy(shot["value"], os.path.join(out, "report-shot.png"))

    # The title bar's close with unsaved changes asks; Cancel keeps it all.
    click(driver, ".titlebar__buttons .winbutton--close")
    asked = wait_for("the discard question", lambda: driver.run(
        "const q = document.querySelector('[role=\"alertdialog\"] #confirm-title'); return q ? q.textContent : null;"),
        10)
    expect(asked == "변경 사항 버리기", "closing with unsaved changes asks the discard question", asked)
    keys(driver, "\ue00c")
    wait_for("the question to go", lambda: driver.run(
        "return !document.querySelector('[role=\"alertdialog\"]');"), 10)
    expect(driver.invoke("ping") == {"ok": True, "value": "pong"} and driver.s("GET", "/title").startswith("● "),
           "Cancel keeps the studio and the edit")
    # Closed for good: the question answered with its discard button.
    click(driver, ".titlebar__buttons .winbutton--close")
    wait_for("the discard question again", lambda: driver.run("return !!document.querySelector('[role=\"alertdialog\"]');"), 10)
    try:
        driver.run("const b = [...document.querySelectorAll('[role=\"alertdialog\"] button')];"
                   " b.find((e) => /버리|Discard/.test(e.textContent)).click(); return null;")
    except Failure as e:
        print(f"the discard: {e}")  # the window's end may cut the answer short
    code = studio.exit_code(60)
    expect(code == 0, "the studio ends with code 0", code)


class WestonPointer(XPointer):
    """The X server's pointer and keyboard, which weston's X11 backend
    takes as its seat's: real input to the studio on Wayland, at the page's
    coordinates. Where the window lies on weston's output is the
    compositor's to choose; the page tells it: the pointer moved to a
    point of the screen arrives in the page at the point less the window's
    place."""

    def __init__(self, driver):
        self.driver = driver
        self.origin = None
        self.where = None
        self.size = None

    def locate(self):
        self.driver.run("if (!window.__pointerWatch) { window.__pointerWatch = true;"
                        " addEventListener('pointermove', (e) => { window.__pointerAt = [e.clientX, e.clientY]; },"
                        " true); } return null;")
        page = self.driver.run("return [innerWidth, innerHeight];")

        def seen_at(point):
            self.driver.run("window.__pointerAt = null; return null;")
            xdotool("mousemove", str(point[0]), str(point[1]))
            try:
                at = wait_for("the pointer in the page", lambda: self.driver.run("return window.__pointerAt;"), 1)
            except Failure:
                return None
            return (int(round(point[0] - at[0])), int(round(point[1] - at[1])))

        # Points of the window wherever the compositor put it, about the
        # middle of the screen below weston's panel. A move the page sees
        # while the window still settles (or one the engine makes up) can
        # carry other coordinates: two moves in a row must agree.
        last = None
        for step in range(12):
            point = (INPUT_SCREEN[0] // 2 + 7 * step, INPUT_SCREEN[1] // 2 + 5 * step)
            origin = seen_at(point)
            inside = origin is not None and 0 <= point[0] - origin[0] < page[0] and 0 <= point[1] - origin[1] < page[1]
            if not inside:
                # Moves the page sees beside itself: weston still has the
                # window where it was before it settled. The pointer over
                # the panel and back makes weston look again.
                if origin is not None:
                    print(f"the pointer at {point} arrives beside the page (its place {origin}): over the panel"
                          " and back")
                xdotool("mousemove", "5", "5")
                time.sleep(0.2)
                last = None
                continue
            if origin == last:
                self.origin = origin
                self.where = None
                return page
            last = origin
            time.sleep(0.1)
        raise Failure(f"the pointer's moves never agree in the page (its size {page}, last {last})")

    def restore(self, driver, size):
        """From the restored window, its bottom-right corner dragged until
        the window has `size`: a resize from a band where the page has
        nothing to press."""
        page = self.locate()
        x, y = self.origin
        start = (x + page[0] - 3, y + page[1] - 3)
        target = (x + size[0] - 3, y + size[1] - 3)
        xdotool("mousemove", "--sync", str(start[0]), str(start[1]))
        time.sleep(0.2)
        xdotool("mousedown", "1")
        try:
            deadline = time.monotonic() + 8
            while time.monotonic() < deadline:
                for step in (0.5, 0.9, 1.0):
                    xdotool("mousemove", str(int(start[0] + (target[0] - start[0]) * step)),
                            str(int(start[1] + (target[1] - start[1]) * step)))
                    time.sleep(0.05)
                if driver.run("return [innerWidth, innerHeight];") == list(size):
                    break
                xdotool("mousemove", str(target[0] - 1), str(target[1] - 1))
        finally:
            xdotool("mouseup", "1")
        try:
            got = wait_for(f"the page at {size}", lambda: (lambda p: p if p == list(size) else None)(
                driver.run("return [innerWidth, innerHeight];")), 5)
        except Failure:
            got = driver.run("return [innerWidth, innerHeight];")
        expect(got == list(size), f"the bottom-right corner dragged from {page} resizes the window to {size}", got)
        self.size = size
        self.locate()
        print(f"the window restored at {page}, resized by its corner to {size}, at {self.origin} on the screen")
        return size

    def restored(self):
        wait_for("the restored size", lambda: self.driver.run("return [innerWidth, innerHeight];") == list(self.size),
                 20)
        self.locate()

    def key(self, *names):
        xdotool("key", "--clearmodifiers", *names)

    def click_page(self, driver, selector):
        if self.origin is None or self.size is None or driver.run("return [innerWidth, innerHeight];") != list(
                self.size):
            self.locate()
        box = driver.run(f"const r = document.querySelector({selector!r}).getBoundingClientRect();"
                         " return [r.left + r.width / 2, r.top + r.height / 2];")
        self.move(int(box[0]), int(box[1]))
        self.click()


def check_chooser(studio, pointer, project):
    """Open through the GTK file chooser's location field (Ctrl+L), a path
    typed, with real keys: the project opens; what GTK printed on the way
    is counted."""
    driver = studio.driver
    before = studio.stderr().count("WIDGET_REALIZED_FOR_EVENT")
    # The keyboard's focus in the page, away from the editor.
    pointer.click_page(driver, ".statusbar")
    wait_for("the main window's keyboard", lambda: driver.run("return document.hasFocus();"), 10)
    pointer.key("ctrl+o")
    # The chooser on the screen has the keyboard: the page has lost it.
    wait_for("the file chooser", lambda: not driver.run("return document.hasFocus();"), 20)
    time.sleep(0.5)
    # Held as a hand holds it, a tenth of a second.
    xdotool("key", "--clearmodifiers", "--delay", "100", "ctrl+l")
    time.sleep(0.3)
    xdotool("type", "--delay", "20", project)
    name = os.path.basename(project)
    for _ in range(3):
        time.sleep(0.5)
        xdotool("key", "Return")
        try:
            wait_for("the opened project", lambda: driver.s("GET", "/title") == f"{name} — {PRODUCT}", 5)
            break
        except Failure:
            pass
    title = driver.s("GET", "/title")
    expect(title == f"{name} — {PRODUCT}", "Open with a path typed into the chooser's location field opens it", title)
    criticals = studio.stderr().count("WIDGET_REALIZED_FOR_EVENT") - before
    print(f"Ctrl+L in the file chooser: {criticals} WIDGET_REALIZED_FOR_EVENT criticals")
    return criticals


def wayland_env(options, weston):
    """The studio's environment on weston: GTK's Wayland backend and no X display."""
    env = rig_env(options)
    env.pop("DISPLAY", None)
    env.update(WAYLAND_DISPLAY=weston.socket, GDK_BACKEND="wayland")
    return env


def main_input(options):
    """Real input on Wayland: weston's X11 backend in the X display the
    test runs under, the studio on weston with no X display."""
    started = time.monotonic()
    weston = Weston(options.out, x11=True)
    studio = None
    try:
        env = wayland_env(options, weston)
        studio = Studio("wayland-input", options.studio, options.out, env, options.driver)
        studio.open()
        driver = studio.driver
        wait_for("the shell's title", lambda: driver.s("GET", "/title").endswith(" — " + PRODUCT), 90)
        pointer = WestonPointer(driver)
        wait_for("the first-run notice", lambda: driver.run(
            "return !!document.querySelector('.first-run-notice button');"), 30)
        # The window settles (maximised, at its place) a while after its
        # page shows: the click again, from a new look at the window's
        # place, while the notice stays.
        wait_for("the maximised window", lambda: driver.invoke("plugin:window|is_maximized").get("value") is True, 20)
        for _ in range(3):
            pointer.locate()
            pointer.click_page(driver, ".first-run-notice button")
            try:
                wait_for("the notice to close", lambda: driver.run(
                    "return !document.querySelector('.modal-backdrop');"), 4)
                break
            except Failure:
                print(f"the notice stays after a click at {pointer.where} of the page, {pointer.origin} on the screen")
        expect(driver.run("return !document.querySelector('.modal-backdrop');"),
               "a click on the first-run notice's button closes it")
        wait_for("the code editor", lambda: driver.run(
            "return !!document.querySelector('.code-editor[data-active=\"true\"] .view-lines .view-line');"), 60)
        check_edge_controls(driver, pointer)
        check_edge_tenths(driver, pointer)
        criticals = check_chooser(studio, pointer, options.project)
        expect(criticals == 0, "Ctrl+L in the file chooser makes GTK print no critical", criticals)
    finally:
        if studio is not None:
            studio.stop()
        weston.stop()
    errors = studio.stderr()
    gtk = [line for line in errors.splitlines() if "Gtk-" in line or "Gdk-" in line]
    expect(not gtk, "GTK printed no warning", gtk[:5])
    expect(not sanitizer_report(errors), "no sanitizer report", errors[-4000:])
    print(f"\n{time.monotonic() - started:.1f} s")
    return outcome(options.out)


def main():
    options = rig_options(
        ("--studio", {"required": True}),
        ("--input", {"action": "store_true",
                     "help": "real pointer and keys: weston's X11 backend under the X display of the environment"}),
        ("--project", {"help": "a project to open through the file chooser (with --input)"}))
    if options.input:
        require_tools("weston", "xdotool")
        if not os.environ.get("DISPLAY"):
            raise Failure("--input runs weston in an X display: run it under xvfb-run")
        return main_input(options)
    require_tools("weston", "weston-screenshooter", package="weston")
    started = time.monotonic()
    weston = Weston(options.out)
    studio = None
    try:
        env = wayland_env(options, weston)
        studio = Studio("wayland", options.studio, options.out, env, options.driver)
        empty = desktop_settled(weston)
        watch = ScreenWatch(weston)
        watch.start()
        studio.open()
        driver = studio.driver
        wait_for("the shell's title", lambda: driver.s("GET", "/title").endswith(" — " + PRODUCT), 90)
        check_start(watch, driver, studio, empty)
        check_session(studio, options.out)
    finally:
        if studio is not None:
            studio.stop()
        weston.stop()
    errors = studio.stderr()
    # weston's headless backend has no seat (no keyboard, no pointer): what
    # GTK and the driver's synthesised input say about the missing seat is
    # the rig's, not the studio's.
    seatless = ("gdk_seat_get_", "GDK_IS_SEAT", "GDK_IS_DEVICE")
    gtk = [line for line in errors.splitlines()
           if ("Gtk-" in line or "Gdk-" in line) and not any(s in line for s in seatless)]
    expect(not gtk, "GTK printed no warning", gtk[:5])
    expect(not sanitizer_report(errors), "no sanitizer report", errors[-4000:])
    print(f"\n{time.monotonic() - started:.1f} s")
    return outcome(options.out)


if __name__ == "__main__":
    run(main, subprocess.CalledProcessError)

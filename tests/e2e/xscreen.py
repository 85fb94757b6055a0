"""What the X server shows, read through libX11 with ctypes (no tool for it
is installed): the top-level windows by role, their pixels, the cursor, and
a watch that tells when a window shows on the screen and when its pixels
first show a page rather than an empty background.

Used by the tests of the studio's real window and, as a program, by the
start-up benchmark of web/e2e:

    python3 xscreen.py watch <role> [<role> ...]

prints one JSON line per event, {"t": <seconds since the epoch>,
"role": ..., "event": "shown" | "painted" | "hidden"}, until its
standard input closes;

    python3 xscreen.py follow <role> <x> <y> <width> <height>

prints {"t": ..., "event": "changed"} each time that rectangle of the
window shows other pixels than at the look before (its "ready" event
names the window).
"""

import ctypes
import json
import os
import select
import sys
import time
import zlib

ALL_PLANES = ctypes.c_ulong(-1).value
Z_PIXMAP = 2
IS_VIEWABLE = 2


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormaps", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XFixesCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p), ("atom", ctypes.c_ulong),
                ("name", ctypes.c_char_p)]


_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class Screen:
    """One connection to the display named by DISPLAY."""

    def __init__(self):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x.XRootWindow.restype = ctypes.c_ulong
        x.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_ulong)]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XGrabServer.argtypes = x.XUngrabServer.argtypes = x.XFlush.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        self.x = x
        ext = ctypes.CDLL("libXext.so.6")
        uint = ctypes.POINTER(ctypes.c_uint)
        integer = ctypes.POINTER(ctypes.c_int)
        ext.XShapeQueryExtents.argtypes = [ctypes.c_void_p, ctypes.c_ulong, integer, integer, integer, uint, uint,
                                           integer, integer, integer, uint, uint]
        self.ext = ext
        # A window that goes away between two calls is not an error here.
        self._on_error = _ErrorHandler(lambda display, event: 0)
        x.XSetErrorHandler(self._on_error)
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise OSError("cannot open the display " + os.environ.get("DISPLAY", "(DISPLAY unset)"))
        screen = x.XDefaultScreen(self.display)
        self.root = x.XRootWindow(self.display, screen)
        self.size = (x.XDisplayWidth(self.display, screen), x.XDisplayHeight(self.display, screen))
        self.role_atom = x.XInternAtom(self.display, b"WM_WINDOW_ROLE", 0)
        self.fixes = None
        # What the last look found of each role's window, for a report.
        self.states = {}

    def cursor(self):
        """The cursor the screen shows now: its name when it has one (themed
        cursors are named after their role, "se-resize", "default"), else its
        serial number."""
        if self.fixes is None:
            fixes = ctypes.CDLL("libXfixes.so.3")
            fixes.XFixesQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int)]
            fixes.XFixesGetCursorImage.restype = ctypes.POINTER(XFixesCursorImage)
            fixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
            major, minor = ctypes.c_int(6), ctypes.c_int(0)
            fixes.XFixesQueryVersion(self.display, ctypes.byref(major), ctypes.byref(minor))
            self.fixes = fixes
        image = self.fixes.XFixesGetCursorImage(self.display)
        if not image:
            return None
        try:
            name = image.contents.name
            return name.decode() if name else image.contents.cursor_serial
        finally:
            self.x.XFree(image)

    def close(self):
        if self.display:
            self.x.XCloseDisplay(self.display)
            self.display = None

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            self.x.XFree(children)
        return found

    def _role(self, window):
        """The window's WM_WINDOW_ROLE: the studio names each window's role
        after its label ("main", "splashscreen")."""
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, rest, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.display, window, self.role_atom, 0, 256, 0, 0, ctypes.byref(kind),
                                     ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(rest),
                                     ctypes.byref(data)) != 0 or not data.value:
            return None
        try:
            return ctypes.string_at(data.value, count.value).decode("utf-8", "replace") if fmt.value == 8 else None
        finally:
            self.x.XFree(data)

    def _shaped_away(self, window):
        """True when the window's shape leaves nothing of it to see: a
        window can be mapped and still show nothing."""
        shaped, clip = ctypes.c_int(), ctypes.c_int()
        xb, yb, xc, yc = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        wb, hb, wc, hc = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not self.ext.XShapeQueryExtents(self.display, window, ctypes.byref(shaped), ctypes.byref(xb),
                                           ctypes.byref(yb), ctypes.byref(wb), ctypes.byref(hb), ctypes.byref(clip),
                                           ctypes.byref(xc), ctypes.byref(yc), ctypes.byref(wc), ctypes.byref(hc)):
            return False
        return bool(shaped.value) and (wb.value == 0 or hb.value == 0)

    def windows(self):
        """{role: (window, shown, x, y, width, height)} of the windows
        with a role among the top two levels (a window manager puts each
        client window inside a frame of its own). Read with the server
        held, so that the look is of one moment: between two of its requests
        one window could go and another show."""
        self.x.XGrabServer(self.display)
        try:
            return self._windows()
        finally:
            self.x.XUngrabServer(self.display)
            self.x.XFlush(self.display)

    def _windows(self):
        found = {}
        for top in self._children(self.root):
            for window in [top] + self._children(top):
                role = self._role(window)
                if role is None or role in found:
                    continue
                attrs = XWindowAttributes()
                if not self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attrs)):
                    continue
                x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
                self.x.XTranslateCoordinates(self.display, window, self.root, 0, 0, ctypes.byref(x),
                                             ctypes.byref(y), ctypes.byref(child))
                shaped_away = self._shaped_away(window)
                found[role] = (window, attrs.map_state == IS_VIEWABLE and not shaped_away, x.value,
                               y.value, attrs.width, attrs.height)
                self.states[role] = f"window {window:#x} map state {attrs.map_state}, shaped away {shaped_away}"
        for role in set(self.states) - set(found):
            self.states[role] = "not found"
        return found

    def grab(self, x=0, y=0, width=None, height=None):
        """The screen's pixels in a rectangle as (width, height, rows of
        packed RGB bytes), or None when the server cannot give them."""
        width = self.size[0] - x if width is None else width
        height = self.size[1] - y if height is None else height
        x0, y0 = max(x, 0), max(y, 0)
        width = min(width - (x0 - x), self.size[0] - x0)
        height = min(height - (y0 - y), self.size[1] - y0)
        if width <= 0 or height <= 0:
            return None
        image = self.x.XGetImage(self.display, self.root, x0, y0, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32 or im.byte_order != 0:
                return None
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            rows = []
            for row in range(im.height):
                line = data[row * im.bytes_per_line:row * im.bytes_per_line + im.width * 4]
                rgb = bytearray(im.width * 3)
                rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
                rows.append(bytes(rgb))
            return im.width, im.height, rows
        finally:
            self.x.XDestroyImage(image)

    def grab_window(self, role):
        window = self.windows().get(role)
        if window is None or not window[1]:
            return None
        return self.grab(*window[2:])


def colours(picture, step=4):
    """How many different colours a grab shows, counted on every step-th
    pixel of every step-th row."""
    _, _, rows = picture
    seen = set()
    for row in rows[::step]:
        for i in range(0, len(row) - 2, 3 * step):
            seen.add(row[i:i + 3])
            if len(seen) > 64:
                return len(seen)
    return len(seen)


# A window whose grab shows fewer colours than this shows a background
# only: the empty grey of a window or a single colour of a page.
PAINTED_COLOURS = 8
# The part of a window that a watch looks at.
SAMPLE = (480, 270)


def painted(picture):
    return picture is not None and colours(picture) >= PAINTED_COLOURS


def write_png(path, picture):
    width, height, rows = picture

    def chunk(kind, body):
        return len(body).to_bytes(4, "big") + kind + body + zlib.crc32(kind + body).to_bytes(4, "big")
    raw = b"".join(b"\0" + row for row in rows)
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6))
                + chunk(b"IEND", b""))


class Watch:
    """Follows windows by role: when each is first seen on the screen, when its
    pixels first show more than a background (the first grab, which is
    what the screen showed when it first showed, is kept for the caller)."""

    def __init__(self, screen, roles):
        self.screen = screen
        self.roles = list(roles)
        self.shown = {}
        self.painted = {}
        self.first_grab = {}
        self.viewable = {}

    def poll(self):
        """One look at the screen; the events it found, as (role, event)."""
        events = []
        windows = self.screen.windows()
        for role in self.roles:
            window = windows.get(role)
            viewable = bool(window and window[1])
            if viewable and not self.viewable.get(role):
                self.shown.setdefault(role, time.time())
                events.append((role, "shown"))
            elif not viewable and self.viewable.get(role):
                events.append((role, "hidden"))
            self.viewable[role] = viewable
            if viewable and role not in self.painted:
                # Its top left corner: the splash whole, main's title bar and
                # explorer; small, so that the looks come close together.
                x, y, width, height = window[2:]
                picture = self.screen.grab(x, y, min(width, SAMPLE[0]), min(height, SAMPLE[1]))
                if picture is not None:
                    self.first_grab.setdefault(role, picture)
                    if painted(picture):
                        self.painted[role] = time.time()
                        events.append((role, "painted"))
        return events


def follow(screen, role, rect):
    """Prints a "changed" event each time a rectangle of a window (x, y,
    width, height from the window's top left corner) shows other pixels than
    at the look before, until standard input closes."""
    window = screen.windows().get(role)
    if window is None or not window[1]:
        print(f"xscreen: no window {role} on the screen", file=sys.stderr)
        return 1
    x, y = window[2] + rect[0], window[3] + rect[1]
    last = screen.grab(x, y, rect[2], rect[3])
    print(json.dumps({"t": time.time(), "event": "ready", "window": window[0]}), flush=True)
    while True:
        picture = screen.grab(x, y, rect[2], rect[3])
        if picture is not None and last is not None and picture[2] != last[2]:
            print(json.dumps({"t": time.time(), "role": role, "event": "changed"}), flush=True)
        last = picture
        readable, _, _ = select.select([sys.stdin], [], [], 0.002)
        if readable and not sys.stdin.read(1):
            return 0


def main(argv):
    if len(argv) == 7 and argv[1] == "follow":
        return follow(Screen(), argv[2], [int(v) for v in argv[3:]])
    if len(argv) < 3 or argv[1] != "watch":
        print(__doc__, file=sys.stderr)
        return 2
    screen = Screen()
    watch = Watch(screen, argv[2:])
    print(json.dumps({"t": time.time(), "event": "ready"}), flush=True)
    while True:
        for role, event in watch.poll():
            print(json.dumps({"t": time.time(), "role": role, "event": event}), flush=True)
        # Until the caller closes standard input.
        readable, _, _ = select.select([sys.stdin], [], [], 0.01)
        if readable and not sys.stdin.read(1):
            return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

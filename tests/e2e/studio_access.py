#!/usr/bin/env python3
"""The desktop window as a screen reader meets it: its accessibility tree
and events read over AT-SPI, on an accessibility bus of the test's own (a
private session bus and the bus launcher started for it; never the
machine's), with keys through the X server (xdotool) and the page read
through WebKitWebDriver.

- the project tree's ladder item is named by the ladder's name alone;
- the ladder grid tells all its rows and columns, and its cells come in
  column order within each row, each named;
- what opening a ladder sends the screen reader, by kind, until the bus is
  quiet, and how long after an arrow key pressed at once its cell is told
  (printed as figures); the grid's objects told at opening are fewer than
  its positions in view (not one for every empty position);
- opening the ladder from the tree, no selection of a tree row is told
  after the grid took the focus (a reader would go back to the tree), and each
  cell an arrow key moves to is told with the focused state on the grid or
  the cell (a reader passes over the change otherwise);
- opening from the tree a ladder whose tab is open already, its active
  cell is told after the grid took the focus;
- when the grid takes the focus, the screen reader is told the active
  cell, by name;
- the rows read as a screen reader reads them, the table's cell at each
  column: each cell once, each empty position once at most, every cell by
  a name; after a move that draws a row with other cells, by the names the
  page gives them now;
- the ladder's status line, when the cursor moves, and a build's result
  reach the screen reader as announcements of the window, which the web
  view does not give for its live regions: a notification inside the
  window's status bar (said as the text alone), an alert for a failure;
- the port picker's button tells whether its list is open;
- Tab on the page's last control goes round to its first, not to the
  window around the web view;
- File > Open through the file chooser: as it goes, no focus is told on an
  object that is not sensitive and enabled, the last focus told is the
  opened project's editor, and the tree's items carry its names;
- the board dialog's list, opened by the menu keys and after Discard on
  Ctrl+N's question, takes the focus once it is on the accessibility tree;
  the question is described by its text; Escape out of the board dialog
  and out of Preferences gives the focus back to the grid, and Preferences,
  Memory Area Settings and the board dialog opened from the library view's
  search field give it back to that field and tell it by its name and
  text, closed by Escape or by Cancel; a module count
  stepped, a channel's protocol changed and the memory sizes saved (or
  refused, and why) are told, and so are the library view opened from the
  activity bar, by its name, and a library search without results;
- in the library view, each Install button is named by its library and
  version; Enter on one tells the install's start and end and leaves the
  focus on the row's button; a failed install tells the interface's own
  sentence with the reason, and so do Find and a typed search with the
  index unreachable;
- the serial monitor on a board at the far end of a pseudo-terminal (socat
  joins it to a socket the test writes the board's lines into), at the
  port the studio remembers from an earlier start: Connect is named by that
  port; Connect, Disconnect, the board unplugged and plugged in again are
  told by the monitor's own texts; the receive log's text is a Tab stop, not
  editable, that holds the lines received, and Down reads its next line at
  each press, also across the end of one of the view's blocks; with "Read
  received lines" on, a line is told, and forty lines in quick writes are
  told in one or two texts that count them all, at the pace of one text in
  3 s;
- live monitoring of the sample's firmware (kept from the build above) in
  the simulator, at the same port: Ctrl+M on the grid tells that monitoring
  started and on which port, the output coil's name carries its state, Ctrl+1
  on it is told and the coil tells its change, Ctrl+M tells that monitoring
  stopped;
- a build that fails without a compiler message (a library without its
  version line) is told with the reason its log gives;
- in the symbol table, a symbol deleted by Enter on its row's button is
  told by its address and name, with the focus left on the next row's
  button; an import through the file chooser tells how many symbols came
  in, or why none did (a broken file), with the focus back on Import.

Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" python3 studio_access.py --driver ... --studio ... --project ...
"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "gtk", "tests"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_client import (Failure, expect, outcome, require_display_and_driver, require_tools,  # noqa: E402
                              rig_options, run, sanitizer_env, sanitizer_report, wait_for)
from studio_webview import Studio  # noqa: E402
from studio_window import (PROJECT_STORE, activate, chooser_answer, chooser_by_keys, has_focus_in,  # noqa: E402
                           main_window, press, wait_for_window_manager, xdotool)

PRODUCT = "VELKA Studio 2"


class AccessBus:
    """A session bus of the test's own and the accessibility bus launched
    on it; the environment that finds them."""

    def __init__(self, out):
        self.processes = []
        log = open(os.path.join(out, "bus.log"), "w")
        self.log = log
        read, write = os.pipe()
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={write}"],
                                  pass_fds=(write,), stdout=log, stderr=log)
        self.processes.append(daemon)
        os.close(write)
        with os.fdopen(read) as f:
            address = f.readline().strip()
        if not address:
            raise Failure("the private session bus gave no address")
        self.env = {k: v for k, v in os.environ.items() if k not in ("AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE")}
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        launcher = next((p for p in ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")
                         if os.path.exists(p)), None)
        if launcher is None:
            raise Failure("at-spi-bus-launcher not found: scripts/setup installs at-spi2-core")
        self.processes.append(subprocess.Popen([launcher, "--launch-immediately"], env=self.env, stdout=log, stderr=log))

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.log.close()


class Events:
    """AT-SPI events of the kinds asked for, as (type, role, name, detail1,
    any_data as text, the time it was read, what a screen reader asks of it
    then: the role of its source's parent, for a focus the states of its
    source, and for a change of the active descendant whether the source or
    the new descendant has the focused state), read while the test pumps
    the main context."""

    def __init__(self, pyatspi, kinds):
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.seen = []
        for kind in kinds:
            pyatspi.Registry.registerEventListener(self.take, kind)

    def take(self, event):
        try:
            source = event.source
            role = source.getRoleName() if source else ""
            name = source.name if source else ""
        except Exception:  # an object gone before it was read
            role, name = "?", "?"
        asked = {}
        try:
            parent = event.source.parent if event.source else None
            asked["parent"] = parent.getRoleName() if parent else ""
        except Exception:
            asked["parent"] = "?"
        if event.type.startswith("object:selection-changed"):
            # What a reader finds when it handles the change: it moves to a
            # selected child.
            try:
                asked["selected"] = event.source.querySelection().nSelectedChildren
            except Exception:
                asked["selected"] = 0
        if event.type.startswith("object:state-changed:focused") and event.detail1 == 1:
            try:
                asked["states"] = [self.pyatspi.stateToString(s) for s in event.source.getState().getStates()]
            except Exception:
                asked["states"] = ["?"]
        data = event.any_data
        if event.type.startswith("object:active-descendant-changed"):
            focused = self.pyatspi.STATE_FOCUSED
            for what, obj in (("source_focused", event.source), ("child_focused", data)):
                try:
                    asked[what] = bool(obj) and obj.getState().contains(focused)
                except Exception:
                    asked[what] = False
        try:
            if hasattr(data, "name"):
                data = f"{data.getRoleName()}:{data.name}"
        except Exception:
            data = "?"
        self.seen.append((event.type, role, name, event.detail1, str(data) if data is not None else "",
                          time.monotonic(), asked))

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while self.context.iteration(False):
                pass
            time.sleep(0.01)

    def wait(self, what, test, seconds, start=None):
        """The first event from now on (or from the start given) that passes `test`."""
        start = len(self.seen) if start is None else start
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.pump(0.05)
            for e in self.seen[start:]:
                if test(e):
                    return e
        raise Failure(f"no event for {what} in {seconds} s; seen {self.seen[start:][-12:]}")

    def since(self, start):
        return self.seen[start:]


def find_all(root, test, limit=20000):
    """The objects below root (depth first, children in order) that pass test."""
    found, stack, seen = [], [root], 0
    while stack and seen < limit:
        obj = stack.pop()
        seen += 1
        try:
            if test(obj):
                found.append(obj)
            count = obj.childCount
            stack.extend(reversed([obj.getChildAtIndex(i) for i in range(count)]))
        except Exception:
            continue
    return found


def attributes(obj):
    try:
        return dict(a.split(":", 1) for a in obj.getAttributes() if ":" in a)
    except Exception:
        return {}


def studio_app(pyatspi, pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def check_tree_and_grid(pyatspi, app, driver, window, events, out):
    # The ladder opens from the tree: its item in the accessibility tree.
    items = find_all(app, lambda o: o.getRole() == pyatspi.ROLE_TREE_ITEM)
    names = [o.name for o in items]
    expect("motor" in names, "the ladder's tree item is named by its name alone", names)
    expect(not [n for n in names if "Delete" in n], "no tree item's name holds its remove button's label", names)
    measure_opening(driver, window, events, out)
    check_reopening(driver, window, events)


def measure_opening(driver, window, events, out):
    """The ladder opened from the tree by Enter, as a screen reader user
    would, and an arrow key pressed as soon as the grid has the focus: the
    events the opening sends until the bus is quiet for a second, by kind,
    and when the key's cell is told. A screen reader reads the events in
    order, so the cell is told only after everything sent before it."""
    driver.run("document.querySelector('.tree__row[data-kind=\"ladder\"][data-index=\"0\"]').focus();")
    events.pump(1.0)
    opened_at = len(events.seen)
    opened = time.monotonic()
    press(window, "Return")
    wait_for("the grid to take the focus", lambda: driver.run(
        "return document.activeElement?.classList.contains('ladder-grid') && !!document.activeElement.getAttribute('aria-activedescendant');"), 30)
    focused = time.monotonic()
    pressed, after, told, first = key_told(driver, window, events, "Right", opened_at)
    # The opening's burst: everything until the bus has been quiet for a second.
    quiet_since, count = time.monotonic(), len(events.seen)
    deadline = time.monotonic() + 60
    while time.monotonic() - quiet_since < 1.0 and time.monotonic() < deadline:
        events.pump(0.1)
        if len(events.seen) != count:
            quiet_since, count = time.monotonic(), len(events.seen)
    burst = events.since(opened_at)
    with open(os.path.join(out, "opening-events.txt"), "w") as f:
        for e in burst:
            f.write(f"{e[5] - opened:+.3f} {e[0]} [{e[1]}] {e[2]!r} {e[3]} {e[4]!r}\n")
    kinds = {}
    for e in burst:
        kinds[e[0]] = kinds.get(e[0], 0) + 1
    # A selection of the tree told after the grid took the focus, with a row
    # selected when it is read, takes a screen reader back to the tree
    # ("Sidebar / Ladder tree / motor" after the grid). A reader handles a
    # change late at times, so none of the trees may show a selected row
    # once the focus has left them.
    def grid_focus(e):
        return e[1] in ("table", "tree table", "table cell") and (
            (e[0].startswith("object:state-changed:focused") and e[3] == 1)
            or (e[0].startswith("object:active-descendant-changed") and e[1] != "table cell"))
    entered = next((i for i, e in enumerate(burst) if grid_focus(e)), None)
    late = [e[:5] for e in burst[entered:] if e[0].startswith("object:selection-changed") and e[1] == "tree"
            and e[6].get("selected")] if entered is not None else []
    expect(entered is not None and not late, "no selection of a tree row is told after the grid took the focus",
           (entered, late[:3]))
    ahead = sum(1 for e in burst if e[5] < pressed + (told or 0))
    print(f"opening the ladder: the grid had the focus {focused - opened:.2f} s after Enter;"
          f" {len(burst)} events until the bus was quiet ({ahead} of them before the arrow key's cell), {dict(sorted(kinds.items()))}")
    print(f"the arrow key's cell ({after}) told {told:.3f} s after the key" if told is not None else "the arrow key's cell was not told")
    # Arrow keys once the bus is quiet: how long each takes, and what each sends.
    steps, told_events = [], [first]
    for key in ("Down", "Down", "Down", "Right", "Right", "Left"):
        start = len(events.seen)
        _, cell, delay, e = key_told(driver, window, events, key, start)
        told_events.append(e)
        events.pump(0.3)
        steps.append(f"{key} to {cell!r}: {delay:.3f} s, {len(events.since(start))} events" if delay is not None else f"{key}: not told")
    print("arrow keys after the opening: " + "; ".join(steps))
    # A screen reader passes over a change of the active descendant where
    # neither the grid nor the new cell has the focused state.
    print("focused states at each cell told (grid, cell): " + ", ".join(
        f"{e[6].get('source_focused')}/{e[6].get('child_focused')}" for e in told_events if e is not None))
    unfocused = [e[4] for e in told_events if e is not None and not (e[6].get("source_focused") or e[6].get("child_focused"))]
    expect(not unfocused, "each cell an arrow key moves to is told with the focused state on the grid or on the cell",
           unfocused)
    # The grid's own objects: each new one is told to its parent, the grid or a row.
    positions = driver.run("const g = document.querySelector('.editorarea .ladder-grid');"
                           " return g.querySelectorAll('[data-row][data-col]').length;")
    grid_added = sum(1 for e in burst if e[0].startswith("object:children-changed:add") and e[1] in ("table", "table row"))
    print(f"the grid's rows and cells told at opening: {grid_added}, for {positions} positions in view")
    expect(grid_added < positions, "opening a ladder tells fewer of the grid's objects than it has positions in view",
           (grid_added, positions))


def check_reopening(driver, window, events):
    """The ladder opened from the tree while its tab is open already: its
    grid, shown again, takes the focus, and its active cell is told after
    that focus (a reader passes over a change of the active descendant
    told while the grid has no focus, and then says the grid alone)."""
    late = []
    for attempt in range(4):
        driver.run("document.querySelector('.tree__row[data-kind=\"ladder\"][data-index=\"0\"]').focus();")
        events.pump(1.0)
        start = len(events.seen)
        press(window, "Return")
        wait_for("the grid to take the focus again", lambda: driver.run(
            "return document.activeElement?.classList.contains('ladder-grid') && !!document.activeElement.getAttribute('aria-activedescendant');"), 30)
        active = driver.run("const g = document.querySelector('.editorarea .ladder-grid');"
                            " return document.getElementById(g.getAttribute('aria-activedescendant') ?? '')?.getAttribute('aria-label') ?? '';")
        events.pump(1.5)
        told = events.since(start)
        focus = next((i for i, e in enumerate(told) if e[0].startswith("object:state-changed:focused") and e[3] == 1
                      and e[1] in ("table", "tree table")), None)
        after = [e for e in told[focus:] if e[0].startswith("object:active-descendant-changed")
                 and e[4].split(":", 1)[-1] == active] if focus is not None else []
        if not after:
            late.append((attempt, [f"{e[0]} [{e[1]}] {e[4]!r}" for e in told
                                   if e[0].startswith(("object:state-changed:focused", "object:active-descendant"))]))
    expect(not late, "opening an open ladder from the tree tells its active cell after the grid took the focus", late[:2])


def key_told(driver, window, events, key, start):
    """A key in the grid: when it was pressed, the cell it moved the cursor
    to, how long after the key that cell was told and the event that told it
    (None if never)."""
    active = "const g = document.querySelector('.editorarea .ladder-grid');" \
             " return document.getElementById(g.getAttribute('aria-activedescendant') ?? '')?.getAttribute('aria-label') ?? '';"
    before = driver.run(active)
    pressed = time.monotonic()
    press(window, key)
    after = wait_for("the cursor to move", lambda: (lambda a: a if a and a != before else None)(driver.run(active)), 10)
    try:
        e = events.wait(f"the cell after {key}", lambda e: e[0].startswith("object:active-descendant-changed")
                        and e[4].split(":", 1)[-1] == after and e[5] >= pressed, 60, start=start)
        return pressed, after, e[5] - pressed, e
    except Failure as f:
        expect(False, f"the cell after {key} is told", str(f)[-600:])
        return pressed, after, None, None


def check_grid(pyatspi, app):
    grids = wait_for("the grid in the accessibility tree", lambda: find_all(
        app, lambda o: o.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE) and o.name == "Ladder Grid") or None, 30)
    grid = grids[0]
    rows = [grid.getChildAtIndex(i) for i in range(grid.childCount)]
    rows = [r for r in rows if r is not None and r.getRole() == pyatspi.ROLE_TABLE_ROW]
    expect(len(rows) >= 8, "the grid has its rows", len(rows))
    # What a screen reader says of the grid as it enters: its rows and columns, all of them.
    table = grid.queryTable()
    expect((table.nRows, table.nColumns) == (8, 12), "the grid tells its 8 rows and 12 columns", (table.nRows, table.nColumns))
    out_of_order, unnamed, shown = [], [], []
    for r in rows[:8]:
        cells = [r.getChildAtIndex(i) for i in range(r.childCount)]
        cols = []
        for c in cells:
            if c is None:
                continue
            attrs = attributes(c)
            col = attrs.get("colindex")
            cols.append(int(col) if col and col.lstrip("-").isdigit() else None)
            # A cell that only holds columns of the table draws nothing and is not shown: readers pass it over.
            if not c.name and c.getState().contains(pyatspi.STATE_SHOWING):
                unnamed.append((r.name, cols[-1]))
        shown.append(cols)
        known = [x for x in cols if x is not None]
        if len(known) != len(cols) or known != sorted(known):
            out_of_order.append(cols)
    print(f"the grid's first rows, by column index: {shown[:3]}")
    expect(not out_of_order, "every row's cells come in column order, each with its column index", out_of_order[:3])
    expect(not unnamed, "every cell has a name", unnamed[:5])
    return grid


EMPTY_ONE = re.compile(r"Empty cell at row (\d+), col (\d+)")
EMPTY_RUN = re.compile(r"Empty cells at row (\d+), col (\d+) to (\d+)")
ACTIVE = ("const g = document.querySelector('.editorarea .ladder-grid');"
          " const m = /-(\\d+)-(\\d+)$/.exec(g.getAttribute('aria-activedescendant') ?? '');"
          " return m ? [Number(m[1]), Number(m[2])] : null;")


def read_rows(pyatspi, grid):
    """Every row of the grid as a screen reader reads it: it asks the table
    for the cell at each column of the row and says each showing one, as
    (column, name); and the objects read, by the same places."""
    table = grid.queryTable()
    rows, objects = [], []
    for r in range(table.nRows):
        names, found = [], []
        for c in range(table.nColumns):
            try:
                cell = table.getAccessibleAt(r, c)
                if cell is not None and cell.getState().contains(pyatspi.STATE_SHOWING):
                    names.append((c, cell.name))
                    found.append(getattr(cell, "path", None) or hash(cell))
            except Exception:
                continue
        rows.append(names)
        objects.append(found)
    return rows, objects


def row_faults(names):
    """What a reader would say wrong of a row read as read_rows reads it: a
    name said twice, a cell without a name (said as "blank"), an empty
    position said in two names."""
    faults, first, covered = [], {}, {}
    for c, name in names:
        if not name:
            faults.append(f"col {c} has no name")
        elif name in first:
            faults.append(f"{name!r} at col {first[name]} and again at col {c}")
        else:
            first[name] = c
    for name in first:
        one, run = EMPTY_ONE.fullmatch(name), EMPTY_RUN.fullmatch(name)
        cols = [int(one.group(2))] if one else range(int(run.group(2)), int(run.group(3)) + 1) if run else []
        for col in cols:
            if col in covered:
                faults.append(f"the empty position at col {col} in {covered[col]!r} and in {name!r}")
            covered[col] = name
    return faults


def go_to(driver, window, row, col):
    """The grid's cursor moved by arrow keys to (row, col), along its row
    first."""
    for _ in range(40):
        at = driver.run(ACTIVE)
        if at == [row, col]:
            return
        key = "Left" if at[1] > col else "Right" if at[1] < col else "Up" if at[0] > row else "Down"
        press(window, key)
        wait_for("the cursor to move", lambda: driver.run(ACTIVE) != at, 10)
    raise Failure(f"the cursor does not reach row {row}, col {col}: {driver.run(ACTIVE)}")


def check_rows_as_read(pyatspi, driver, window, events, grid):
    """The rows as a screen reader reads them on each Up and Down and on
    entering the grid: each cell once, each empty position once at most,
    every cell by its name; and after Down from R4 C2 into row 5, which the
    cursor has not been on (the page then draws the row with other cells),
    each cell by the name the page gives it now (a reader keeps a cell's
    name and passes over a table cell's name changes, so a cell whose name
    changes must be a new cell)."""
    driver.run("document.querySelector('.editorarea .ladder-grid').focus();")
    go_to(driver, window, 4, 2)
    events.pump(0.5)
    rows, objects = read_rows(pyatspi, grid)
    # What each object of row 5 was named before the move.
    before = {o: n for names, found in zip(rows, objects) if any("at row 5," in n for _, n in names)
              for (_, n), o in zip(names, found)}
    print(f"the first rows as a screen reader reads them: {[[n for _, n in names] for names in rows[:2]]}")
    faults = [f"row {i + 1}: {f}" for i, names in enumerate(rows) for f in row_faults(names)]
    expect(not faults, "each row, read as a screen reader reads it (the table's cell at each column), names each cell"
           " once, an empty position once at most, every cell by a name", faults[:6])
    press(window, "Down")
    wait_for("the cursor at R5 C2", lambda: driver.run(ACTIVE) == [5, 2], 10)
    events.pump(0.5)
    rows, objects = read_rows(pyatspi, grid)
    renamed = sorted({(before[o], n) for names, found in zip(rows, objects) for (_, n), o in zip(names, found)
                      if o in before and before[o] != n})
    expect(not renamed, "a cell of row 5 whose range the move changed is a new cell, not one renamed", renamed)
    read = next(([n for _, n in names] for names in rows if any("at row 5," in n for _, n in names)), [])
    read = [n for i, n in enumerate(read) if n not in read[:i]]
    # The page's named cells of the row; the unnamed holders of a box's or a
    # stretch's further columns are not shown to a reader.
    page = driver.run("return [...document.querySelectorAll('.editorarea .ladder-row[data-row=\"5\"] [role=gridcell]')]"
                      ".map((c) => c.getAttribute('aria-label')).filter((n) => n !== null);")
    print(f"row 5 after the move, as read: {read}")
    expect(read == page, "after Down from R4 C2 into row 5 the row reads each cell by the name the page gives it",
           {"read": read, "page": page})
    faults = [f"row {i + 1}: {f}" for i, names in enumerate(rows) for f in row_faults(names)]
    expect(not faults, "after the move each row still names each cell once, an empty position once at most",
           faults[:6])


def check_grid_focus(pyatspi, driver, window, events):
    """The grid takes the focus from the keyboard: the active cell is told by name."""
    # From the tree row, Tab order leads into the editor; the grid is focused
    # through the page and then left and entered again by keys.
    driver.run("document.activeElement?.blur();")
    events.pump(0.5)
    start = len(events.seen)
    driver.run("document.querySelector('.editorarea .ladder-grid').focus();")
    cell = re.compile(r"cell at row \d+, col \d+")

    def named_cell(e):
        kind, role, name, _, data = e[:5]
        if kind.startswith("object:active-descendant-changed"):
            return bool(cell.search(data))
        return kind.startswith("object:state-changed:focused") and e[3] == 1 and bool(cell.search(name))
    try:
        e = events.wait("the active cell named as the grid takes the focus", named_cell, 10)
        expect(True, "the grid taking the focus names its active cell", e)
    except Failure as f:
        expect(False, "the grid taking the focus names its active cell", str(f)[-600:])
    return start


def announcement(e, text=None):
    kind, role, name, detail = e[:4]
    return (kind.startswith("object:state-changed:showing") and detail == 1 and role in ("notification", "alert")
            and (text is None or (text(name) if callable(text) else name == text)))


def check_announcements(pyatspi, driver, window, events, out):
    # The cursor moves by an arrow key in the grid: the status line's text.
    driver.run("document.querySelector('.editorarea .ladder-grid').focus();")
    pressed = time.monotonic()
    press(window, "Right")
    status = wait_for("the status line after the move", lambda: (lambda s: s if s.startswith("Selected") else None)(
        driver.run("return document.querySelector('.ladder-editor__status').textContent;")), 10)
    said = "the status line reaches the screen reader as a notification of the window's status bar, its text alone"
    try:
        e = events.wait("the status line announced", lambda e: announcement(e, status), 10)
        expect(e[1] == "notification" and e[6].get("parent") == "status bar", said, e)
        print(f"the status line's announcement {e[5] - pressed:.2f} s after the key")
    except Failure as f:
        expect(False, said, str(f)[-600:])

    # A build: its start and its result.
    start = len(events.seen)
    press(window, "ctrl+r")
    try:
        events.wait("the build's start", lambda e: announcement(e, "Building…"), 20)
        e = events.wait("the build's result", lambda e: announcement(e, lambda n: n.startswith("Build ")), 60)
        expect(e[2] == "Build succeeded" or e[2].startswith("Build failed"), "a build's result reaches the screen reader", e)
        if e[2].startswith("Build failed"):
            expect(e[1] == "alert" and e[6].get("parent") != "status bar", "a failed build is told as an alert", e)
        else:
            expect(e[1] == "notification" and e[6].get("parent") == "status bar",
                   "a build's success is told as a notification of the status bar", e)
            # The sample's firmware, for live monitoring in the simulator at the end.
            log = driver.run("return document.querySelector('.bottompanel__log')?.textContent ?? '';")
            try:
                built_firmware(log, os.path.join(out, "firmware.elf"))
            except Failure as f:
                print(f"the build's firmware not kept: {f}")
    except Failure as f:
        expect(False, "a build's start and result reach the screen reader", str(f)[-600:])
    said = [e[2] for e in events.since(start) if announcement(e)]
    print(f"announced during the build: {said}")


STORE = ("const done = arguments[arguments.length - 1];"
         f"(async () => {{ {PROJECT_STORE} return (BODY)(store.getState()); }})()"
         ".then((v) => done(v ?? true), (e) => done(String(e)));")


def focused(e, role=None, name=None):
    return (e[0].startswith("object:state-changed:focused") and e[3] == 1 and (role is None or e[1] in role)
            and (name is None or e[2] == name))


def check_problems(pyatspi, app, driver, window, events):
    """A build that fails on an unresolved coil: the failure is told with
    the number of problems and the first of them, as its row reads; the
    list is one Tab stop whose rows the arrow keys walk, each told by its
    kind, message and place; Enter on a ladder problem takes the focus to
    the grid."""
    put = driver.run_async(STORE.replace("BODY", "(s) => s.setLadderCell(0, { row: 7, col: 11 },"
                                         " { type: 'OutCoil', code: '', pending: 'run_lamp' })"))
    expect(put is True, "the unresolved coil is drawn", put)
    driver.run("document.querySelector('.editorarea .ladder-grid').focus();")
    start = len(events.seen)
    press(window, "ctrl+r")
    try:
        e = events.wait("the failed build", lambda e: announcement(e, lambda n: n.startswith("Build failed")), 90, start)
    except Failure as f:
        expect(False, "the failed build is told", str(f)[-600:])
        return
    rows = wait_for("the problem rows", lambda: driver.run(
        "return [...document.querySelectorAll('.problems [role=option]')].map((r) => [r.getAttribute('aria-label'), r.tabIndex]);")
        or None, 20)
    print(f"the failed build told: {e[2]!r}; rows: {rows}")
    count = len(rows)
    expect(re.search(rf"\b{count} problems?\b", e[2]) and rows[0][0] in e[2],
           "the failed build is told with the number of problems and the first one as its row reads", (e[2], rows[0]))
    expect(all(re.fullmatch(r"(Error|Warning|Info|Hint): .+, \S.*", r[0]) for r in rows),
           "each problem row is named by its kind, message and place", rows)
    expect([r[1] for r in rows].count(0) == 1, "the problems list is one Tab stop", rows)
    # A reader says a row's description after its name: none, or the message twice.
    names = [r[0] for r in rows]
    try:
        told = wait_for("the problem rows on the accessibility bus", lambda: [
            (o.name, o.description) for o in find_all(app, lambda o: o.getRoleName() in ("list item", "option")
                                                      and o.name in names)], 20)
    except Failure as f:
        told = str(f)
    expect(isinstance(told, list) and not any(d for _, d in told), "a problem row has no description beside its name",
           told)
    driver.run("document.querySelector('.problems [role=option][tabindex=\"0\"]').focus();")
    events.pump(0.5)
    if count > 1:
        start = len(events.seen)
        press(window, "Down")
        try:
            e = events.wait("the next problem", lambda e: focused(e, name=rows[1][0]), 10, start)
            expect(e[1] in ("list item", "option"), "Down tells the next problem row by its name", e)
        except Failure as f:
            expect(False, "Down tells the next problem row by its name", str(f)[-600:])
        start = len(events.seen)
        press(window, "Up")
        try:
            events.wait("the first problem again", lambda e: focused(e, name=rows[0][0]), 10, start)
        except Failure as f:
            expect(False, "Up tells the first problem row again", str(f)[-600:])
    unresolved = next((i for i, r in enumerate(rows) if "run_lamp" in r[0]), None)
    expect(unresolved is not None, "the unresolved coil is listed", rows)
    # Each key waits for the row it moves to, told on the bus: a key
    # pressed while the page is still busy with the one before must not be
    # taken for one that moved nowhere.
    for i in range(1, (unresolved or 0) + 1):
        start = len(events.seen)
        press(window, "Down")
        try:
            events.wait(f"problem row {i + 1}", lambda e: focused(e, name=rows[i][0]), 10, start)
        except Failure as f:
            expect(False, f"Down tells problem row {i + 1}", str(f)[-600:])
    # Enter: the cell of the problem is told on the bus, as the grid's
    # active cell (or as the focus on it), and is the grid's cursor.
    start = len(events.seen)
    press(window, "Return")
    place = re.compile(r"\bat row 7, col 11\b")

    def cell_told(e):
        if e[0].startswith("object:active-descendant-changed"):
            return bool(place.search(e[4]))
        return focused(e) and bool(place.search(e[2]))
    try:
        events.wait("the problem's cell told", cell_told, 30, start)
        wait_for("the grid to take the focus", lambda: driver.run(
            "return document.activeElement?.classList.contains('ladder-grid') === true;"), 10)
        cell = driver.run(ACTIVE)
        expect(cell == [7, 11], "Enter on the problem takes the focus to its cell", cell)
    except Failure as f:
        expect(False, "Enter on a ladder problem takes the focus to its cell, told on the bus", str(f)[-600:])
    driver.run_async(STORE.replace("BODY", "(s) => s.setLadderCell(0, { row: 7, col: 11 }, { type: 'None', code: '', pending: '' })"))


def check_code_tab(pyatspi, app, driver, window, events):
    """The code tab opened from the tree by Enter: no selection of a tree
    row is told after its text took the focus, and no tree shows one; the editor runs in its
    accessibility mode (the host tells of the test's reader), its text
    holding the lines around the caret; typing while the completion list
    opens keeps the focus in the text (no list item becomes its active
    descendant, which a reader would follow out of the field) and keeps
    every letter."""
    driver.run("document.querySelector('.tree__row[data-kind=\"code\"][data-index=\"0\"]').focus();")
    events.pump(1.0)
    start = len(events.seen)
    press(window, "Return")
    text = ".editorarea .code-editor[data-active=\"true\"] textarea"
    wait_for("the code editor to take the focus", lambda: driver.run(f"return document.activeElement?.matches('{text}') === true;"), 20)
    events.pump(1.5)
    told = events.since(start)
    entered = next((i for i, e in enumerate(told) if focused(e, ("entry", "text", "editbar"))), None)
    late = [e[:5] for e in told[entered:] if e[0].startswith("object:selection-changed") and e[1] == "tree"
            and e[6].get("selected")] if entered is not None else [e[:5] for e in told
                                                                     if e[0].startswith("object:selection-changed")]
    expect(entered is not None and not late, "opening a code tab from the tree tells no selection of a tree row after"
           " its text took the focus", (entered, late[:3]))
    selected = [(t.name, t.querySelection().nSelectedChildren)
                for t in find_all(app, lambda o: o.getRole() == pyatspi.ROLE_TREE)]
    expect(not [n for n, c in selected if c], "a tree the focus has left shows no selected row", selected)
    lines = driver.run(f"return document.querySelector('{text}').value.split('\\n').length;")
    expect(lines > 1, "the code editor runs in its accessibility mode: its text holds the lines around the caret", lines)
    press(window, "ctrl+End")
    press(window, "Return")
    start = len(events.seen)
    typed = "int x = y;"
    subprocess.run(["xdotool", "type", "--delay", "120", typed], check=True)
    events.pump(1.0)
    listed = driver.run("return !!document.querySelector('.editorarea .suggest-widget');")
    away = [e[:5] for e in events.since(start) if e[0].startswith("object:active-descendant-changed")
            or (focused(e) and e[1] in ("list item", "option", "list", "list box"))]
    print(f"typing {typed!r}: completion list shown {listed}; focus moves told: {away[:4]}")
    expect(not away, "typing with the completion list open keeps the focus in the text", away[:4])
    press(window, "Escape")
    got = driver.run_async(STORE.replace("BODY", "(s) => s.vk2.project.code[0].content"))
    expect(isinstance(got, str) and typed in got, "every letter typed reaches the tab's text",
           got[-80:] if isinstance(got, str) else got)


def check_file_open(pyatspi, app, driver, window, events, path, out):
    """File > Open through the GTK file chooser, with a project open: as
    the chooser goes, no focus is told on an object that says it is not
    sensitive or not enabled (a screen reader speaks it as unavailable,
    "grayed") or that has no parent, the last focus told is the opened
    project's editor, the page's focus, and the tree's items carry the
    opened project's names."""
    before = [o.name for o in find_all(app, lambda o: o.getRole() == pyatspi.ROLE_TREE_ITEM)]
    chooser = chooser_by_keys(driver, window, "ctrl+o", out, "open-chooser")
    activate(chooser)
    xdotool("key", "--clearmodifiers", "--delay", "0", "ctrl+l")
    xdotool("type", "--delay", "20", path)
    events.pump(1.0)
    start = len(events.seen)
    opened = lambda: driver.s("GET", "/title").startswith(os.path.basename(path))  # noqa: E731
    chooser_answer(chooser, opened)
    wait_for("the opened project", opened, 30)
    wait_for("the opened project's editor to take the focus", lambda: driver.run(
        "return !!document.activeElement?.closest('.editorarea');"), 20)
    events.pump(2.0)
    told = [e for e in events.since(start) if focused(e) and "defunct" not in e[6].get("states", [])]
    print("focus told after the file chooser: " + "; ".join(f"[{e[1]}] {e[2]!r} {e[6].get('states')}" for e in told))
    unavailable = [e[:3] + (e[6].get("states"),) for e in told
                   if not {"sensitive", "enabled"} <= set(e[6].get("states", []))]
    expect(told and not unavailable, "as the file chooser goes, no focus is told on an object that is not sensitive"
           " and enabled", unavailable or told)
    # One without a parent a screen reader takes for an object that is gone,
    # and then passes over the editor's focus that follows.
    orphans = [e[:3] for e in told if not e[6].get("parent")]
    expect(not orphans, "each focus told after the file chooser is on an object in the window's tree", orphans)
    editor = driver.run("const el = document.activeElement;"
                        " return [el.getAttribute('aria-label') ?? '', el.matches('.ladder-grid, .code-editor textarea')];")
    last = told[-1] if told else None
    expect(last is not None and editor[1] and last[2] == editor[0] and last[1] in ("entry", "text", "table", "tree table"),
           "the last focus told after File > Open is the opened project's editor", (last and last[:3], editor))
    sidebar = driver.run("return document.querySelector('.sidebar')?.innerText ?? '';")
    after = [o.name for o in find_all(app, lambda o: o.getRole() == pyatspi.ROLE_TREE_ITEM)]
    stale = [n for n in after if n not in sidebar]
    expect(after and not stale, "the tree's items carry the opened project's names", (stale, before, after))


def check_port_picker(pyatspi, app, driver, window):
    button = find_all(app, lambda o: o.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_COMBO_BOX,
                                                        pyatspi.ROLE_TOGGLE_BUTTON)
                      and o.name.startswith("Serial port"))
    if not button:
        expect(False, "the port picker's button is in the accessibility tree")
        return
    b = button[0]
    states = b.getState()
    expect(states.contains(pyatspi.STATE_EXPANDABLE) and not states.contains(pyatspi.STATE_EXPANDED),
           "the port picker's closed button says it can expand", [pyatspi.stateToString(s) for s in states.getStates()])
    driver.run("document.querySelector('.serial-picker__button').click();")
    wait_for("the port list", lambda: driver.run("return !!document.querySelector('.serial-picker__menu');"), 10)
    try:
        wait_for("the button's expanded state", lambda: b.getState().contains(pyatspi.STATE_EXPANDED), 5)
    except Failure:
        pass
    expect(b.getState().contains(pyatspi.STATE_EXPANDED), "the open picker's button says it is expanded",
           [pyatspi.stateToString(s) for s in b.getState().getStates()])
    press(window, "Escape")


def check_tab_wraps(driver, window):
    # The page's last control that Tab reaches, then Tab: the first one.
    last = driver.run(
        "const all = [...document.body.querySelectorAll('a[href], button:not([disabled]), input:not([disabled]):not([type=hidden]),"
        " select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex=\"-1\"])')]"
        ".filter((el) => el.getClientRects().length > 0);"
        " all.at(-1).focus(); window.__first = all[0]; return all.at(-1).outerHTML.slice(0, 80);")
    press(window, "Tab")

    def landed_now():
        return driver.run("return document.activeElement === window.__first ? 'first'"
                          " : (document.activeElement?.outerHTML ?? 'none').slice(0, 80);")
    try:
        wait_for("the focus on the page's first control", lambda: landed_now() == "first", 5)
    except Failure:
        pass
    landed = landed_now()
    expect(landed == "first", f"Tab on the page's last control ({last}) goes round to its first", landed)
    has_focus = driver.run("return document.hasFocus();")
    expect(has_focus, "the page keeps the keyboard focus", has_focus)


def chooser_fields(app, pyatspi, active=False):
    """The text fields of the file chooser on the bus (with `active`, only
    while the chooser is the active window)."""
    fields = []
    for i in range(app.childCount):
        try:
            top = app.getChildAtIndex(i)
            if top.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILE_CHOOSER) and (
                    not active or top.getState().contains(pyatspi.STATE_ACTIVE)):
                fields += find_all(top, lambda o: o.getRole() == pyatspi.ROLE_TEXT)
        except Exception:
            continue
    return fields


def chooser_text(app, pyatspi, text):
    """Whether a text field of the file chooser on the bus holds `text`: the
    typing has reached the chooser (a Return before it answers another path)."""
    for field in chooser_fields(app, pyatspi):
        try:
            if field.queryText().getText(0, -1) == text:
                return True
        except Exception:
            continue
    return False


def type_in_chooser(app, pyatspi, path):
    """`path` typed into the file chooser's location field once the chooser
    is the active window and the field has the focus, both on the bus (keys
    before go to the window under it, or to the chooser's list, whose first
    key opens the field and is lost), until the field holds it all; typed
    again over what a key lost on the way left there."""
    def location():
        for field in chooser_fields(app, pyatspi, active=True):
            try:
                if field.getState().contains(pyatspi.STATE_FOCUSED):
                    return True
            except Exception:
                continue
        return False
    for attempt in range(3):
        xdotool("key", "--clearmodifiers", "--delay", "0", "ctrl+l")
        wait_for("the file chooser's location field to take the keys", location, 20)
        xdotool("key", "--clearmodifiers", "--delay", "0", "ctrl+a")
        xdotool("type", "--delay", "20", path)
        try:
            wait_for("the typed path in the file chooser", lambda: chooser_text(app, pyatspi, path), 10)
            return
        except Failure:
            if attempt == 2:
                raise


def check_symbols(pyatspi, app, driver, window, events, out):
    """The symbol table opened from the activity bar: Enter on a row's
    Delete button tells which symbol went, and the focus is on the next
    row's button, a living object of the table; Import through the file chooser
    tells how many symbols came in, or why none did, and the Import button
    has the focus again, the last focus a reader takes (a focus gone nowhere would
    let the next Escape close the table). Escape then closes the table."""
    importing = '.symbol-modal [data-action="import"]'

    def page_focus(selector, name):
        if driver.run("return document.activeElement?.matches(arguments[0]) === true;", selector):
            return
        start = len(events.seen)
        driver.run("document.querySelector(arguments[0]).focus();", selector)
        events.wait(f"the focus on {name!r}", lambda e: focused(e, name=name), 20, start)

    def at_import():
        return driver.run("return document.activeElement?.matches(arguments[0]) === true;", importing)

    page_focus('.activitybar__button[data-activity="symbols"]', "Symbols")
    press(window, "space")
    wait_for("the symbol table's address field", lambda: has_focus_in(driver, ".symbol-modal input"), 20)

    # Enter on a middle row's Delete button: the next row's takes the focus.
    page_focus('.symbol-modal tr[data-address="P1"] .symbol-modal__delete', "Delete symbol P1")
    start = len(events.seen)
    press(window, "Return")
    said = "Enter on Delete symbol P1 is told: 'Symbol P1 (stop_pb) deleted'"
    try:
        events.wait("the deletion", lambda e: announcement(e, "Symbol P1 (stop_pb) deleted"), 20, start)
        expect(True, said)
    except Failure as f:
        expect(False, said, str(f)[-600:])
    # The rows are keyed by their place in the list: the button that had the
    # focus stays, now the next row's, and no focus is told again. The bus
    # shows where the focus is: a living button of the table, by its new name.
    said = "after the deletion the focus is on the next row's Delete button, a living element of the table"
    table = find_all(app, lambda o: o.getRoleName() in ("table", "tree table") and o.name == "Symbol table")

    def focus_in_table():
        for o in find_all(table[0], lambda o: o.getState().contains(pyatspi.STATE_FOCUSED)):
            if not o.getState().contains(pyatspi.STATE_DEFUNCT):
                return (o.getRoleName(), o.name)
        return None
    try:
        expect(table, "the symbol table is on the accessibility tree")
        held = wait_for("the focus in the symbol table", lambda: table and (lambda f: f if f and f[1] != "Delete symbol P1"
                                                                           else None)(focus_in_table()), 20)
        page = driver.run("const el = document.activeElement; return [el?.isConnected === true,"
                          " !!el?.closest('.symbol-modal__table'), el?.getAttribute('aria-label') ?? null,"
                          " !!document.querySelector('.symbol-modal tr[data-address=\"P1\"]')];")
        expect(held == ("push button", "Delete symbol P2") and page == [True, True, "Delete symbol P2", False], said,
               (held, page))
    except Failure as f:
        expect(False, said, str(f)[-600:])

    def imported(path, what, text):
        """Import by Enter on its button, `path` typed in the chooser: `text`
        is told, and the focus is back on the Import button."""
        page_focus(importing, "Import symbols")
        chooser = chooser_by_keys(driver, window, "Return", out, f"import-chooser-{what}")
        activate(chooser)
        type_in_chooser(app, pyatspi, path)
        start = len(events.seen)
        chooser_answer(chooser, lambda: driver.run("return document.querySelector(arguments[0])?.disabled === false;",
                                                   importing))
        said = f"an import of {what} through the file chooser is told: {text if isinstance(text, str) else '...'!r}"
        try:
            e = events.wait(f"the import of {what} told", lambda e: announcement(e, text), 30, start)
            expect(True, said, e[2])
            print(f"the import of {what} told: {e[2]!r} ({e[1]})")
        except Failure as f:
            expect(False, said, str(f)[-600:])
        # A screen reader takes a focus only from an object that says it is
        # focused: the window's own return, told on the web view's widget
        # without that state, is passed over.
        said = f"after the import of {what} the Import button has the focus, the last focus a screen reader takes"
        try:
            events.wait("the Import button's focus", lambda e: focused(e, ("push button",), "Import symbols")
                        and "focused" in e[6].get("states", []), 30, start)
            wait_for("the page's focus on the Import button", at_import, 10)
            told = [e for e in events.since(start) if focused(e)]
            taken = [e for e in told if "focused" in e[6].get("states", [])]
            expect(taken[-1][2] == "Import symbols", said,
                   [(e[1], e[2], e[6].get("parent"), e[6].get("states"), round(e[5] - told[0][5], 3)) for e in told])
        except Failure as f:
            expect(False, said, str(f)[-600:])

    good = os.path.join(out, "symbols.csv")
    with open(good, "w") as f:
        f.write("address,symbol,comment\r\nP0,start_pb,\r\nP2,overload,\r\nP40,lamp3,Lamp 3\r\n")
    imported(good, "a symbol list", "Symbols imported: 3")
    rows = driver.run("return [...document.querySelectorAll('.symbol-modal tr[data-address]')].map((r) => r.dataset.address);")
    expect(rows == ["P0", "P2", "P40"], "the imported symbols are the table's rows", rows)
    broken = os.path.join(out, "broken.xlsx")
    with open(broken, "wb") as f:
        f.write(b"not a workbook\n")
    imported(broken, "a broken file", lambda n: n.startswith("Failed to import symbols: ") and "broken.xlsx" in n)

    press(window, "Escape")
    wait_for("the symbol table to close", lambda: not driver.run("return !!document.querySelector('.symbol-modal');"), 20)


def check_code_problem_told(pyatspi, app, driver, window, events):
    """Enter on a Problems row of a code tab (the line typed into the code tab
    before does not compile): the code editor takes the focus, and where its
    cursor went is told, by the tab's name and the line as its gutter
    numbers it, after the editor's focus."""
    start = len(events.seen)
    press(window, "ctrl+r")
    try:
        events.wait("the failed build", lambda e: announcement(e, lambda n: n.startswith("Build failed")), 120, start)
    except Failure as f:
        expect(False, "the build of the code tab's error fails and is told", str(f)[-600:])
        return
    code_rows = ("return [...document.querySelectorAll('.problems [role=option]')].filter((r) => r.dataset.uri.startsWith('build://tab/'))"
                 ".map((r) => r.getAttribute('aria-label'));")
    # The Problems tab shown (it opens by itself only when the count of problems rises).
    driver.run("document.querySelector('.bottompanel__tab[data-tab=\"problems\"]')?.click();")
    try:
        rows = wait_for("a problem row of the code tab", lambda: driver.run(code_rows) or None, 20)
    except Failure:
        expect(False, "the build lists the code tab's error", driver.run(
            "return [[...document.querySelectorAll('.problems [role=option]')].map((r) => [r.dataset.uri, r.getAttribute('aria-label')]),"
            " document.querySelector('.bottompanel__log')?.textContent?.slice(-1500)];"))
        return
    place = re.search(r", ([^,]+):(\d+):(\d+)$", rows[0])
    expect(place is not None, "the code problem's row names its place", rows[0])
    if place is None:
        return
    tab, line, column = place.groups()
    driver.run("const r = [...document.querySelectorAll('.problems [role=option]')]"
               ".find((r) => r.dataset.uri.startsWith('build://tab/')); r.focus();")
    events.pump(1.0)
    start = len(events.seen)
    press(window, "Return")
    text = f"Moved to {tab}, line {line}, column {column}"
    said = f"Enter on a code problem's row is told after the editor's focus: {text!r}"
    try:
        told = events.wait("where the cursor went", lambda e: announcement(e, text), 20, start)
        entered = [e for e in events.since(start) if focused(e, ("entry", "text"))]
        expect(entered and entered[0][5] <= told[5], said, [e[:3] for e in entered[:2]])
        at = driver.run("return document.activeElement?.matches('.code-editor[data-active=\"true\"] textarea') === true;")
        expect(at, "Enter on the code problem takes the focus to the code editor", at)
    except Failure as f:
        expect(False, said, str(f)[-600:])


def check_symbol_keys(pyatspi, app, driver, window, events):
    """The symbol table's keys from the Tab order, each told: a symbol added
    from the entry row (told after the address field's focus, as it
    happens), then, on its cells reached by Tab and the arrows, Delete on
    the name (kept, and why), Delete on the comment (cleared), Ctrl+Z and
    Ctrl+Y (the change undone and redone, by what it was), F2 and Enter
    (each opening the cell's edit, its focus told), and Ctrl+Z on the
    addition, which leaves the focus on the area's tab."""
    dialog = ".symbol-modal"
    at = lambda selector: driver.run("return document.activeElement?.matches(arguments[0]) === true;", selector)  # noqa: E731
    driver.run("document.querySelector('.activitybar__button[data-activity=\"symbols\"]').focus();")
    events.pump(0.5)
    press(window, "space")
    address = f'{dialog} input[aria-label="New symbol address"]'
    wait_for("the symbol table's address field", lambda: at(address), 20)
    start = len(events.seen)
    for text, key in (("m9", "Tab"), ("nine", "Tab"), ("ninth", "Return")):
        xdotool("type", "--delay", "30", text)
        wait_for(f"{text!r} typed", lambda: driver.run("return document.activeElement?.value;") == text, 10)
        press(window, key)
    said = "a symbol added from the entry row is told after the address field's focus: 'Symbol nine added: M9'"
    try:
        told = events.wait("the addition", lambda e: announcement(e, "Symbol nine added: M9"), 20, start)
        back = [e for e in events.since(start) if focused(e, name="New symbol address")]
        expect(back and back[-1][5] <= told[5], said, [(e[:3], round(e[5] - told[5], 3)) for e in back])
    except Failure as f:
        expect(False, said, str(f)[-600:])
    stop = f"{dialog} .symbol-modal__table [tabindex=\"0\"]"
    for _ in range(15):
        if at(stop):
            break
        before = driver.run("return document.activeElement?.outerHTML?.slice(0, 80);")
        press(window, "Tab")
        wait_for("the next Tab stop", lambda: driver.run("return document.activeElement?.outerHTML?.slice(0, 80);") != before, 10)
    expect(at(stop), "Tab reaches the symbol table's cells", driver.run("return document.activeElement?.outerHTML?.slice(0, 120);"))

    def key_told(what, key, text, cell=None):
        start = len(events.seen)
        press(window, key)
        try:
            events.wait(what, lambda e: announcement(e, text), 20, start)
            expect(True, f"{what} is told: {text!r}")
        except Failure as f:
            expect(False, f"{what} is told: {text!r}", str(f)[-600:])
        if cell is not None:
            wait_for(f"the focus on {cell} after {what}", lambda: at(cell), 10)

    name = f'{dialog} tr[data-address="M9"] [data-field="name"]'
    comment = f'{dialog} tr[data-address="M9"] [data-field="comment"]'
    press(window, "Home")
    press(window, "Right")
    wait_for("the name cell of M9", lambda: at(name), 10)
    key_told("Delete on the name cell", "Delete", "The name of M9 cannot be cleared: a symbol needs a name", name)
    press(window, "Right")
    wait_for("the comment cell of M9", lambda: at(comment), 10)
    key_told("Delete on the comment cell", "Delete", "Comment of M9 cleared", comment)
    key_told("Ctrl+Z on the comment cell", "ctrl+z", "Undone: comment of M9 cleared", comment)
    key_told("Ctrl+Y on the comment cell", "ctrl+y", "Redone: comment of M9 cleared", comment)
    key_told("Ctrl+Z again", "ctrl+z", "Undone: comment of M9 cleared", comment)
    for key in ("F2", "Return"):
        start = len(events.seen)
        press(window, key)
        said = f"{key} on a cell opens its edit, whose focus is told"
        try:
            events.wait(f"the edit's focus after {key}", lambda e: focused(e, ("entry", "text"), "Edit comment")
                        and "focused" in e[6].get("states", []), 20, start)
            expect(True, said)
        except Failure as f:
            expect(False, said, str(f)[-600:])
        press(window, "Escape")
        wait_for(f"the comment cell after the edit of {key}", lambda: at(comment), 10)
    key_told("Ctrl+Z on the addition", "ctrl+z", "Undone: symbol M9 (nine) added", f'{dialog} [role="tab"][data-area="M"]')
    press(window, "Escape")
    wait_for("the symbol table to close", lambda: not driver.run("return !!document.querySelector(arguments[0]);", dialog), 20)


def check_dialog_returns(pyatspi, app, driver, window, events):
    """Dialogs opened from the library view's search field, with a text in
    it, and closed from the keyboard: Preferences by its menu item with a
    check box changed and Escape, Memory Area Settings by its key and
    Escape, the board dialog by its menu item and its Cancel button. Each
    gives the focus back to the search field, the last focus told, and
    tells the field by its name and text (a reader takes a focus back on
    the field and caret it was on for no change and says nothing)."""
    search = ".library__search"
    if not driver.run("return !!document.querySelector(arguments[0]);", search):
        driver.run("document.querySelector('.activitybar__button[data-activity=\"library\"]').focus();")
        press(window, "space")
        wait_for("the library view", lambda: driver.run("return !!document.querySelector(arguments[0]);", search), 20)
    text = driver.run("return document.querySelector(arguments[0]).value;", search)
    box = ".settings-modal input[type=checkbox]"
    checked = []

    def preferences():
        menu_item(driver, window, 0, 7)
        press(window, "Return")

    def change_box():
        wait_for("a check box", lambda: driver.run("return !!document.querySelector(arguments[0]);", box), 10)
        driver.run("document.querySelector(arguments[0]).focus();", box)
        events.pump(0.5)
        checked.append(driver.run("return document.querySelector(arguments[0]).checked;", box))
        press(window, "space")
        wait_for("the check box changed", lambda: driver.run("return document.querySelector(arguments[0]).checked;", box) != checked[0], 10)

    def cancel():
        driver.run("[...document.querySelectorAll('.modal__footer button')].find((b) => b.textContent.trim() === 'Cancel').focus();")
        events.pump(0.5)
        press(window, "Return")

    def board_dialog():
        menu_item(driver, window, 4, 3)
        press(window, "Return")

    dialogs = [
        ("Preferences", preferences, change_box, lambda: press(window, "Escape")),
        ("Memory Area Settings", lambda: press(window, "ctrl+shift+m"), None, lambda: press(window, "Escape")),
        ("the board dialog", board_dialog, None, cancel),
    ]
    for name, open_it, change, close in dialogs:
        driver.run("document.querySelector(arguments[0]).focus();", search)
        events.pump(0.5)
        start = len(events.seen)
        open_it()
        try:
            events.wait(f"{name}'s focus", lambda e: focused(e) and bool(driver.run(
                "return !!document.activeElement?.closest('[aria-modal=\"true\"]');")), 20, start)
        except Failure as f:
            expect(False, f"{name} from the library view opens with the focus", str(f)[-600:])
            press(window, "Escape")
            continue
        if change:
            change()
        start = len(events.seen)
        close()
        said = f"closing {name} opened from the library view gives the focus back to its search field, the last focus told"
        try:
            events.wait("the search field's focus", lambda e: focused(e, name="Search libraries"), 20, start)
            wait_for("the dialog to go", lambda: not driver.run("return !!document.querySelector('.modal-backdrop');"), 10)
            events.pump(1.0)
            last = [e for e in events.since(start) if focused(e)][-1]
            page = driver.run("return document.activeElement?.matches(arguments[0]) === true;", search)
            expect(last[2] == "Search libraries" and page, said, (last[:3], page))
        except Failure as f:
            expect(False, said, str(f)[-600:])
        told = f"Search libraries, {text}" if text.strip() else "Search libraries"
        expect(any(announcement(e, told) for e in events.since(start)),
               f"closing {name}, the search field is told: '{told}'", [e[:3] for e in events.since(start) if announcement(e)])
    # The check box back as it was.
    if checked:
        preferences()
        wait_for("the check box", lambda: driver.run("return !!document.querySelector(arguments[0]);", box), 10)
        driver.run("const b = document.querySelector(arguments[0]); if (b.checked !== arguments[1]) b.click();", box, checked[0])
        press(window, "Escape")
        wait_for("the dialog to go", lambda: not driver.run("return !!document.querySelector('.modal-backdrop');"), 10)


def menu_item(driver, window, menu, item):
    """The menu bar's menu at index `menu` opened by Alt, Right and Down, and
    its entry at index `item` reached by Down, each key once the page has
    moved the focus for the one before."""
    at = "const el = document.activeElement; return el?.closest('.menubar') ? [el.dataset.menu ?? null, el.dataset.item ?? null] : null;"
    press(window, "alt")
    wait_for("the menu bar", lambda: driver.run(at) is not None, 10)
    for _ in range(menu):
        before = driver.run(at)
        press(window, "Right")
        wait_for("the next menu", lambda: driver.run(at) != before, 10)
    press(window, "Down")
    wait_for("the menu's first item", lambda: (driver.run(at) or [None, None])[1] is not None, 10)
    for _ in range(20):
        now = driver.run(at)
        if now and now[1] == str(item):
            return
        press(window, "Down")
        wait_for("the next item", lambda: driver.run(at) != now, 10)
    raise Failure(f"no item {item} in menu {menu}: {driver.run(at)}")


def check_dialogs(pyatspi, app, driver, window, events):
    """The dialogs as a screen reader follows them: the board dialog's list,
    opened by the menu keys and after the unsaved-work question, takes the
    focus once it is on the accessibility tree (a focus told on an object
    before its parent told it as a child leaves a reader on an object that
    is gone); the question is described by its text; Escape out of the board
    dialog and out of Preferences gives the focus back to the grid, the
    last focus told; a module count stepped, a channel's protocol changed,
    a memory size that Save refuses and one it saves, the library view
    opened from the activity bar and a library search without results are
    told as announcements of the window (the web view tells none of them)."""
    grid = ".editorarea .ladder-grid"

    def on_list(e):
        return focused(e) and e[1] in ("list box", "list") and e[2] == "Board list"

    def board_list(what, start):
        try:
            e = events.wait(f"the board list's focus ({what})", on_list, 30, start)
            # On the tree: its parent told it as a child before its focus
            # (a reader that handles the focus first finds no such object).
            told = events.since(start)
            added = [x for x in told[:told.index(e)] if x[0].startswith("object:children-changed:add")
                     and x[4] == "list box:Board list"]
            expect(added, f"the board list ({what}) takes the focus once it is on the accessibility tree",
                   [f"{x[0]} [{x[1]}] {x[4]!r}" for x in told[:told.index(e) + 1]
                    if x[0].startswith(("object:children-changed:add", "object:state-changed:focused"))][-8:])
        except Failure as f:
            expect(False, f"the board list ({what}) takes the focus", str(f)[-600:])

    def focus_back(what):
        start = len(events.seen)
        press(window, "Escape")
        said = f"Escape out of {what} gives the focus back to the grid, the last focus told"
        try:
            events.wait(f"the grid's focus after {what}", lambda e: focused(e, ("table", "tree table"), "Ladder Grid"), 20, start)
            events.pump(1.0)
            last = [e for e in events.since(start) if focused(e)][-1]
            page = driver.run("return document.activeElement?.matches(arguments[0]) === true;", grid)
            expect(last[2] == "Ladder Grid" and page, said, (last[:3], page))
        except Failure as f:
            expect(False, said, str(f)[-600:])
        wait_for("the dialog to go", lambda: not driver.run("return !!document.querySelector('.modal-backdrop');"), 10)

    def from_grid():
        if not driver.run("return !!document.querySelector(arguments[0]);", grid):
            driver.run("document.querySelector('.tree__row[data-kind=\"ladder\"][data-index=\"0\"]').focus();")
            press(window, "Return")
            wait_for("the ladder's grid", lambda: driver.run("return !!document.querySelector(arguments[0]);", grid), 20)
        driver.run("document.querySelector(arguments[0]).focus();", grid)
        wait_for("the grid's focus", lambda: driver.run("return document.activeElement?.matches(arguments[0]) === true;", grid), 10)
        events.pump(0.5)

    def told(what, key, text):
        """`key` pressed: `text` reaches the bus as an announcement of the window."""
        start = len(events.seen)
        press(window, key)
        try:
            events.wait(what, lambda e: announcement(e, text), 20, start)
            expect(True, f"{what} is told: {text!r}")
        except Failure as f:
            expect(False, f"{what} is told: {text!r}", str(f)[-600:])

    def page_focus(selector):
        wait_for(selector, lambda: driver.run("return !!document.querySelector(arguments[0]);", selector), 20)
        driver.run("document.querySelector(arguments[0]).focus();", selector)
        events.pump(0.5)

    # Settings > Change Board, by the menu keys; a module count stepped; Escape.
    from_grid()
    menu_item(driver, window, 4, 3)
    start = len(events.seen)
    press(window, "Return")
    board_list("Settings > Change Board", start)
    press(window, "Right")
    page_focus('.boardselect__module[data-module="x"] .boardselect__stepWrap button')
    told("Space on More Analog input : X", "space", "X1")
    focus_back("the board dialog")

    # Run > Communication: a channel's protocol changed by Down.
    from_grid()
    menu_item(driver, window, 3, 9)
    press(window, "Return")
    page_focus('.comm-dialog select[data-col="protocol"]')
    told("Down on a channel's protocol", "Down", "Modbus RTU Slave")
    focus_back("the communication dialog")

    # Settings > Memory Area Settings: a size Save refuses, then one it takes, each with Enter.
    from_grid()
    menu_item(driver, window, 4, 0)
    press(window, "Return")
    field = '.memory-dialog input[data-area="M"]'
    page_focus(field)
    press(window, "ctrl+a")
    xdotool("type", "--delay", "20", "12a")
    wait_for("the typed size", lambda: driver.run("return document.querySelector(arguments[0]).value;", field) == "12a", 10)
    told("Enter on a size that is not a number", "Return", "Enter integers of 0 or greater only.")
    press(window, "ctrl+a")
    xdotool("type", "--delay", "20", "200")
    wait_for("the typed size", lambda: driver.run("return document.querySelector(arguments[0]).value;", field) == "200", 10)
    told("Enter on a size", "Return", "Memory area settings saved.")
    wait_for("the dialog to go", lambda: not driver.run("return !!document.querySelector('.modal-backdrop');"), 10)

    # File > Settings; Escape.
    from_grid()
    menu_item(driver, window, 0, 7)
    start = len(events.seen)
    press(window, "Return")
    try:
        events.wait("the settings dialog's focus", lambda e: focused(e) and e[1] == "dialog", 20, start)
    except Failure as f:
        expect(False, "File > Settings opens Preferences with the focus", str(f)[-600:])
    focus_back("Preferences")

    # Ctrl+N on an unsaved project: the question, described by its text;
    # Discard; the new project's board dialog; Escape.
    dirty = driver.run_async(STORE.replace("BODY", "(s) => s.vk2 !== s.savedVk2"))
    if dirty is not True:
        driver.run_async(STORE.replace("BODY", "(s) => s.setLadderCell(0, { row: 7, col: 10 }, { type: 'ContactA', code: 'P0', pending: '' })"))
    from_grid()
    start = len(events.seen)
    press(window, "ctrl+n")
    try:
        events.wait("the question's focus", lambda e: focused(e, ("push button",)), 20, start)
        question = [(o.name, o.description) for o in find_all(app, lambda o: o.getRole() == pyatspi.ROLE_ALERT
                                                                 and o.name == "Discard changes")]
        expect(question == [("Discard changes", "You have unsaved changes. Discard them and continue?")],
               "the unsaved-work question is described by its text", question)
    except Failure as f:
        expect(False, "Ctrl+N on an unsaved project asks the question", str(f)[-600:])
    start = len(events.seen)
    press(window, "shift+Tab")
    try:
        events.wait("Discard", lambda e: focused(e, ("push button",), "Discard"), 10, start)
    except Failure as f:
        expect(False, "Shift+Tab in the question reaches Discard", str(f)[-600:])
    start = len(events.seen)
    press(window, "Return")
    board_list("after Discard", start)
    focus_back("the new project's board dialog")

    # The library view opened from the activity bar is told by its name; a
    # search without results tells so once it has ended.
    page_focus('.activitybar__button[data-activity="library"]')
    told("Space on the library's activity button", "space", "Library")
    search = ".library__search"
    page_focus(search)
    start = len(events.seen)
    xdotool("type", "--delay", "20", "zqxjv")
    try:
        events.wait("the search's end", lambda e: announcement(e, "No search results."), 60, start)
        expect(True, "a search without results is told: 'No search results.'")
    except Failure as f:
        expect(False, "a search without results is told: 'No search results.'", str(f)[-600:])


def library_index(home, out):
    """The Arduino tool's library index in the studio's home: Pulse from an
    archive made here, and Broken, whose archive is damaged. Answers the
    index's path."""
    import json
    import zipfile
    data = os.path.join(home, ".arduino15")
    os.makedirs(data, exist_ok=True)
    pulse = os.path.join(out, "Pulse-1.0.0.zip")
    with zipfile.ZipFile(pulse, "w") as z:
        z.writestr("Pulse/library.properties", "name=Pulse\nversion=1.0.0\narchitectures=*\nsentence=Counts pulses\n")
        z.writestr("Pulse/src/Pulse.h", "#pragma once\nint pulses();\n")
    broken = os.path.join(out, "Broken-1.0.0.zip")
    with open(broken, "w") as f:
        f.write("not a zip archive\n")
    entries = [{"name": name, "version": "1.0.0", "author": "Maker", "sentence": sentence, "architectures": ["*"],
                "types": ["Contributed"], "url": "file://" + archive, "archiveFileName": os.path.basename(archive),
                "size": os.path.getsize(archive)}
               for name, sentence, archive in (("Pulse", "Counts pulses", pulse),
                                               ("Broken", "A library whose archive is damaged", broken))]
    index = os.path.join(data, "library_index.json")
    with open(index, "w") as f:
        json.dump({"libraries": entries}, f)
    return index


def check_library_view(pyatspi, app, driver, window, events, index):
    """The library view by keys, as a screen reader follows it: the
    Install buttons named by library and version; Enter on one tells the
    install's start and end, the focus staying on the row's button; a failed
    install and Find with the index unreachable tell the interface's own
    sentence with the reason."""
    panel = ".library-panel"

    def search(text, row):
        field = f"{panel} .library__search"
        driver.run("document.querySelector(arguments[0]).focus();", field)
        press(window, "ctrl+a")
        xdotool("type", "--delay", "20", text)
        wait_for(f"the row of {row}", lambda: driver.run(
            "return !!document.querySelector(`.library-panel .library__row[data-library=\"${arguments[0]}\"] [data-action]`);", row), 60)

    def told(what, key, test, seconds=60):
        start = len(events.seen)
        press(window, key)
        try:
            return events.wait(what, lambda e: announcement(e, test), seconds, start)
        except Failure as f:
            expect(False, f"{what} is told", str(f)[-600:])
            return None

    if not driver.run("return !!document.querySelector(arguments[0]);", panel):
        driver.run("document.querySelector('.activitybar__button[data-activity=\"library\"]').click();")
        wait_for("the library view", lambda: driver.run("return !!document.querySelector(arguments[0]);", panel), 20)
    search("pulse", "Pulse")
    events.pump(0.5)
    names = sorted(o.name for o in find_all(app, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON and o.name.startswith("Install")))
    expect(names == ["Install Pulse 1.0.0"], "the Install button is named by its library and version", names)
    imported = find_all(app, lambda o: o.name == "Import" and o.getRole() != pyatspi.ROLE_MENU_ITEM)
    kinds = [attributes(o).get("roledescription") for o in imported]
    expect(kinds == ["menu button"], "the Import button says it is a menu button", kinds)

    driver.run("document.querySelector('.library-panel [data-library=\"Pulse\"] [data-action=\"install\"]').focus();")
    events.pump(0.5)
    start = len(events.seen)
    ended = told("the install's end", "Return", "Pulse 1.0.0 installed.")
    began = [e for e in events.since(start) if announcement(e, "Installing Pulse 1.0.0…")]
    expect(bool(began) and ended is not None and began[0][5] <= ended[5], "the install's start is told before its end",
           [e[2] for e in events.since(start) if announcement(e)])
    at = wait_for("the focus on the row", lambda: (lambda a: a if a and a[0] == "Pulse" else None)(driver.run(
        "const el = document.activeElement; return [el?.closest('.library__row')?.dataset.library ?? null, el?.getAttribute('aria-label')];")), 10)
    expect(at == ["Pulse", "Remove Pulse 1.0.0"], "the focus stays on the row's button, now Remove", at)

    search("damaged", "Broken")
    driver.run("document.querySelector('.library-panel [data-library=\"Broken\"] [data-action=\"install\"]').focus();")
    events.pump(0.5)
    e = told("the failed install's reason", "Return", lambda n: n.startswith("Could not install Broken. Error installing Broken: ZIP"))
    if e is not None:
        expect(True, f"a failed install tells its reason: {e[2]!r}")

    # The index unreachable: a folder where the tool writes it.
    away = index + ".away"
    os.rename(index, away)
    os.makedirs(os.path.join(index, "x"))
    try:
        driver.run("document.querySelector('.library-panel button[aria-label=\"Find libraries\"]').focus();")
        events.pump(0.5)
        e = told("Find with the index unreachable", "Return", lambda n: n.startswith("Could not update the library index. "))
        if e is not None:
            expect(True, f"Find with the index unreachable is told as a failure: {e[2]!r}")
        # A search typed then: its failure is told as it ends.
        driver.run("document.querySelector('.library-panel .library__search').focus();")
        press(window, "ctrl+a")
        start = len(events.seen)
        xdotool("type", "--delay", "20", "offline")
        try:
            e = events.wait("a typed search with the index unreachable",
                            lambda e: announcement(e, lambda n: n.startswith("Could not search the library index. ")), 60, start)
            expect(True, f"a typed search with the index unreachable is told as a failure: {e[2]!r}")
        except Failure as f:
            expect(False, "a typed search with the index unreachable is told as a failure", str(f)[-600:])
    finally:
        shutil.rmtree(index)
        os.rename(away, index)


class Board:
    """A board at the end of a serial line: socat makes a pseudo-terminal,
    whose link is the studio's port, and joins it to a Unix socket that the
    test holds as the board, writing what the board prints. The link's path
    is known from the start (the port the studio remembers); the terminal is
    made by `start`, just before the studio opens it."""

    def __init__(self):
        import tempfile
        self.dir = tempfile.mkdtemp(prefix="velka-board-")
        self.port = os.path.join(self.dir, "ttyBOARD")
        self.socket = None
        self.process = None

    def start(self):
        import socket
        path = os.path.join(self.dir, "board.sock")
        self.process = subprocess.Popen(["socat", f"pty,raw,echo=0,link={self.port}", f"UNIX-LISTEN:{path}"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the socat pair", lambda: self.process.poll() is None and os.path.exists(self.port)
                 and os.path.exists(path), 10)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(path)

    def write(self, text):
        self.socket.sendall(text.encode())

    def unplug(self):
        """The board gone as a board's device goes: socat ended and its link
        removed (a killed socat leaves it behind, naming a terminal number
        that the system hands to the next process that opens one)."""
        if self.socket is not None:
            self.socket.close()
            self.socket = None
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for name in (self.port, os.path.join(self.dir, "board.sock")):
            if os.path.lexists(name):
                os.remove(name)

    def stop(self):
        self.unplug()
        shutil.rmtree(self.dir, ignore_errors=True)


def built_firmware(log, into):
    """The firmware of a build whose log is `log`, copied to `into` (later
    builds take the sketch folder): its path."""
    found = re.search(r"Sketch directory: (.*)\n", log)
    if not found:
        raise Failure("the build log names no sketch directory")
    folder = os.path.join(found.group(1), "build")
    elf = next((os.path.join(folder, f) for f in sorted(os.listdir(folder)) if f.endswith(".elf")), None)
    if elf is None:
        raise Failure(f"the build left no ELF in {folder}")
    shutil.copyfile(elf, into)
    return into


class SimulatedBoard:
    """The project's firmware (`elf`, or built by the studio itself through
    the page's bridge), running in the simulator (tools/avrsim), its UART0
    on a pseudo-terminal: `uart`."""

    def __init__(self, driver, avrsim, project, out, elf=None):
        import select
        if elf is None:
            # A build in a sanitizer build of the studio takes longer than a script's default time.
            driver.s("POST", "/timeouts", {"script": 240000})
            opened = driver.invoke("open_project", {"path": project})
            if not opened["ok"]:
                raise Failure(f"the sample does not open: {opened['value']}")
            built = driver.invoke("build_sketch", {"project": opened["value"], "boardId": opened["value"]["board"]["target"],
                                                   "checkDuplicateCoils": True, "ladderEnabled": True})
            if not built["ok"] or not built["value"].get("success"):
                raise Failure(f"the sample's firmware does not build: {str(built['value'])[-1500:]}")
            elf = built_firmware(built["value"].get("log", ""), os.path.join(out, "firmware.elf"))
        self.log = open(os.path.join(out, "avrsim.log"), "w")
        self.process = subprocess.Popen([avrsim, elf], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                        text=True)
        self.uart = None
        # Its first lines, read as they come (a buffered reader would keep the last of them back).
        seen = ""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not re.search(r"^ready$", seen, re.M):
            ready, _, _ = select.select([self.process.stdout], [], [], 1.0)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096).decode(errors="replace")
                if not chunk:
                    break
                seen += chunk
        found = re.search(r"^uart0 (\S+)$", seen, re.M)
        self.uart = found.group(1) if found else None
        if self.uart is None:
            self.stop()
            raise Failure("the simulator gave no UART")

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self.log.close()


LINES_TOLD = re.compile(r"(\d+) lines received\. Last: (.*)")


def check_monitor_log(pyatspi, app, driver, window, events, board):
    """The serial monitor on a board at the other end of a pseudo-terminal,
    by keys: Connect is told by the monitor's own text; Tab from the control
    before the receive log reaches it, and the lines the board prints are in
    its text; lines are not told unasked, and with "Read received lines" on a
    line is told, a burst of lines in one text with their count and the last
    line; a board unplugged and plugged in again is told as lost and then
    as connected again; Disconnect is told."""
    if driver.run("return document.querySelector('.shell').dataset.panelOpen;") != "true":
        press(window, "ctrl+j")
    driver.run("document.querySelector('.bottompanel__tab[data-tab=\"monitor\"]').click();")
    wait_for("the monitor", lambda: driver.run("return !!document.querySelector('.monitor__body');"), 10)
    port = board.port
    shown = driver.run("return document.querySelector('.monitor__port').textContent;")
    expect(shown == port, "the monitor names the port the studio remembers", shown)
    board.start()
    connect = ".monitor__btn[data-action='connect']"
    notice = "return document.querySelector('.monitor [data-notice]').textContent;"

    def heard(start):
        """The status region's text and what was announced since `start`: a failure's detail."""
        return driver.run(notice), [e[2] for e in events.since(start) if announcement(e)]

    def told(what, key, text, seconds=20):
        start = len(events.seen)
        press(window, key)
        try:
            e = events.wait(what, lambda e: announcement(e, text), seconds, start)
            expect(e[1] == "notification" and e[6].get("parent") == "status bar",
                   f"{what} is told as the monitor says it: {e[2]!r}", e)
            return e
        except Failure:
            expect(False, f"{what} is told", heard(start))
            return None

    driver.run("document.querySelector(arguments[0]).focus();", connect)
    events.pump(0.3)
    named = [o.name for o in find_all(app, lambda o: o.getRole() == pyatspi.ROLE_PUSH_BUTTON and o.name.startswith("Connect"))]
    expect(named == [f"Connect to {port}"], "the Connect button is named by the port it opens", named)
    if told("Enter on Connect", "Return", f"Connected to {port} at 115200 baud.") is not None:
        state = driver.run("return [document.querySelector('.monitor').dataset.monitorState,"
                           " document.querySelector(arguments[0]).textContent];", connect)
        expect(state == ["connected", "Disconnect"] and driver.run(notice) == f"Connected to {port} at 115200 baud.",
               "the monitor is connected and its status region holds the text told", (state, driver.run(notice)))

    toggle = "button[aria-label^='view mode toggle']"
    for _ in range(2):
        driver.run("document.querySelector(arguments[0]).click();", toggle)
    wait_for("the ASCII marker", lambda: driver.run("return document.querySelector('.monitor__text').textContent;") == "-- ASCII mode --\n", 10)
    driver.run("document.querySelector('.monitor__btn--live').focus();")
    events.pump(0.5)
    start = len(events.seen)
    press(window, "Tab")
    try:
        events.wait("the log's focus", lambda e: focused(e, None, "Serial receive"), 10, start)
        expect(True, "Tab reaches the receive log, told by its name")
    except Failure as f:
        expect(False, "Tab reaches the receive log, told by its name", str(f)[-600:])
    logs = find_all(app, lambda o: o.name == "Serial receive")
    field = next((o for o in logs if o.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT)), None)
    states = field.getState() if field is not None else None
    # Read-only: a text that is not editable (a reader says "read only").
    expect(states is not None and states.contains(pyatspi.STATE_FOCUSABLE) and not states.contains(pyatspi.STATE_EDITABLE)
           and states.contains(pyatspi.STATE_MULTI_LINE),
           "the receive log's text is a focusable text of many lines, not editable",
           [(o.getRoleName(), [pyatspi.stateToString(x) for x in o.getState().getStates()]) for o in logs])

    def text_of(obj):
        try:
            return obj.queryText().getText(0, -1)
        except Exception:  # no text of its own
            return ""

    def log_text():
        return "".join(text_of(o) for o in find_all(logs[0], lambda o: True)) if logs else ""

    def arrived(line):
        try:
            wait_for(f"{line!r} in the log's text", lambda: line in log_text(), 20)
            return True
        except Failure:
            return False

    unasked = len(events.seen)
    board.write("temperature 21\n")
    expect(arrived("temperature 21"), "a line the board prints is in the receive log's text",
           (log_text()[-300:], driver.run("return document.querySelector('.monitor__text').textContent.slice(-300);")))
    expect("-- ASCII mode --" in log_text(), "the log's text holds the monitor's own lines", log_text()[-300:])

    lines = ".monitor__btn[data-action='speakLines']"
    driver.run("document.querySelector(arguments[0]).focus();", lines)
    events.pump(0.3)
    press(window, "space")
    wait_for("the lines read", lambda: driver.run("return document.querySelector(arguments[0]).getAttribute('aria-pressed');",
                                                   lines) == "true", 10)
    start = len(events.seen)
    board.write("temperature 22\n")
    try:
        one = events.wait("a received line told", lambda e: announcement(e, "Received: temperature 22"), 20, start)
        expect(True, f"with \"Read received lines\" on, a received line is told: {one[2]!r}")
    except Failure:
        one = None
        expect(False, "with \"Read received lines\" on, a received line is told", heard(start))
    early = [e[2] for e in events.since(unasked) if announcement(e, lambda n: "temperature 21" in n)]
    expect(not early, "a line received before \"Read received lines\" was on is not told", early)

    # Forty lines in four writes within a second of the line told: told
    # together, once the pace allows (3 s after the text before), not line
    # by line or write by write.
    burst = len(events.seen)
    for first in range(1, 41, 10):
        board.write("".join(f"row {i:02}\n" for i in range(first, first + 10)))
        events.pump(0.2)
    said = "forty lines in four writes are told in one or two texts that count all of them, at the pace of one text in 3 s"
    try:
        last = events.wait("the burst told", lambda e: announcement(e, lambda n: n.endswith("Last: row 40")), 20, burst)
        texts = [e for e in events.since(burst) if announcement(e) and e[5] <= last[5]]
        counts = [int(LINES_TOLD.match(e[2]).group(1)) if LINES_TOLD.match(e[2]) else 1 for e in texts]
        gap = texts[0][5] - one[5] if one is not None else None
        print(f"forty lines in four writes told in {len(texts)} text(s)"
              + (f", the first {gap:.1f} s after the line before" if gap is not None else "") + f": {[e[2] for e in texts]}")
        # The bound on the gap is well under the pace: the texts reach the
        # bus with delays of their own.
        expect(len(texts) <= 2 and sum(counts) == 40 and (gap is None or gap >= 2.0), said,
               (gap, [e[2] for e in texts]))
    except Failure:
        expect(False, said, heard(burst))
    expect(arrived("row 40"), "the burst is in the receive log's text", log_text()[-300:])

    press(window, "space")
    wait_for("the lines no longer read", lambda: driver.run(
        "return document.querySelector(arguments[0]).getAttribute('aria-pressed');", lines) == "false", 10)
    check_log_lines(pyatspi, driver, window, events, board, field, arrived)
    # The board unplugged and plugged in again: the loss is told at once, as
    # an alert, and so is the connection made again by the reconnect schedule.
    start = len(events.seen)
    board.unplug()
    try:
        e = events.wait("the lost connection", lambda e: announcement(e, lambda n: n.startswith(f"Connection to {port} lost: ")),
                        20, start)
        expect(e[1] == "alert" and e[2].endswith(". Reconnecting…"), f"a lost connection is told as an alert: {e[2]!r}", e)
    except Failure:
        expect(False, "a lost connection is told", heard(start))
    start = len(events.seen)
    board.start()
    try:
        events.wait("the connection made again", lambda e: announcement(e, f"Reconnected to {port}."), 30, start)
        expect(True, "the board plugged in again: the reconnection is told")
    except Failure:
        expect(False, "the board plugged in again: the reconnection is told", heard(start))

    driver.run("document.querySelector(arguments[0]).focus();", connect)
    events.pump(0.3)
    if told("Enter on Disconnect", "Return", f"Disconnected from {port}.") is not None:
        state = driver.run("return document.querySelector('.monitor').dataset.monitorState;")
        expect(state == "idle", "the monitor is disconnected", state)


def check_live_monitoring(pyatspi, app, driver, window, events, board, avrsim, project, out):
    """Live monitoring of the sample's firmware in the simulator, at the
    port the studio remembers (now the simulator's terminal), by keys on the
    grid's output coil: Ctrl+M tells that monitoring started and on which
    port; the coil's name on the bus carries its state, off; Ctrl+1 writes 1
    to it, the write is told and the coil, under the focus, tells its change;
    its name is then on; Ctrl+M tells that monitoring stopped, and the name
    is as before."""
    started = time.monotonic()
    # The firmware of the sample's build at the start, or built now.
    kept = os.path.join(out, "firmware.elf")
    sim = SimulatedBoard(driver, avrsim, project, out, kept if os.path.exists(kept) else None)
    try:
        board.unplug()
        os.symlink(sim.uart, board.port)
        print(f"the sample's firmware running in the simulator after {time.monotonic() - started:.1f} s")
        driver.run("document.querySelector('.activitybar__button[data-activity=\"explorer\"]').click();")
        wait_for("the project tree", lambda: driver.run(
            "return !!document.querySelector('.tree__row[data-kind=\"ladder\"][data-index=\"0\"]');"), 10)
        driver.run("document.querySelector('.tree__row[data-kind=\"ladder\"][data-index=\"0\"]').focus();")
        events.pump(0.5)
        press(window, "Return")
        wait_for("the grid's focus", lambda: driver.run(
            "return document.activeElement?.matches('.editorarea .ladder-grid') === true;"), 20)
        go_to(driver, window, 1, 3)
        grid = next(iter(find_all(app, lambda o: o.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE)
                                  and o.name == "Ladder Grid")), None)

        def coil_name():
            """The coil's name as a screen reader finds it on the bus, when the page names it so too."""
            page = driver.run("return document.querySelector('.editorarea .ladder-cell[data-row=\"1\"][data-col=\"3\"] [role=gridcell]')"
                              "?.getAttribute('aria-label') ?? null;")
            found = find_all(grid, lambda o: o.getRole() == pyatspi.ROLE_TABLE_CELL and o.name == page) if grid and page else []
            return page if found else None
        # The coil by its code (its symbol was taken out of the table above).
        plain = coil_name() or ""
        expect(plain.startswith("Output Coil cell at row 1, col 3: ") and plain.endswith("P32"),
               "the coil is named by its code with monitoring off", plain)
        operand = plain.split(": ", 1)[-1]

        def said(what, text, start, seconds=30):
            try:
                e = events.wait(what, lambda e: announcement(e, text), seconds, start)
                expect(True, f"{what} is told: {e[2]!r}")
                return e
            except Failure:
                expect(False, f"{what} is told: {text!r}", [e[2] for e in events.since(start) if announcement(e)])
                return None

        start = len(events.seen)
        press(window, "ctrl+m")
        said("Ctrl+M", f"Monitoring started (port {board.port})", start)
        try:
            name = wait_for("the coil named with its state", lambda: (lambda n: n if n == f"{plain}, off" else None)(coil_name()), 60)
            expect(True, f"the coil's name carries its state: {name!r}")
        except Failure as f:
            expect(False, "the coil's name carries its state, off", (coil_name(), str(f)[-300:]))
        start = len(events.seen)
        press(window, "ctrl+1")
        said("Ctrl+1 on the coil", "Wrote 1 to P32", start)
        said("the coil's change, under the focus", f"{operand}, on", start)
        try:
            wait_for("the coil named on", lambda: coil_name() == f"{plain}, on", 30)
        except Failure:
            expect(False, "the coil's name carries its new state, on", coil_name())
        start = len(events.seen)
        press(window, "ctrl+m")
        said("Ctrl+M again", "Monitoring stopped", start)
        try:
            wait_for("the coil named without a state", lambda: coil_name() == plain, 20)
        except Failure:
            expect(False, "with monitoring off the coil's name carries no state", coil_name())
        print(f"live monitoring checked in {time.monotonic() - started:.1f} s")
    finally:
        sim.stop()
        if os.path.lexists(board.port):
            os.remove(board.port)


def check_log_lines(pyatspi, driver, window, events, board, field, arrived):
    """The receive log's lines as a screen reader reads them by the arrow
    keys: after each Down the line at the caret, asked of the log's text on
    the bus as a reader asks it, is the next line, also across the end of
    one of the blocks the view holds its text in (about 4,096 characters
    each)."""
    board.write("".join(f"line {i:03} {'.' * 40}\n" for i in range(1, 121)))
    expect(arrived("line 120"), "the lines are in the receive log's text")
    # The caret at the start of the first block's last line.
    lines = driver.run(
        "const pre = document.querySelector('.monitor__text'); const blocks = pre.children;"
        " if (blocks.length < 2) return null;"
        " const node = blocks[0].firstChild; const from = node.data.lastIndexOf('\\n', node.data.length - 2) + 1;"
        " pre.focus(); getSelection().collapse(node, from);"
        " return [node.data.slice(from).replace(/\\n$/, ''), ...blocks[1].firstChild.data.split('\\n').slice(0, 2)];")
    expect(lines is not None, "the log holds more than one block of lines", lines)
    if lines is None or field is None:
        return
    events.pump(0.5)
    read = []
    for _ in lines[1:]:
        start = len(events.seen)
        press(window, "Down")
        try:
            e = events.wait("the caret moved", lambda e: e[0].startswith("object:text-caret-moved") and e[2] == "Serial receive",
                            10, start)
            line = field.queryText().getTextAtOffset(e[3], pyatspi.TEXT_BOUNDARY_LINE_START)
            read.append(line[0].rstrip("\n"))
        except Failure as f:
            read.append(str(f)[-200:])
    print(f"Down from the log's line {lines[0]!r} reads {read}")
    expect(read == lines[1:], "Down in the receive log reads the next line at each press, across the end of a block",
           {"read": read, "lines": lines[1:]})


def check_build_reason(driver, window, events):
    """A build that fails without a compiler message (a library whose
    properties lack their version line, in the library folder from the
    start, so that the language server knows its header) is told with the
    reason its log gives, not as "Build failed" alone."""
    # A program that includes the library (the code tab held what was typed into it before).
    driver.run_async(STORE.replace("BODY", "(s) => s.setCodeContent(0, '#include <Bad.h>\\n\\nvoid setup() {\\n}\\n\\nvoid loop() {\\n}\\n')"))
    driver.run("document.querySelector('.activitybar__button[data-activity=\"explorer\"]').focus();")
    events.pump(0.5)
    start = len(events.seen)
    press(window, "ctrl+r")
    said = "a build that fails without a compiler message is told with the reason its log gives"
    try:
        e = events.wait("the build's failure", lambda e: announcement(e, lambda n: n.startswith("Build ")), 60, start)
        expect(e[2].startswith("Build failed: Missing 'version' from library"), said, e[2])
    except Failure as f:
        expect(False, said, ([e[2] for e in events.since(start) if announcement(e)],
                             driver.run("return document.querySelector('.bottompanel__log')?.textContent.slice(-600);"),
                             str(f)[-300:]))


def studio_home(options, language):
    """A work folder of the run's own, made anew, and the studio's home in
    it, its settings set to `language`: (work, home)."""
    work = os.path.join(options.out, "work")
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    config = os.path.join(home, "config", "com.velka.studio2")
    os.makedirs(config)
    with open(os.path.join(config, "settings.toml"), "w") as f:
        f.write(f'[app]\nlanguage = "{language}"\n')
    return work, home


def window_ready(driver):
    """The studio's main window once its shell has its title and the
    first-run notice about problem reports (shown once the settings have
    loaded, maybe after the title) has been taken by Enter."""
    wait_for("the shell's title", lambda: driver.s("GET", "/title").endswith(" — " + PRODUCT), 90)
    window = main_window()
    wait_for("the first-run notice to take the keyboard", lambda: has_focus_in(driver, '[aria-modal="true"]'), 30)
    press(window, "Return")
    wait_for("the notice to go", lambda: not driver.run("return !!document.querySelector('[aria-modal=\"true\"]');"), 20)
    return window


def main():
    options = rig_options(("--studio", {"required": True}), ("--project", {"required": True}), ("--avrsim", {}))
    require_display_and_driver(options.driver)
    require_tools("xdotool", "openbox", "dbus-daemon", "socat")
    started = time.monotonic()
    # The window manager first, on the screen before the accessibility bus
    # starts: one started while the bus launcher starts can fail to open
    # the display.
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bus = None
    studio = None
    board = Board()
    try:
        wait_for_window_manager(wm)
        bus = AccessBus(options.out)
        os.environ.clear()
        os.environ.update(bus.env)
        import pyatspi  # after the environment names the private bus
        # What a screen reader listens to: the bridge sends only the kinds someone listens to.
        events = Events(pyatspi, ["object:state-changed", "object:children-changed", "object:active-descendant-changed",
                                  "object:property-change", "object:text-changed", "object:selection-changed",
                                  "object:text-caret-moved"])
        work, home = studio_home(options, "en")
        index = library_index(home, work)
        bad = os.path.join(home, "data", "com.velka.studio2", "arduino-user", "libraries", "Bad")
        os.makedirs(os.path.join(bad, "src"))
        with open(os.path.join(bad, "library.properties"), "w") as f:
            f.write("name=Bad\narchitectures=*\n")
        with open(os.path.join(bad, "src", "Bad.h"), "w") as f:
            f.write("#pragma once\nint bad();\n")
        project = os.path.join(work, "motor.vk2")
        shutil.copyfile(options.project, project)
        before = os.path.join(work, "before.vk2")
        shutil.copyfile(os.path.join(os.path.dirname(options.project), "code_tabs_globals.vk2"), before)
        env = sanitizer_env(bus.env, options.lsan_suppressions, options.ubsan_suppressions)
        studio = Studio("access", options.studio, options.out, env, options.driver, home=home)
        studio.open()
        driver = studio.driver
        window = window_ready(driver)
        # The board's port, chosen in an earlier start as the picker remembers it.
        driver.run("localStorage.setItem('velka:serialPort', arguments[0]); setTimeout(() => location.reload(), 0);",
                   board.port)
        wait_for("the page again, naming the remembered port", lambda: driver.run(
            "return document.querySelector('.serial-picker__button')?.textContent ?? null;") == f"{board.port} ▾", 60)
        pid = int(wait_for("the studio's process id", lambda: open(studio.pid_file).read().strip(), 30))
        # The sample project, opened by the page's store.
        driver.run_async(STORE.replace("BODY", "(s) => s.open(arguments[0])"), before)
        wait_for("the project's title", lambda: driver.s("GET", "/title").startswith("before.vk2"), 30)
        app = wait_for("the studio on the accessibility bus", lambda: studio_app(pyatspi, pid), 30)
        check_file_open(pyatspi, app, driver, window, events, project, options.out)
        print(f"the studio's accessible application: {app.name} ({app.toolkitName})")
        # The page's event to the host: a text is announced; a payload of another kind is refused.
        start = len(events.seen)
        # Told as a screen reader says it: a polite text as the text alone
        # (a notification inside a status bar has no role said before it),
        # an assertive one as an alert of the window.
        for text, assertive, role, parent in (("Plain words", True, "alert", "frame"),
                                              ("Quiet words", False, "notification", "status bar")):
            said = driver.invoke("plugin:event|emit", {"event": "a11y:announce",
                                                       "payload": {"text": text, "assertive": assertive}})
            expect(said == {"ok": True, "value": None}, "the host takes an announcement", said)
            try:
                e = events.wait("the announcement", lambda e: announcement(e, text), 10)
                expect((e[1], e[6].get("parent")) == (role, parent),
                       f"{'an assertive' if assertive else 'a polite'} announcement is {'an' if role == 'alert' else 'a'}"
                       f" {role} in the window's {parent}", e)
            except Failure as f:
                expect(False, "an announcement reaches the accessibility bus", str(f)[-400:])
        refused = [driver.invoke("plugin:event|emit", {"event": "a11y:announce", "payload": p}) for p in (5, {"text": 5})]
        expect([r["ok"] for r in refused] == [False, False], "a payload without a text is refused", refused)
        # The test listens to the accessibility bus as a screen reader does: the host tells the page so.
        state = driver.invoke("plugin:event|emit", {"event": "a11y:state"})
        expect(state == {"ok": True, "value": {"active": True}}, "the host tells the page an assistive technology is at work",
               state)
        other = driver.invoke("plugin:event|emit", {"event": "something:else", "payload": 1})
        expect(other == {"ok": True, "value": None}, "an event the host does not listen to goes nowhere", other)
        events.pump(0.3)
        expect(sum(1 for e in events.since(start) if announcement(e)) == 2, "only the texts were announced",
               [e for e in events.since(start) if announcement(e)])
        check_tree_and_grid(pyatspi, app, driver, window, events, options.out)
        grid = check_grid(pyatspi, app)
        check_grid_focus(pyatspi, driver, window, events)
        check_rows_as_read(pyatspi, driver, window, events, grid)
        check_announcements(pyatspi, driver, window, events, options.out)
        check_problems(pyatspi, app, driver, window, events)
        check_code_tab(pyatspi, app, driver, window, events)
        # Enter on the Problems row of the line just typed.
        check_code_problem_told(pyatspi, app, driver, window, events)
        check_port_picker(pyatspi, app, driver, window)
        check_tab_wraps(driver, window)
        check_symbols(pyatspi, app, driver, window, events, options.out)
        # The symbol table's keys from the Tab order.
        check_symbol_keys(pyatspi, app, driver, window, events)
        check_dialogs(pyatspi, app, driver, window, events)
        # Dialogs opened from the library view the check above leaves open.
        check_dialog_returns(pyatspi, app, driver, window, events)
        check_library_view(pyatspi, app, driver, window, events, index)
        check_monitor_log(pyatspi, app, driver, window, events, board)
        if options.avrsim:
            check_live_monitoring(pyatspi, app, driver, window, events, board, options.avrsim, options.project, options.out)
        else:
            print("live monitoring not checked: no simulator given (--avrsim)")
        check_build_reason(driver, window, events)
    finally:
        if studio is not None:
            studio.stop()
        board.stop()
        wm.terminate()
        wm.wait(10)
        if bus is not None:
            bus.stop()
    if studio is not None:
        errors = studio.stderr()
        expect(not sanitizer_report(errors), "no sanitizer report", errors[-4000:])
    print(f"\n{time.monotonic() - started:.1f} s")
    return outcome(options.out)


if __name__ == "__main__":
    run(main, subprocess.CalledProcessError)

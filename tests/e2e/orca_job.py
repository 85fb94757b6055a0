#!/usr/bin/env python3
"""By hand, not in CI: the everyday job in the real window by keys alone with
Debian's Orca running (apt-get install orca), and what Orca says at each
step, read from its debug log (tests/e2e/orca_launch.py starts it without a
speech server). The studio starts with no project; the job: File > Open of
the sample, the ladder opened from the tree and walked, a contact named by a
symbol and a coil with a new name drawn, a build that fails, the problem
reached by Tab and opened, the symbol added in the symbol table, a list
with one more symbol imported through the file chooser and that symbol
deleted by Enter on its row's button, a build
that succeeds, the code tab opened from the tree, a line with an error typed,
its diagnostic heard on the line and at F8, the save. Ends with a table of
the steps and the speech.

With --part tree, the ladder and the code tab opened from the tree by Enter
in turn, ten times each (every other time with a build between), on the
sample opened at start, and how many of the code tab's openings Orca said
nothing of.

With --part dialogs, the dialogs instead, on the sample opened at start:
Settings > Change Board by the menu keys, a module count stepped, a serial
receive buffer's size changed, Escape; Run > Communication and a channel's
protocol changed; Settings > Memory Area Settings, a size typed that Save
refuses and one it takes, each with Enter; the library view from the
activity bar and a search without results; File > Settings and Escape;
Ctrl+N's question on the unsaved project, Discard, and Escape out of the
new project's board dialog. Each step's row also tells how long after its
keys Orca first spoke.

With --part monitor (and --avrsim), live monitoring instead, on the sample
whose firmware the studio builds and the simulator runs: the ladder's
output coil reached by the arrows, Ctrl+M, the coil left and met again,
Ctrl+1 on it (a write of 1) and the coil met again, Ctrl+M, the serial
monitor's Connect button and its receive log by the arrows and by flat
review; then from the
library view's search field Enter on a search shown, and each dialog of the
menus that the search field opens (Preferences, Memory Area Settings, Change
Board, Communication) left by Escape, with where the focus went.

    python3 tests/e2e/xvfb_run.py -a -s "-screen 0 1280x1024x24" /usr/bin/python3 tests/e2e/orca_job.py \
        --driver /usr/bin/WebKitWebDriver --studio build/release/app/velka-studio \
        --project tests/projects/motor_start_stop.vk2 --out /tmp/orca-job [--lang ko] [--part dialogs|tree|monitor]
        [--avrsim build/release/tools/avrsim/avrsim]

One Orca at a time: it refuses to start beside another of the same user.
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "platform", "gtk", "tests"))
sys.path.insert(0, HERE)
from webdriver_client import rig_options, run, sanitizer_env, wait_for  # noqa: E402
from studio_webview import Studio  # noqa: E402
from studio_window import (activate, chooser_answer, chooser_by_keys, press, wait_for_window_manager,  # noqa: E402
                           xdotool)
from studio_access import (ACTIVE, AccessBus, STORE, SimulatedBoard, go_to, menu_item, studio_app, studio_home,  # noqa: E402
                           type_in_chooser, window_ready)


def speech(log):
    try:
        return [l.split("SPEECH OUTPUT: ", 1)[1].strip() for l in open(log, errors="replace") if "SPEECH OUTPUT:" in l]
    except FileNotFoundError:
        return []



FIRST = [None]  # when the last step's first speech line came, in s after its keys


def quiet_speech(log, n0, settle=1.5, most=15.0):
    """Speech lines after n0 once no new one has come for `settle` s."""
    start = time.monotonic()
    last, count = time.monotonic(), len(speech(log))
    FIRST[0] = None
    while time.monotonic() - start < most:
        time.sleep(0.2)
        c = len(speech(log))
        if c > n0 and FIRST[0] is None:
            FIRST[0] = time.monotonic() - start
        if c != count:
            last, count = time.monotonic(), c
        elif time.monotonic() - last >= settle and c > n0:
            break
        elif time.monotonic() - last >= settle + 3:
            break
    return [s.split("{'established'")[0].strip() for s in speech(log)[n0:]]


STEPS = []


PAGE = None  # the WebDriver session, for the page's state when a step fails


def step(log, name, action, settle=1.5, most=15.0):
    n0 = len(speech(log))
    try:
        action()
    except Exception:
        if PAGE is not None:
            print(f"STEP {name} failed; the focus on", PAGE.run(
                "const e = document.activeElement; return [e?.outerHTML?.slice(0, 300), e?.value,"
                " document.querySelector('.modal-backdrop')?.innerText?.slice(0, 300)];"), flush=True)
        print(f"speech meanwhile: {speech(log)[n0:]}", flush=True)
        raise
    said = quiet_speech(log, n0, settle, most)
    if FIRST[0] is not None:
        said = [f"({FIRST[0]:.1f} s)"] + said
    STEPS.append((name, said))
    print(f"STEP {name}: {said}", flush=True)


def dialogs(log, driver, window, project):
    """The dialogs of the job by keys, each step's speech."""
    js = lambda s, *a: driver.run(s, *a)  # noqa
    modal = lambda sel: lambda: js(f"return !!document.activeElement?.closest('{sel}');")  # noqa
    no_modal = lambda: not js("return !!document.querySelector('.modal-backdrop');")  # noqa
    listbox = lambda: js("return document.activeElement?.getAttribute('role') === 'listbox';")  # noqa
    # At start, before any project: Preferences and the new project's board dialog, each left by Escape.
    print("at start, the focus on:", js("return document.activeElement?.outerHTML?.slice(0, 120);"), flush=True)
    menu_item(driver, window, 0, 7)
    step(log, "at start: File > Settings, Enter", lambda: (press(window, "Return"), wait_for("dialog", modal(".settings-modal"), 20)))
    step(log, "at start: Escape (Preferences)", lambda: (press(window, "Escape"), wait_for("closed", no_modal, 10)), settle=3.0)
    print("then the focus on:", js("return document.activeElement?.outerHTML?.slice(0, 120);"), flush=True)
    step(log, "at start: Ctrl+N", lambda: (press(window, "ctrl+n"), wait_for("board list", listbox, 20)), settle=2.0)
    step(log, "at start: Escape (new project's board dialog)", lambda: (press(window, "Escape"), wait_for("closed", no_modal, 10)),
         settle=3.0)
    print("then the focus on:", js("return document.activeElement?.outerHTML?.slice(0, 120);"), flush=True)
    got = driver.run_async(STORE.replace("BODY", "(s) => s.open(arguments[0])"), project)
    print("opened:", got, flush=True)
    wait_for("the project", lambda: driver.s("GET", "/title").startswith(os.path.basename(project)), 30)
    js("document.querySelector('.tree__row[data-kind=\"ladder\"][data-index=\"0\"]').focus();")
    time.sleep(1.5)
    grid = lambda: js("return document.activeElement?.classList.contains('ladder-grid') === true;")  # noqa
    press(window, "Return")
    wait_for("grid", grid, 20)
    time.sleep(2)

    def focus(selector):
        """The focus put on an element by the page, and what Orca says of it let pass."""
        n0 = len(speech(log))
        js(f"document.querySelector('{selector}').focus();")
        quiet_speech(log, n0, 1.0, 8)

    # Settings > Change Board
    menu_item(driver, window, 4, 3)
    step(log, "Settings > Change Board, Enter", lambda: (press(window, "Return"), wait_for("board list", listbox, 20)),
         settle=2.0)
    step(log, "Right (the second category)", lambda: press(window, "Right"))
    more = ".boardselect__module[data-module=\"x\"] .boardselect__stepWrap button"
    if js(f"return !!document.querySelector('{more}');"):
        focus(more)
        step(log, "Space on More Analog input : X", lambda: press(window, "space"))
    title = ".boardselect__buffersTitle"
    if not js(f"return !!document.querySelector('{title}');"):
        press(window, "Left")
        time.sleep(1)
    if js(f"return !!document.querySelector('{title}');"):
        js(f"document.querySelector('{title}').click();")
        wait_for("buffer menus", lambda: js("return !!document.querySelector('.boardselect__buffer select');"), 10)
        focus(".boardselect__buffer select")
        step(log, "Down on Serial1 receive buffer size", lambda: press(window, "Down"))
    step(log, "Escape (board dialog)", lambda: (press(window, "Escape"), wait_for("closed", no_modal, 10)), settle=3.0)

    # Run > Communication
    menu_item(driver, window, 3, 9)
    step(log, "Run > Communication, Enter", lambda: (press(window, "Return"), wait_for("dialog", modal(".comm-dialog"), 20)))
    protocol = ".comm-dialog select[data-col=\"protocol\"]"
    wait_for("a channel", lambda: js(f"return !!document.querySelector('{protocol}');"), 20)
    focus(protocol)
    step(log, "Down on a channel's protocol", lambda: press(window, "Down"))
    step(log, "Escape (communication)", lambda: (press(window, "Escape"), wait_for("closed", no_modal, 10)), settle=3.0)

    # Settings > Memory Area Settings
    menu_item(driver, window, 4, 0)
    field = ".memory-dialog input[data-area=\"M\"]"
    step(log, "Settings > Memory Area Settings, Enter", lambda: (
        press(window, "Return"), wait_for("field", lambda: js(f"return !!document.querySelector('{field}');"), 20)))
    focus(field)
    press(window, "ctrl+a")
    xdotool("type", "--delay", "60", "12a")
    time.sleep(1.5)
    step(log, "12a typed, Enter (refused)", lambda: press(window, "Return"))
    press(window, "ctrl+a")
    xdotool("type", "--delay", "60", "200")
    time.sleep(1.5)
    step(log, "200 typed, Enter (saved)", lambda: (press(window, "Return"), wait_for("closed", no_modal, 10)))

    # The library view and a search without results
    focus('.activitybar__button[data-activity="library"]')
    step(log, "Space on the Library activity button", lambda: press(window, "space"), settle=3.0)
    search = ".library__search"
    wait_for("the search field", lambda: js(f"return !!document.querySelector('{search}');"), 10)
    focus(search)
    step(log, "a search without results typed", lambda: xdotool("type", "--delay", "80", "zqxjv"), settle=2.5)
    focus(".editorarea .ladder-grid")

    # File > Settings, Escape
    menu_item(driver, window, 0, 7)
    step(log, "File > Settings, Enter", lambda: (press(window, "Return"), wait_for("dialog", modal(".settings-modal"), 20)))
    step(log, "Escape (Preferences)", lambda: (press(window, "Escape"), wait_for("closed", no_modal, 10)), settle=3.0)

    # Ctrl+N on the unsaved project: the question, Discard, the new project's board dialog, Escape
    wait_for("the grid", grid, 10)
    dirty = driver.run_async(STORE.replace("BODY", "(s) => s.vk2 !== s.savedVk2"))
    print("unsaved:", dirty, flush=True)
    step(log, "Ctrl+N (the question)", lambda: (press(window, "ctrl+n"), wait_for("question", modal(".modal[role=alertdialog]"), 20)))
    press(window, "shift+Tab")
    time.sleep(1.5)
    step(log, "Enter on Discard", lambda: (press(window, "Return"), wait_for("board list", listbox, 20)), settle=2.0)
    step(log, "Escape (new project's board dialog)", lambda: (press(window, "Escape"), wait_for("closed", no_modal, 10)), settle=3.0)


def monitoring(log, driver, window, project, link):
    """Live monitoring and the library view's dialogs by keys, each step's speech."""
    js = lambda s, *a: driver.run(s, *a)  # noqa
    got = driver.run_async(STORE.replace("BODY", "(s) => s.open(arguments[0])"), project)
    print("opened:", got, flush=True)
    wait_for("the project", lambda: driver.s("GET", "/title").startswith(os.path.basename(project)), 30)
    grid = lambda: js("return document.activeElement?.classList.contains('ladder-grid') === true;")  # noqa
    js("document.querySelector('.tree__row[data-kind=\"ladder\"][data-index=\"0\"]').focus();")
    time.sleep(1.5)
    step(log, "Enter on the tree's ladder row", lambda: (press(window, "Return"), wait_for("grid", grid, 20)))
    coil = js("const c = document.querySelector('.editorarea .ladder-cell[data-kind=\"OutCoil\"]');"
              " return [Number(c.dataset.row), Number(c.dataset.col)];")
    go_to(driver, window, coil[0], coil[1] - 1)
    time.sleep(1.5)
    step(log, "Right (onto the coil, monitoring off)", lambda: press(window, "Right"))
    named = lambda: js("const g = document.querySelector('.editorarea .ladder-grid');"  # noqa
                       " return document.getElementById(g.getAttribute('aria-activedescendant') ?? '')?.getAttribute('aria-label') ?? '';")
    # The coil's name takes its live state with the first frame, and its new state with the write.
    plain = named()
    step(log, "Ctrl+M (monitoring on)", lambda: (press(window, "ctrl+m"),
                                                wait_for("a live name", lambda: named() != plain, 60)), settle=3.0)
    step(log, "Left", lambda: press(window, "Left"))
    step(log, "Right (onto the coil)", lambda: press(window, "Right"))
    unlit = named()
    step(log, "Ctrl+1 (write 1 to the coil)", lambda: (press(window, "ctrl+1"),
                                                     wait_for("the coil lit", lambda: named() != unlit, 60)), settle=3.0, most=30)
    step(log, "Left", lambda: press(window, "Left"))
    step(log, "Right (onto the coil again)", lambda: press(window, "Right"))
    step(log, "Ctrl+M (monitoring off)", lambda: press(window, "ctrl+m"), settle=2.0)
    # The serial monitor's Connect button, reached by Shift+Tab from the monitoring button.
    if js("return document.querySelector('.shell').dataset.panelOpen;") != "true":
        press(window, "ctrl+j")
    js("document.querySelector('.bottompanel__tab[data-tab=\"monitor\"]').click();")
    wait_for("the monitor", lambda: js("return !!document.querySelector('.monitor__btn--live');"), 10)
    n0 = len(speech(log))
    js("document.querySelector('.monitor__btn[data-action=\"speakLines\"]').focus();")
    quiet_speech(log, n0, 1.0, 8)
    for _ in range(4):
        if js("return document.activeElement?.dataset.action === 'connect';"):
            break
        press(window, "shift+Tab")
        time.sleep(0.5)
    step(log, "Tab onto Connect", lambda: (press(window, "shift+Tab"), press(window, "Tab")))
    # Three lines in the receive log (the echo of what is sent), read by the arrows and by flat review.
    step(log, "Enter on Connect", lambda: (press(window, "Return"), wait_for(
        "connected", lambda: js("return document.querySelector('.monitor').dataset.monitorState;") == "connected", 20)))
    field = ".monitor__field"
    for text in ("first line", "second line", "third line"):
        js(f"document.querySelector('{field}').focus();")
        xdotool("type", "--delay", "30", text)
        press(window, "Return")
    wait_for("the lines sent", lambda: "> third line" in js("return document.querySelector('.monitor__text').textContent;"), 10)
    time.sleep(1.5)
    n0 = len(speech(log))
    js("document.querySelector('.monitor__btn--live').focus();")
    quiet_speech(log, n0, 1.0, 8)
    step(log, "Tab onto the receive log", lambda: press(window, "Tab"))
    for key in ("Up", "Up", "Down"):
        step(log, key, lambda: press(window, key))
    step(log, "KP_Up (flat review: the current line)", lambda: press(window, "KP_Up"))
    step(log, "KP_Home (flat review: the line before)", lambda: press(window, "KP_Home"))
    step(log, "KP_Prior (flat review: the next line)", lambda: press(window, "KP_Prior"))
    press(window, "KP_Subtract")

    # The library view's search field: Enter on the search shown, then each dialog of the menus.
    n0 = len(speech(log))
    js("document.querySelector('.activitybar__button[data-activity=\"library\"]').focus();")
    quiet_speech(log, n0, 1.0, 8)
    step(log, "Space on the Library activity button", lambda: press(window, "space"), settle=2.0)
    search = ".library__search"
    wait_for("the search field", lambda: js(f"return !!document.querySelector('{search}');"), 10)
    n0 = len(speech(log))
    js(f"document.querySelector('{search}').focus();")
    quiet_speech(log, n0, 1.0, 8)
    if not js(f"return document.querySelector('{search}').value;"):
        step(log, "a search typed", lambda: xdotool("type", "--delay", "80", "zqxjv"), settle=2.5)
    step(log, "Enter on the search shown", lambda: press(window, "Return"))
    no_modal = lambda: not js("return !!document.querySelector('.modal-backdrop');")  # noqa
    modal = lambda: js("return !!document.activeElement?.closest('[aria-modal=\"true\"]');")  # noqa
    for name, menu, item in (("File > Settings", 0, 7), ("Settings > Memory Area Settings", 4, 0),
                             ("Settings > Change Board", 4, 3), ("Run > Communication", 3, 9)):
        n0 = len(speech(log))
        js(f"document.querySelector('{search}').focus();")
        quiet_speech(log, n0, 1.0, 8)
        menu_item(driver, window, menu, item)
        step(log, f"{name}, Enter (from the search field)", lambda: (press(window, "Return"), wait_for("dialog", modal, 20)))
        step(log, f"Escape ({name})", lambda: (press(window, "Escape"), wait_for("closed", no_modal, 10)), settle=3.0)
        print("then the focus on:", js("return document.activeElement?.outerHTML?.slice(0, 120);"), flush=True)


def tree_openings(log, driver, window, project, rounds=10):
    """The ladder and the code tab opened from the tree by Enter in turn; how
    often the code tab's opening is said."""
    js = lambda s: driver.run(s)  # noqa
    got = driver.run_async(STORE.replace("BODY", "(s) => s.open(arguments[0])"), project)
    print("opened:", got, flush=True)
    wait_for("the project", lambda: driver.s("GET", "/title").startswith(os.path.basename(project)), 30)
    grid = lambda: js("return document.activeElement?.classList.contains('ladder-grid') === true;")  # noqa
    text = lambda: js("return document.activeElement?.matches('.code-editor textarea') === true;")  # noqa
    silent = 0
    for n in range(rounds):
        for kind, done, what in (("ladder", grid, "grid"), ("code", text, "code")):
            n0 = len(speech(log))
            js(f"document.querySelector('.tree__row[data-kind=\"{kind}\"][data-index=\"0\"]').focus();")
            quiet_speech(log, n0, 1.0, 8)
            step(log, f"{n + 1}: Enter on the tree's {kind} row", lambda: (press(window, "Return"), wait_for(what, done, 20)))
            if kind == "ladder" and n % 2 == 1:
                # Every other round a build between, as in the job.
                step(log, f"{n + 1}: Ctrl+R (build)", lambda: press(window, "ctrl+r"), settle=3.0, most=120)
            if kind == "code" and len(STEPS[-1][1]) <= (1 if FIRST[0] is not None else 0):
                silent += 1
    print(f"code tab opened from the tree: silent {silent} of {rounds}", flush=True)
    return 0


def main():
    options = rig_options(("--studio", {"required": True}), ("--project", {"required": True}),
                          ("--lang", {"default": "en"}), ("--avrsim", {}),
                          ("--part", {"default": "job", "choices": ("job", "dialogs", "tree", "monitor")}))
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bus = studio = orca = board = None
    try:
        wait_for_window_manager(wm)
        bus = AccessBus(options.out)
        os.environ.clear()
        os.environ.update(bus.env)
        import pyatspi  # after the environment names the private bus
        work, home = studio_home(options, options.lang)
        project = os.path.join(work, os.path.basename(options.project))
        shutil.copyfile(options.project, project)
        env = sanitizer_env(bus.env, options.lsan_suppressions, options.ubsan_suppressions)
        studio = Studio("orca", options.studio, options.out, env, options.driver, home=home)
        studio.open()
        driver = studio.driver
        global PAGE
        PAGE = driver
        window = window_ready(driver)
        link = os.path.join(work, "ttyBOARD")
        if options.part == "monitor":
            # The simulator's terminal at a path of the run's own, the port the studio remembers.
            board = SimulatedBoard(driver, options.avrsim, project, options.out)
            os.symlink(board.uart, link)
            driver.run("localStorage.setItem('velka:serialPort', arguments[0]); setTimeout(() => location.reload(), 0);", link)
            wait_for("the page again, naming the port", lambda: driver.run(
                "return document.querySelector('.serial-picker__button')?.textContent ?? null;") == f"{link} ▾", 60)
        pid = int(wait_for("the studio's process id", lambda: open(studio.pid_file).read().strip(), 30))
        log = os.path.join(options.out, "orca.log")
        orca_home = os.path.join(work, "orca")
        os.makedirs(orca_home)
        oenv = dict(bus.env, XDG_DATA_HOME=orca_home, XDG_CONFIG_HOME=orca_home, HOME=orca_home)
        orca = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "orca_launch.py"), "--debug-file", log, "-u", orca_home], env=oenv,
                                stdout=open(os.path.join(options.out, "orca.out"), "w"), stderr=subprocess.STDOUT)
        wait_for("orca ready", lambda: os.path.exists(log) and any("SPEECH OUTPUT" in l for l in open(log, errors="replace")), 60)
        time.sleep(3)
        activate(window)
        time.sleep(1)
        js = lambda s: driver.run(s)  # noqa
        if options.part == "dialogs":
            dialogs(log, driver, window, project)
            return 0
        if options.part == "tree":
            return tree_openings(log, driver, window, project)
        if options.part == "monitor":
            monitoring(log, driver, window, project, link)
            return 0
        grid = lambda: js("return document.activeElement?.classList.contains('ladder-grid') === true;")  # noqa
        status = lambda: js("return document.querySelector('.ladder-editor__status')?.textContent ?? '';")  # noqa

        def open_file():
            chooser = chooser_by_keys(driver, window, "ctrl+o", options.out, "open-chooser")
            activate(chooser)
            # With the reader on, the location field comes late and the keys
            # typed before it were lost ("//orca-job/…": no such folder).
            type_in_chooser(studio_app(pyatspi, pid), pyatspi, project)
            opened = lambda: driver.s("GET", "/title").startswith(os.path.basename(project))  # noqa
            chooser_answer(chooser, opened)
            wait_for("opened", opened, 30)
        n0 = len(speech(log))
        open_file()
        said = quiet_speech(log, n0, 2.0)
        # the echo of the typed path is left out
        first = next((i for i, s in enumerate(said) if "VELKA" in s), 0)
        STEPS.append(("File > Open, path typed, Return", said[first:]))
        print("STEP open:", said[first:], flush=True)
        js("document.querySelector('.tree__row[data-kind=\"ladder\"][data-index=\"0\"]').focus();")
        time.sleep(1.5)
        step(log, "Enter on the tree's ladder row", lambda: (press(window, "Return"), wait_for("grid", grid, 20)))
        for key in ("Right", "Right", "Down"):
            step(log, key, lambda: press(window, key))
        # to an empty row, column 0
        press(window, "Home")
        for _ in range(12):
            if "Empty" in status() and re.search(r"\b(R|행 ?)?5\b", status() or ""):
                break
            press(window, "Down")
            time.sleep(0.3)
        while not re.search(r"C0 ", status()):
            press(window, "Left")
            time.sleep(0.2)
        print("at", status())
        editor = lambda: js("return !!document.activeElement?.matches('.ladder-cell-editor, .cell-edit input');")  # noqa
        step(log, "F2 (NO contact)", lambda: (press(window, "F2"), wait_for("cell editor", editor, 30)))
        step(log, "start_pb typed, Enter", lambda: (xdotool("type", "--delay", "60", "start_pb"), press(window, "Return"),
                                                   wait_for("grid", grid, 30)))
        step(log, "Right", lambda: press(window, "Right"))
        step(log, "F9 (coil)", lambda: (press(window, "F9"), wait_for("cell editor", editor, 30)))
        step(log, "run_lamp typed, Enter", lambda: (xdotool("type", "--delay", "60", "run_lamp"), press(window, "Return"),
                                                   wait_for("grid", grid, 30)))
        step(log, "Ctrl+R (build)", lambda: press(window, "ctrl+r"), settle=3.0, most=90)
        problems = lambda: js("return !!document.activeElement?.closest('.problems');")  # noqa
        def tab_to_problems():
            for _ in range(40):
                if problems():
                    return
                press(window, "Tab")
                time.sleep(0.25)
        n0 = len(speech(log))
        tab_to_problems()
        said = quiet_speech(log, n0)
        STEPS.append(("Tab to the problems list", said[-4:]))
        print("STEP tab to problems:", said, flush=True)
        step(log, "Enter on the problem", lambda: (press(window, "Return"), wait_for("grid", grid, 30)))
        symbols = lambda: js("return document.activeElement?.matches('.symbol-modal input[aria-label]') === true;")  # noqa
        step(log, "Ctrl+Enter (symbol table)", lambda: (press(window, "ctrl+Return"), wait_for("symbols", symbols, 10)))

        def entry_typed(field, text):
            """`text` typed into the entry row's field that has the focus, once the
            page has it all, and Orca's echo of it let pass (not a row)."""
            n0 = len(speech(log))
            xdotool("type", "--delay", "60", text)
            wait_for(f"{text} typed", lambda: js(f"const el = document.activeElement; return el?.matches("
                                                  f"'.symbol-modal input[aria-label=\"{field}\"]') === true"
                                                  f" && el.value === '{text}';"), 20)
            quiet_speech(log, n0, 1.0, 8)

        def tab_to(field):
            n0 = len(speech(log))
            press(window, "Tab")
            wait_for(field, lambda: js("return document.activeElement?.getAttribute('aria-label');") == field, 10)
            quiet_speech(log, n0, 1.0, 8)
        labels = js("const i = [...document.querySelectorAll('.symbol-modal__entry input')];"
                    " return i.map((x) => x.getAttribute('aria-label'));")
        entry_typed(labels[0], "P34")
        tab_to(labels[1])
        entry_typed(labels[1], "run_lamp")
        tab_to(labels[2])
        added = lambda: js("return document.activeElement === document.querySelector('.symbol-modal__entry input')"  # noqa
                           " && !!document.querySelector('.symbol-modal tr[data-address=\"P34\"]');")
        step(log, "P34 Tab run_lamp Tab typed, Enter (add)", lambda: (press(window, "Return"), wait_for("added", added, 10)))

        # Import of the list with one more symbol, by Enter on Import and the
        # path typed in the file chooser; the focus comes back to Import.
        listing = os.path.join(work, "symbols.csv")
        with open(listing, "w") as f:
            f.write("address,symbol,comment\r\nP0,start_pb,\r\nP1,stop_pb,\r\nP2,overload,\r\nP32,motor_run,\r\n"
                    "P34,run_lamp,\r\nP40,lamp3,\r\n")
        importing = ".symbol-modal [data-action=\"import\"]"
        n0 = len(speech(log))
        js(f"document.querySelector('{importing}').focus();")
        quiet_speech(log, n0, 1.0, 8)
        chooser = chooser_by_keys(driver, window, "Return", options.out, "import-chooser")
        activate(chooser)
        n0 = len(speech(log))
        type_in_chooser(studio_app(pyatspi, pid), pyatspi, listing)
        quiet_speech(log, n0, 1.0, 8)
        back = lambda: js(f"const b = document.querySelector('{importing}');"  # noqa
                          " return !!b && !b.disabled && document.activeElement === b"
                          " && !!document.querySelector('.symbol-modal tr[data-address=\"P40\"]');")
        answered = lambda: js(f"return document.querySelector('{importing}')?.disabled === false;")  # noqa
        step(log, "Import, path typed in the chooser, Enter", lambda: (chooser_answer(chooser, answered),
                                                                       wait_for("imported", back, 30)), settle=3.0)

        # Enter on the Delete button of the symbol the import brought.
        delete = ".symbol-modal tr[data-address=\"P40\"] .symbol-modal__delete"
        n0 = len(speech(log))
        js(f"document.querySelector('{delete}').focus();")
        quiet_speech(log, n0, 1.0, 8)
        gone = lambda: js("const el = document.activeElement;"  # noqa
                          " return !document.querySelector('.symbol-modal tr[data-address=\"P40\"]')"
                          " && !!el?.closest('.symbol-modal__table');")
        step(log, "Enter on Delete symbol P40", lambda: (press(window, "Return"), wait_for("deleted", gone, 10)), settle=2.5)
        step(log, "Escape (close the table)", lambda: (
            press(window, "Escape"), wait_for("closed", lambda: not js("return !!document.querySelector('.symbol-modal');"), 10)))
        step(log, "Ctrl+R (build again)", lambda: press(window, "ctrl+r"), settle=3.0, most=120)
        js("document.querySelector('.tree__row[data-kind=\"code\"][data-index=\"0\"]').focus();")
        time.sleep(1.5)
        text = lambda: js("return document.activeElement?.matches('.code-editor textarea') === true;")  # noqa
        step(log, "Enter on the tree's code row", lambda: (press(window, "Return"), wait_for("code", text, 20)))
        step(log, "Ctrl+End, Return", lambda: press(window, "ctrl+End", "Return"))
        step(log, "int x = y; typed", lambda: xdotool("type", "--delay", "150", "int x = y;"), settle=2.0)
        wait_for("the diagnostic", lambda: js("return document.querySelectorAll('.editorarea .squiggly-error').length > 0;"), 60)
        step(log, "Up", lambda: press(window, "Up"))
        step(log, "Down (onto the line)", lambda: press(window, "Down"))
        step(log, "F8", lambda: press(window, "F8"))
        step(log, "Escape", lambda: press(window, "Escape"))
        step(log, "Ctrl+S", lambda: press(window, "ctrl+s"))
        got = driver.run_async(STORE.replace("BODY", "(s) => s.vk2.project.code[0].content"))
        print("TAB ENDS:", repr(got[-60:]) if isinstance(got, str) else got)
    finally:
        if orca is not None:
            orca.terminate()
            try:
                orca.wait(5)
            except subprocess.TimeoutExpired:
                orca.kill()
        if studio is not None:
            studio.stop()
        if board is not None:
            board.stop()
        wm.terminate()
        wm.wait(10)
        if bus is not None:
            bus.stop()
        print("\n| step | Orca says |\n|---|---|")
        for name, said in STEPS:
            print(f"| {name} | " + " / ".join(s.strip("'") for s in said) + " |")
    return 0


if __name__ == "__main__":
    run(main, subprocess.CalledProcessError)

#!/usr/bin/env python3
"""Drives the GTK host's test program through WebKitWebDriver.

The driver starts the test host with --automation; the host hands the
driver's session its main window. The test waits for the main page's own
checks (window.__results), makes a few calls of its own through the page,
presses the window's edges through the X server, takes a screenshot, closes
the main window and then reads what the host printed (its lines carry
milliseconds since its start).

Run under a display: xvfb-run -a python3 webdriver_e2e.py --driver ... --host ... --out ...
"""

import json
import os
import re
import signal
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from webdriver_client import (Driver, Failure, expect, outcome, require_display_and_driver,  # noqa: E402
                              require_tools, rig_env, rig_options, run, sanitizer_report, wait_for)
ACL = "Command {} not allowed by ACL"


def host_lines(path):
    """The host's printed lines as (milliseconds, text)."""
    lines = []
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r"\[\s*([0-9.]+)\] (.*)$", line.rstrip("\n"))
                if m:
                    lines.append((float(m.group(1)), m.group(2)))
    return lines


def first(lines, prefix):
    for t, text in lines:
        if text.startswith(prefix):
            return t, text
    return None


def web_processes(host_pid):
    """The web processes the host started (those under it in the process tree)."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        names[int(entry)] = stat[stat.index("(") + 1:stat.rindex(")")]
        parents[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])

    def under_host(pid):
        while pid > 1:
            pid = parents.get(pid, 0)
            if pid == host_pid:
                return True
        return False
    return [pid for pid, name in names.items() if name.startswith("WebKitWebProces") and under_host(pid)]


def page_checks(results, csp):
    def result(name):
        return results.get(name, {})

    expect(result("transport") == {"ok": True, "value": "webview"}, "the bridge runs over the script-message handler",
           result("transport"))
    expect(result("ping") == {"ok": True, "value": "pong"}, "ping answers pong", result("ping"))
    slow = result("slow")
    expect(slow.get("ok") and slow["value"]["value"]["waited_ms"] >= 100 and slow["value"]["elapsed"] >= 100,
           "the command answered from another thread after 100 ms resolves", slow)
    expect(result("emit") == {"ok": True, "value": {"n": 42, "from": "main"}},
           "an event emitted from another thread reaches the page's listener", result("emit"))
    expect(result("echo_raw") == {"ok": True, "value": {"bytes": [0, 1, 2, 250, 255]}},
           "a byte payload arrives as bytes", result("echo_raw"))
    expect(result("echo_args") == {"ok": True, "value": {"args": {"a": [1, "two", None], "text": "grüße ✓"}}},
           "JSON arguments arrive intact", result("echo_args"))
    expect(result("fail") == {"ok": False, "value": {"code": 7, "message": "failed on purpose"}},
           "a rejection carries its JSON value", result("fail"))
    expect(result("unknown") == {"ok": False, "value": "Command no_such_command not found"},
           "an unknown command is not found", result("unknown"))
    expect(result("fs_refused") == {"ok": False, "value": ACL.format("plugin:fs|read_file")},
           "plugin:fs|read_file is refused to main when not granted", result("fs_refused"))
    expect(result("clipboard") == {"ok": True, "value": "velka ✓ 123"}, "clipboard text round trip",
           result("clipboard"))
    expect(result("clipboard_bad") == {"ok": False, "value": "plugin:clipboard|write_text: text must be a text"},
           "a plug-in refuses arguments of the wrong kind", result("clipboard_bad"))
    expect(result("is_maximized") == {"ok": True, "value": False}, "is_maximized answers a boolean",
           result("is_maximized"))
    expect(result("set_title") == {"ok": True, "value": None}, "set_title answers", result("set_title"))
    expect(result("window_unknown") == {"ok": False,
                                        "value": 'plugin:window|is_maximized: no window labelled "nope"'},
           "a window call naming no window is refused", result("window_unknown"))
    expect(result("message_bad") == {"ok": False, "value": "plugin:dialog|message: message is missing"},
           "a message dialog without a message is refused", result("message_bad"))

    for name, path, kind in (("asset", "/main.js", "text/javascript"), ("page", "/index.html", "text/html"),
                             ("bridge", "/__velka/bridge.js", "text/javascript")):
        r = result(name).get("value") or {}
        expect(result(name).get("ok") and r.get("status") == 200 and (r.get("type") or "").startswith(kind)
               and r.get("length", 0) > 0, f"{path} is served as {kind}", result(name))
        expect(r.get("csp") == csp, f"{path} carries the Content-Security-Policy header", r.get("csp"))
    missing = result("missing").get("value") or {}
    expect(missing.get("status") == 404 and "/no/such/file.js" in missing.get("text", ""),
           "an unknown path answers 404", result("missing"))
    expect(result("inline_script") == {"ok": True, "value": "blocked"},
           "the policy is enforced: an inline script does not run", result("inline_script"))

    splash = result("splash").get("value") or {}
    expect(splash.get("ping") == {"ok": True, "value": "pong"}, "the splash page may call ping", splash.get("ping"))
    for key, cmd in (("clipboard", "plugin:clipboard|read_text"), ("close", "plugin:window|close"),
                     ("exit", "plugin:process|exit"), ("emit", "emit")):
        expect(splash.get(key) == {"ok": False, "value": ACL.format(cmd)}, f"the splash window may not call {cmd}",
               splash.get(key))

    steps = {s["step"]: s["result"] for s in (result("window_ops").get("value") or [])}
    expected = {
        "visible splashscreen": True, "hide splashscreen": True, "visible splashscreen after hide": False,
        "show splashscreen": True, "visible splashscreen after show": True, "focus main": True,
        "close splashscreen": True, "has splashscreen after close": False, "show nope": False, "has main": True,
    }
    expect(steps == expected, "window calls from another thread", steps)


def frame_checks(driver, pid):
    """A window with a native frame gets no resize edges of its own (its
    frame has them): a press at its very corners and sides reaches the
    page. Pointer presses go through the X server (xdotool)."""
    visible = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "."], capture_output=True,
                             text=True, check=True).stdout.split()
    expect(len(visible) == 1, "the main window is the host's one window on the screen", visible)
    if len(visible) != 1:
        return
    driver.run("window.__presses = []; addEventListener('mousedown', (e) =>"
               " __presses.push([e.clientX, e.clientY]), true); return null;")
    width, height = driver.run("return [innerWidth, innerHeight];")
    points = [[0, 0], [width - 1, 0], [width - 1, height - 1], [0, height - 1], [width // 2, 1], [1, height // 2]]
    for x, y in points:
        subprocess.run(["xdotool", "mousemove", "--window", visible[0], str(x), str(y), "click", "1"], check=True)
    presses = wait_for("the presses in the page", lambda: (lambda p: p if len(p) >= len(points) else None)(
        driver.run("return __presses;")), 20)
    expect(presses == points, "presses at the framed window's edges reach its page", presses)


def without_driver_checks(host, env, out):
    """Runs the host by itself: with no display, and through a restart."""
    bare = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND")}
    run = subprocess.run([host], env=bare, capture_output=True, text=True, timeout=60)
    expect(run.returncode == 2 and "no display" in run.stderr, "without a display the host reports it cannot open one",
           (run.returncode, run.stderr[-500:]))

    # The first run asks for a restart, the program starts again in the same
    # process with the same arguments, and that run exits with code 5.
    restart_env = {k: v for k, v in env.items() if k != "VELKA_TEST_GENERATION"}
    run = subprocess.run([host, "--page", "restart.html"], env=restart_env, capture_output=True, text=True,
                         timeout=120)
    with open(os.path.join(out, "restart-stdout.log"), "w") as f:
        f.write(run.stdout)
    with open(os.path.join(out, "restart-stderr.log"), "w") as f:
        f.write(run.stderr)
    starts = re.findall(r"started pid=(\d+) generation=(\d+)", run.stdout)
    expect(len(starts) == 2 and starts[0][0] == starts[1][0] and [g for _, g in starts] == ["0", "1"],
           "plugin:process|restart starts the program again in the same process", starts)
    ends = re.findall(r"\] (run-event \S+|run returned -?\d+)", run.stdout)
    expect(ends == ["run-event exit-requested", "run-event exit"] * 2 + ["run returned 5"],
           "each run ends with exit-requested and exit; plugin:process|exit sets the exit code", ends)
    expect(run.returncode == 5, "the program's exit code is the one the page asked for", run.returncode)
    expect(not sanitizer_report(run.stderr), "no sanitizer report on restart",
           run.stderr[-3000:])

    # The page's web process ending under it (killed here, as a crash ends
    # it) is said in the host's log and the page is loaded anew: its calls
    # come again. Ended again soon after, the page is left as it is.
    out_path, err_path = os.path.join(out, "ended-stdout.log"), os.path.join(out, "ended-stderr.log")
    with open(out_path, "w") as o, open(err_path, "w") as e:
        host_run = subprocess.Popen([host], env=env, stdout=o, stderr=e)
    try:
        def pings():
            return sum(1 for _, text in host_lines(out_path) if text.startswith("command ping from main"))

        def logged(text):
            return text in open(err_path, encoding="utf-8", errors="replace").read()
        wait_for("the page's first calls", lambda: pings() > 0, 60)
        before = pings()
        web = web_processes(host_run.pid)
        expect(len(web) == 1, "the host has one web process", web)
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        wait_for("the host's line on the ended web process",
                 lambda: logged('the web process of window "main" crashed; its page is loaded anew'), 30)
        wait_for("the page's calls after its new load", lambda: pings() > before, 60)
        for pid in web_processes(host_run.pid):
            os.kill(pid, signal.SIGKILL)
        wait_for("the host's line on the web process ended again", lambda: logged(
            'the web process of window "main" crashed again soon after its page was loaded anew; '
            'the page is not loaded again'), 30)
        expect(host_run.poll() is None, "the host runs on with its page's web process ended")
    finally:
        host_run.kill()
        host_run.wait()
    expect(not sanitizer_report(open(err_path, encoding="utf-8", errors="replace").read()),
           "no sanitizer report after the web process ended")


def main():
    # Under ThreadSanitizer this test runs, as the studio's window tests do,
    # with the libraries' calls unchecked unless VELKA_TSAN_CHECK_LIBRARIES=1
    # (webdriver_client.libraries_checked): checked, GLib's hand-offs between
    # its threads are reported, and no suppression can hide them without
    # hiding a race of ours (tools/tsan-suppressions.txt says why).
    options = rig_options(("--host", {"required": True}))
    require_display_and_driver(options.driver)
    require_tools("xdotool")

    stdout_path = os.path.join(options.out, "host-stdout.log")
    stderr_path = os.path.join(options.out, "host-stderr.log")
    env = rig_env(options)
    driver = Driver.start(options.driver, env, stdout_path, stderr_path)
    try:
        capabilities = driver.new_session(options.host, ["--automation"])
        print(f"session {driver.session}: {capabilities.get('browserName')} {capabilities.get('browserVersion')}")
        expect(capabilities.get("browserName") == "VELKA GTK host test",
               "the session names the host's application", capabilities.get("browserName"))
        driver.s("POST", "/timeouts", {"script": 30000})

        url = driver.s("GET", "/url")
        expect(url == "velka://app/index.html", "the driver drives the main window's page", url)
        results = wait_for("the main page's checks",
                           lambda: driver.run("return window.__results && window.__results.done ? "
                                              "window.__results : null;"), 60)
        with open(os.path.join(options.out, "results.json"), "w", encoding="utf-8") as f:
            json.dump(results, f, indent=2, ensure_ascii=False)
        policy = first(host_lines(stdout_path), "policy ")
        if policy is None:
            raise Failure("the host did not print its content-security policy")
        page_checks(results, policy[1][len("policy "):])

        # Garbled messages are dropped; the bridge keeps working.
        driver.run("const h = window.webkit.messageHandlers.velka;"
                   "h.postMessage('not json'); h.postMessage(JSON.stringify({cmd: 'ping'}));"
                   "h.postMessage(42); h.postMessage(JSON.stringify([1, 2]));"
                   "h.postMessage(JSON.stringify({id: {}, cmd: 'ping'}));"
                   "h.postMessage(JSON.stringify({id: 987654, cmd: 'echo', raw: 'not base64!'}));")
        answer = driver.invoke("ping")
        expect(answer == {"ok": True, "value": "pong"}, "after garbled messages ping still answers", answer)

        # The web process's extension beside the host leaves a message of a
        # name it does not know unhandled and answers the memory release; the
        # page works on.
        answer = driver.invoke("web_messages")
        expect(answer == {"ok": True, "value": {"unknown": "unhandled",
                                                "release": {"name": "velka:release-memory", "released": True}}},
               "the web process's extension ignores an unknown message and answers the release", answer)
        answer = driver.invoke("ping")
        expect(answer == {"ok": True, "value": "pong"}, "after the messages to the web process ping still answers",
               answer)

        # Many calls in flight: each answer goes to its own call.
        answers = driver.run_async(
            "const done = arguments[arguments.length - 1];"
            "Promise.all(Array.from({length: 40}, (_, i) => window.__velka.invoke(i % 5 ? 'echo' : 'slow', {i})))"
            ".then(done, e => done({failed: e}));")
        expect(isinstance(answers, list) and all(
            (a == {"args": {"i": i}}) if i % 5 else (a.get("waited_ms", 0) >= 100)
            for i, a in enumerate(answers)), "40 overlapping calls each get their own answer", answers)

        started = first(host_lines(stdout_path), "started pid=")
        frame_checks(driver, int(started[1].split("=")[1].split()[0]))

        handles = driver.s("GET", "/window/handles")
        print(f"window handles: {handles}")

        shot = os.path.join(options.out, "main.png")
        png = driver.screenshot(shot)
        expect(png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 2000, f"screenshot of the page ({shot})",
               len(png))

        # Closing the main window ends the application.
        try:
            driver.s("DELETE", "/window")
        except Failure as e:
            print(f"closing the window: {e}")
        wait_for("the host to end", lambda: first(host_lines(stdout_path), "run returned"), 30)
    finally:
        driver.stop()

    without_driver_checks(options.host, env, options.out)

    lines = host_lines(stdout_path)
    with open(stderr_path, encoding="utf-8", errors="replace") as f:
        errors = f.read()
    setups = [l for l in lines if l[1].startswith("setup ")]
    commands = [l for l in lines if l[1].startswith("command ")]
    expect(len(setups) == 1 and setups[0][1] == "setup main=1 splashscreen=1",
           "the set-up hook ran once, with the windows created", setups)
    expect(commands and setups and setups[0][0] < commands[0][0], "the set-up hook ran before the first call")
    start, answer_ = first(lines, "slow start"), first(lines, "slow answer")
    expect(start and answer_ and answer_[0] - start[0] >= 100, "the slow command answered 100 ms after it began",
           (start, answer_))
    expect(first(lines, "report splashscreen") is not None, "the splash page reported")
    expect(errors.count("dropped a message from window \"main\"") >= 4,
           "garbled messages are dropped with a line on stderr", errors[-2000:])
    ends = [text for _, text in lines if text.startswith("run-event") or text.startswith("run returned")]
    expect(ends == ["run-event exit-requested", "run-event exit", "run returned 0"],
           "closing main: exit-requested, exit, then run() returns 0", ends)
    expect(not sanitizer_report(errors), "no sanitizer report", errors[-4000:])
    return outcome(options.out)


if __name__ == "__main__":
    run(main)

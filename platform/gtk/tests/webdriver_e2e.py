#!/usr/bin/env python3
"""Drives the GTK host's test program through WebKitWebDriver.

The driver starts the test host with --automation; the host hands the
driver's session its main window. The test waits for the main page's own
checks (window.__results), makes a few calls of its own through the page,
takes a screenshot, closes the main window and then reads what the host
printed (its lines carry milliseconds since its start).

Run under a display: xvfb-run -a python3 webdriver_e2e.py --driver ... --host ... --out ...
"""

import argparse
import base64
import json
import os
import re
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

ACL = "Command {} not allowed by ACL"


class Failure(Exception):
    pass


failures = []


def expect(condition, what, detail=None):
    if condition:
        print(f"ok    {what}")
    else:
        print(f"FAIL  {what}" + (f": {detail!r}" if detail is not None else ""))
        failures.append(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            text = e.read().decode(errors="replace")
            raise Failure(f"{method} {path}: HTTP {e.code}: {text}") from None

    def s(self, method, path, body=None, timeout=60):
        return self.call(method, f"/session/{self.session}{path}", body, timeout)

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None):
        """Calls a command through the page's bridge: {ok, value}."""
        return self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.__velka.invoke(arguments[0], arguments[1] === null ? undefined : arguments[1])"
            ".then(v => done({ok: true, value: v}), e => done({ok: false, value: e}));",
            cmd, args)


def wait_for(what, fn, seconds):
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        try:
            value = fn()
            if value:
                return value
        except (Failure, OSError) as e:
            last = e
        time.sleep(0.1)
    raise Failure(f"timed out waiting for {what}" + (f" (last error: {last})" if last else ""))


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
    expect("Sanitizer" not in run.stderr and "runtime error" not in run.stderr, "no sanitizer report on restart",
           run.stderr[-3000:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--lsan-suppressions")
    parser.add_argument("--ubsan-suppressions")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    if not os.environ.get("DISPLAY"):
        raise Failure("no DISPLAY: run under xvfb-run -a")
    if not os.access(options.driver, os.X_OK) and not any(
            os.access(os.path.join(p, options.driver), os.X_OK) for p in os.environ.get("PATH", "").split(":")):
        raise Failure(f"{options.driver} not found: scripts/setup installs webkit2gtk-driver")

    stdout_path = os.path.join(options.out, "host-stdout.log")
    stderr_path = os.path.join(options.out, "host-stderr.log")
    env = dict(os.environ)
    # In a sanitizer build the host reports what GTK, GLib and WebKit keep
    # until exit, and WebKit's objects without RTTI; the driver passes its
    # environment on to the host.
    if options.lsan_suppressions:
        env["LSAN_OPTIONS"] = f"suppressions={options.lsan_suppressions}:print_suppressions=0"
    if options.ubsan_suppressions:
        env["UBSAN_OPTIONS"] = ":".join(
            o for o in (env.get("UBSAN_OPTIONS", "print_stacktrace=1"), f"suppressions={options.ubsan_suppressions}")
            if o)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
    port = free_port()
    with open(stdout_path, "w") as out, open(stderr_path, "w") as err:
        driver_process = subprocess.Popen([options.driver, f"--port={port}"], stdout=out, stderr=err, env=env)
    driver = Driver(port)
    try:
        wait_for("the driver", lambda: (driver.call("GET", "/status", timeout=2) or {}).get("ready"), 20)
        # The driver adds --automation only to its own default browser; a
        # binary of ours gets it through "args", as the studio would.
        created = driver.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": options.host, "args": ["--automation"]}}}}, timeout=60)
        driver.session = created["sessionId"]
        print(f"session {driver.session}: {created['capabilities'].get('browserName')} "
              f"{created['capabilities'].get('browserVersion')}")
        expect(created["capabilities"].get("browserName") == "VELKA GTK host test",
               "the session names the host's application", created["capabilities"].get("browserName"))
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

        # Many calls in flight: each answer goes to its own call.
        answers = driver.run_async(
            "const done = arguments[arguments.length - 1];"
            "Promise.all(Array.from({length: 40}, (_, i) => window.__velka.invoke(i % 5 ? 'echo' : 'slow', {i})))"
            ".then(done, e => done({failed: e}));")
        expect(isinstance(answers, list) and all(
            (a == {"args": {"i": i}}) if i % 5 else (a.get("waited_ms", 0) >= 100)
            for i, a in enumerate(answers)), "40 overlapping calls each get their own answer", answers)

        handles = driver.s("GET", "/window/handles")
        print(f"window handles: {handles}")

        png = base64.b64decode(driver.s("GET", "/screenshot"))
        shot = os.path.join(options.out, "main.png")
        with open(shot, "wb") as f:
            f.write(png)
        expect(png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 2000, f"screenshot of the page ({shot})",
               len(png))

        # Closing the main window ends the application.
        try:
            driver.s("DELETE", "/window")
        except Failure as e:
            print(f"closing the window: {e}")
        wait_for("the host to end", lambda: first(host_lines(stdout_path), "run returned"), 30)
        try:
            driver.s("DELETE", "")
        except (Failure, OSError):
            pass
    finally:
        driver_process.terminate()
        try:
            driver_process.wait(10)
        except subprocess.TimeoutExpired:
            driver_process.kill()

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
    expect("runtime error" not in errors and "AddressSanitizer" not in errors and "LeakSanitizer" not in errors,
           "no sanitizer report", errors[-4000:])
    if failures:
        print(f"\n{len(failures)} check(s) failed; logs in {options.out}")
        return 1
    print(f"\nall checks passed; screenshot and logs in {options.out}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Failure, OSError) as e:
        print(f"FAIL  {e}")
        sys.exit(1)

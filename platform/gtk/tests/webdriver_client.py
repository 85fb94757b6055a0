"""A small WebKitWebDriver client for the e2e tests of GTK programs.

The driver runs as a child of the test on a free loopback port and starts
the program under test itself, with the driver's own environment; the
session's window is the one the program hands to automation.
"""

import argparse
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import traceback
import urllib.error
import urllib.request


class Failure(Exception):
    pass


failures = []


def expect(condition, what, detail=None):
    if condition:
        print(f"ok    {what}")
    else:
        print(f"FAIL  {what}" + (f": {detail!r}" if detail is not None else ""))
        failures.append(what)


def outcome(out):
    """The exit code of a test program once its checks have run: 1 when any
    failed. Says where its logs are."""
    if failures:
        print(f"\n{len(failures)} check(s) failed; logs in {out}")
        return 1
    print(f"\nall checks passed; screenshots and logs in {out}")
    return 0


def run(main, *errors):
    """Runs a test program's main and exits with its code; a Failure, an
    OSError or one of `errors` ends the program with 1."""
    try:
        sys.exit(main())
    except (Failure, OSError, *errors) as e:
        if not isinstance(e, Failure):
            # Which call it was: "timed out" alone says little.
            here = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
            for frame in traceback.extract_tb(e.__traceback__):
                if frame.filename.startswith(here):
                    print(f"  at {os.path.relpath(frame.filename, here)}:{frame.lineno} {frame.line}")
        print(f"FAIL  {e}")
        sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# A sanitizer build runs slower; its tests give every wait more time.
TIME_SCALE = float(os.environ.get("VELKA_TEST_TIME_SCALE") or 1)


def wait_for(what, fn, seconds):
    deadline = time.monotonic() + seconds * TIME_SCALE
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


def rig_options(*arguments):
    """The options of a window test: the driver, the output folder (made
    here) and the sanitizer suppression files, with the test's own
    (flag, keywords) pairs after them."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--lsan-suppressions")
    parser.add_argument("--ubsan-suppressions")
    for flag, keywords in arguments:
        parser.add_argument(flag, **keywords)
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    return options


def require_tools(*tools, package="it"):
    for tool in tools:
        if shutil.which(tool) is None:
            raise Failure(f"{tool} not found: scripts/setup installs {package}")


def rig_env(options):
    """This process's environment with the sanitizer options of the rig's suppression files."""
    return sanitizer_env(os.environ, options.lsan_suppressions, options.ubsan_suppressions)


def require_display_and_driver(driver):
    if not os.environ.get("DISPLAY"):
        raise Failure("no DISPLAY: run under xvfb-run -a")
    if not os.access(driver, os.X_OK) and not any(
            os.access(os.path.join(p, driver), os.X_OK) for p in os.environ.get("PATH", "").split(":")):
        raise Failure(f"{driver} not found: scripts/setup installs webkit2gtk-driver")


def sanitizer_env(env, lsan_suppressions=None, ubsan_suppressions=None):
    """In a sanitizer build a GTK program reports what GTK, GLib and WebKit
    keep until exit, and WebKit's objects without RTTI; the suppression
    files leave our own objects checked."""
    env = dict(env)
    if lsan_suppressions:
        env["LSAN_OPTIONS"] = f"suppressions={lsan_suppressions}:print_suppressions=0"
    if ubsan_suppressions:
        env["UBSAN_OPTIONS"] = ":".join(
            o for o in (env.get("UBSAN_OPTIONS", "print_stacktrace=1"), f"suppressions={ubsan_suppressions}") if o)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
    # Under ThreadSanitizer the calls that the libraries built without it
    # make into it (memcpy, strlen ...) are checked when
    # VELKA_TSAN_CHECK_LIBRARIES is 1 (a library reading our memory while
    # our thread writes it is a race of ours; tools/tsan-suppressions.txt
    # leaves out what the libraries do among their own threads) and not
    # otherwise (ignore_noninstrumented_modules, which with this compiler's
    # sanitizer leaves our own close, free, memcpy ... unchecked as well:
    # only races between accesses of our code itself are seen then; see
    # tools/tsan-check). Checked, every word of a WebKit message that
    # one of its threads copies from another races (its locks and its
    # allocator are invisible), and for each race the sanitizer searches a
    # list of every racing address so far (which stops the studio's window
    # within seconds) and restores the stack of the earlier access before it
    # can match a suppression (which kept the studio's main page from coming
    # up within its splash's 8 s). suppress_equal_addresses=0 keeps no such
    # list (a race of ours may then be reported once per pair of stacks, not
    # once), and history_size=1 keeps only each thread's last 64K accesses,
    # so that most of those earlier accesses are known at once to be out of
    # reach (a report then lacks the earlier stack when that access was
    # older).
    # Reports go to standard error, where the tests look for them, not to
    # the preset's log files.
    if "TSAN_OPTIONS" in env:
        # JavaScriptCore's collector thread stops the studio's main thread
        # with a signal to read its stack; under ThreadSanitizer that signal
        # can wait until the main thread leaves its wait for the collector,
        # and both wait for good (seen on a loaded machine, once in three
        # runs). Without concurrent collection the main thread collects.
        env.setdefault("JSC_useConcurrentGC", "0")
        checked = libraries_checked(env)
        env["TSAN_OPTIONS"] = ":".join(
            o for o in (env["TSAN_OPTIONS"],
                        "suppress_equal_addresses=0:history_size=1" if checked else "ignore_noninstrumented_modules=1",
                        "log_path=stderr") if o)
    return env


def libraries_checked(env=os.environ):
    """Whether the window programs run under ThreadSanitizer with the
    libraries' calls checked: VELKA_TSAN_CHECK_LIBRARIES=1, by hand (with
    it, GLib's hand-offs between its threads are reported, which no
    suppression can hide without hiding a race of ours:
    tools/tsan-suppressions.txt says why)."""
    return env.get("VELKA_TSAN_CHECK_LIBRARIES") == "1"


# ThreadSanitizer's counts of the suppressions that matched, printed at exit.
SUPPRESSION_COUNTS = re.compile(r"^ThreadSanitizer: Matched \d+ suppressions \(pid=\d+\):\n(?:\d+ \S+\n?)*", re.M)


def sanitizer_report(text):
    """Whether text holds a sanitizer's report. With the libraries' calls
    checked, the counts of the suppressions that matched are what the
    libraries did among their own threads, not a report; otherwise a
    matched suppression is a race of ours hidden, and counts (but for
    the `signal:` line of JavaScriptCore's signal handler)."""
    checked = libraries_checked()

    def hidden(counts):
        # JavaScriptCore's signal handler (a `signal:` line) is no race of ours either way.
        lines = counts.group(0).splitlines()[1:]
        return "" if checked or all(line.split(" ", 1)[-1].startswith("signal:") for line in lines if line) \
            else counts.group(0)
    text = SUPPRESSION_COUNTS.sub(hidden, text)
    return "Sanitizer" in text or "runtime error" in text


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None
        self.process = None

    @classmethod
    def start(cls, driver, env, stdout_path, stderr_path):
        """Starts WebKitWebDriver with env (which the program it starts gets)
        and waits until it is ready."""
        port = free_port()
        self = cls(port)
        with open(stdout_path, "w") as out, open(stderr_path, "w") as err:
            self.process = subprocess.Popen([driver, f"--port={port}"], stdout=out, stderr=err, env=env)
        try:
            wait_for("the driver", lambda: (self.call("GET", "/status", timeout=2) or {}).get("ready"), 20)
        except Failure:
            self.stop()
            raise
        return self

    def stop(self):
        if self.session is not None:
            try:
                self.s("DELETE", "", timeout=10)
            except (Failure, OSError):
                pass
            self.session = None
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None

    def new_session(self, binary, args, timeout=60):
        """The driver adds --automation only to its own default browser; a
        binary of ours gets its arguments through "args"."""
        created = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}, timeout=timeout)
        self.session = created["sessionId"]
        return created["capabilities"]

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

    def screenshot(self, path):
        """The session window's page as a PNG file; returns its bytes."""
        png = base64.b64decode(self.s("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)
        return png

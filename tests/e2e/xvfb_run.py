#!/usr/bin/env python3
"""Runs a command under an X server of its own, as `xvfb-run -a` does, for
the display tests.

`xvfb-run -a` picks the first display number without a lock file and then
starts the server on it: two rigs started at the same moment (ctest -j) can
pick the same number, and the one whose server fails to start runs its
command on the other's display anyway (two window managers, one keyboard
focus). Here the server takes a free number itself (`-displayfd`) and says
which, and the command only runs once it has. The server accepts only the
clients that hold its cookie, in an authority file of the run's own.

    xvfb_run.py [-a] [-s "SERVER ARGS"] [--] COMMAND [ARG ...]

`-a` is taken and ignored (the number is always chosen this way). The exit
status is the command's; a server that does not start fails the run with
its own error output.
"""

import ctypes
import os
import secrets
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

START_LIMIT = 60.0  # seconds for the server to take a display


def parse(argv):
    server_args = []
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg in ("-a", "--auto-servernum"):
            i += 1
        elif arg in ("-s", "--server-args") and i + 1 < len(argv):
            server_args += shlex.split(argv[i + 1])
            i += 2
        elif arg.startswith("--server-args="):
            server_args += shlex.split(arg.split("=", 1)[1])
            i += 1
        elif arg == "--":
            i += 1
            break
        else:
            break
    return server_args, argv[i:]


def write_authority(path, cookie):
    """One cookie for any display of this machine, in the authority file's
    own format (the server reads its cookies from it, clients find it there
    whatever display number the server takes)."""
    def counted(data):
        return struct.pack(">H", len(data)) + data
    family_wild = 0xFFFF
    record = struct.pack(">H", family_wild) + counted(b"") + counted(b"") + counted(b"MIT-MAGIC-COOKIE-1") + counted(cookie)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as out:
        out.write(record)


def read_display(reader, server, limit):
    """The display number the server writes once it takes connections, or
    None when it ends (or the limit passes) first."""
    said = b""
    deadline = time.monotonic() + limit
    while b"\n" not in said:
        left = deadline - time.monotonic()
        if left <= 0 or server.poll() is not None and not select.select([reader], [], [], 0)[0]:
            return None
        ready, _, _ = select.select([reader], [], [], min(left, 0.5))
        if ready:
            chunk = os.read(reader, 64)
            if not chunk:
                return None
            said += chunk
    number = said.split(b"\n", 1)[0].strip()
    return number.decode() if number.isdigit() else None


def end_with_parent():
    """In the server's process before it starts: it ends when this launcher
    does, however the launcher ends (a test's time limit kills it)."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGTERM, 0, 0, 0)


def main():
    server_args, command = parse(sys.argv[1:])
    if not command:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        print("xvfb_run.py: Xvfb is not installed (scripts/setup installs it)", file=sys.stderr)
        return 1
    home = tempfile.mkdtemp(prefix="velka-xvfb-")
    authority = os.path.join(home, "Xauthority")
    write_authority(authority, secrets.token_bytes(16))
    errors = open(os.path.join(home, "server.log"), "w+b")
    reader, writer = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(writer), "-auth", authority, "-nolisten", "tcp", *server_args],
                              pass_fds=(writer,), stdin=subprocess.DEVNULL, stdout=errors, stderr=errors,
                              preexec_fn=end_with_parent)
    os.close(writer)
    child = None
    status = 1

    def forward(signum, _frame):
        if child is not None and child.poll() is None:
            child.send_signal(signum)
    previous = {s: signal.signal(s, forward) for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)}
    try:
        number = read_display(reader, server, START_LIMIT)
        if number is None:
            errors.seek(0)
            print(f"xvfb_run.py: the X server did not start:\n{errors.read().decode(errors='replace')}", file=sys.stderr)
            return 1
        env = dict(os.environ, DISPLAY=f":{number}", XAUTHORITY=authority)
        child = subprocess.Popen(command, env=env)
        while True:
            try:
                status = child.wait()
                break
            except InterruptedError:
                continue
        return status if status >= 0 else 128 - status
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)
        if child is not None and child.poll() is None:
            child.kill()
            child.wait()
        os.close(reader)
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        errors.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Run by hand: what the studio keeps, in its own memory and in the kernel,
after a refused large import and after event streams read too slowly,
over the loopback transport (no display needed).

The studio starts with --loopback in a home folder of its own. Then:

1. import: a CSV file of --import-mib MiB whose rows all name one address
   (so the import reads it whole and refuses it for the duplicate) is
   imported; the studio's resident memory is printed at the start, at the
   peak of the call, and 5 s and 30 s after the refusal.
2. streams: the serial monitor is opened on a pseudo-terminal, which the
   bench fills with lines (the board printing) while --streams event
   streams are read at 5 bytes a second, for --print-s seconds. The
   streams the studio ends are left open, unread, by their readers. The
   resident memory is printed at the start, at the end of the printing,
   and 10 s and 30 s after it, with the bytes that the kernel still holds
   unsent on the studio's side of those connections (Send-Q of `ss`) and
   the states of those sockets.

    python3 tests/e2e/bench_loopback_memory.py build/release/app/velka-studio

Use a release build: a sanitizer build's figures say nothing. Every
connection goes to 127.0.0.1; the run takes about two minutes.
"""
import argparse
import http.client
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1024 * 1024


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Studio:
    def __init__(self, binary, home):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
        self.process = subprocess.Popen([binary, "--loopback"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True, env=env)
        deadline = time.monotonic() + 30
        match = None
        while match is None and time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            match = re.search(r"127\.0\.0\.1:(\d+)/\?token=([0-9a-zA-Z_-]+)", line)
        if match is None:
            self.process.kill()
            sys.exit("the studio printed no address")
        self.port, self.token = int(match.group(1)), match.group(2)
        threading.Thread(target=lambda: [None for _ in self.process.stdout], daemon=True).start()

    def call(self, cmd, args, timeout=600):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        body = json.dumps({"cmd": cmd, "window": "main", "args": args})
        connection.request("POST", "/invoke", body, {"Content-Type": "application/json",
                                                     "X-Velka-Token": self.token})
        response = connection.getresponse()
        text = response.read()
        connection.close()
        return response.status, text

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def peak_during(pid, work):
    """Runs work() while sampling the resident memory; gives (result, peak)."""
    peak = [rss_mib(pid)]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_mib(pid))
            time.sleep(0.05)
    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        result = work()
    finally:
        done.set()
        sampler.join()
    return result, peak[0]


def bench_import(studio, folder, mib):
    path = os.path.join(folder, "one-address.csv")
    row = "M0,symbol_{:08d},a comment of some length for the row\r\n"
    with open(path, "w", newline="") as f:
        f.write("\ufeff주소,심볼,코멘트\r\n")
        written, i = 0, 0
        while written < mib * MIB:
            line = row.format(i)
            f.write(line)
            written += len(line)
            i += 1
    pid = studio.process.pid
    print(f"import: {os.path.getsize(path) / MIB:.0f} MiB, {i} rows naming one address")
    print(f"  start: {rss_mib(pid):.1f} MiB")
    (status, text), peak = peak_during(pid, lambda: studio.call("import_symbols", {"path": path}))
    answer = json.loads(text)
    print(f"  answer: {'ok' if answer.get('ok') else 'refused'}: {str(answer.get('value', answer.get('error')))[:60]}")
    print(f"  peak: {peak:.1f} MiB")
    for wait in (5, 30):
        time.sleep(wait - (5 if wait == 30 else 0))
        print(f"  {wait} s after: {rss_mib(pid):.1f} MiB")
    os.unlink(path)


def unsent(port, peers):
    """The bytes the kernel holds unsent on the studio's side of the
    connections to `peers` (local ports of the readers), and their states."""
    out = subprocess.run(["ss", "-tnH", "state", "all", f"( sport = :{port} )"], capture_output=True,
                         text=True).stdout
    total, states = 0, {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 5:
            continue
        peer = parts[4].rsplit(":", 1)[-1]
        if not peer.isdigit() or int(peer) not in peers:
            continue
        total += int(parts[2])
        states[parts[0]] = states.get(parts[0], 0) + 1
    return total, states


def bench_streams(studio, count, print_s, lines):
    pid = studio.process.pid
    master, slave = os.openpty()
    os.set_blocking(master, False)
    status, text = studio.call("serial_open", {"port": os.ttyname(slave), "baud": 115200})
    if status != 200 or not json.loads(text).get("ok"):
        sys.exit(f"serial_open failed: {text[:200]}")
    request = (f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{studio.port}\r\nX-Velka-Token: {studio.token}\r\n\r\n"
               .encode())
    readers = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", studio.port), timeout=10)
        s.setblocking(False)
        s.sendall(request)
        readers.append(s)
    peers = {s.getsockname()[1] for s in readers}
    print(f"streams: {count}, read at 5 bytes a second while the board prints {lines * 6} KB/s for {print_s} s")
    print(f"  start: {rss_mib(pid):.1f} MiB")
    line = b"t=%08d the board prints a line of about sixty bytes here\r\n"
    end = time.monotonic() + print_s
    n, next_read, next_report = 0, time.monotonic(), time.monotonic() + 10
    ended = set()
    peak = 0.0
    while time.monotonic() < end:
        peak = max(peak, rss_mib(pid))
        if time.monotonic() >= next_report:
            next_report += 10
            sent, states = unsent(studio.port, peers)
            print(f"  printing: {rss_mib(pid):.1f} MiB, unsent {sent / MIB:.1f} MiB {states}")
        try:
            os.write(master, b"".join(line % (n + k) for k in range(lines)))
            n += lines
        except BlockingIOError:
            pass
        if time.monotonic() >= next_read:
            next_read += 1
            for s in readers:
                if s in ended:
                    continue
                try:
                    if not s.recv(5):
                        ended.add(s)
                except BlockingIOError:
                    pass
                except OSError:
                    ended.add(s)  # reset
        # The monitor reads the terminal as the board's output arrives.
        while select.select([master], [], [], 0)[0]:
            try:
                if not os.read(master, 65536):
                    break
            except (BlockingIOError, OSError):
                break
        time.sleep(0.01)
    sent, states = unsent(studio.port, peers)
    print(f"  end of printing ({n} lines, peak {peak:.1f} MiB): {rss_mib(pid):.1f} MiB, "
          f"unsent {sent / MIB:.1f} MiB {states}")
    for wait in (10, 30):
        time.sleep(wait - (10 if wait == 30 else 0))
        sent, states = unsent(studio.port, peers)
        print(f"  {wait} s after: {rss_mib(pid):.1f} MiB, unsent {sent / MIB:.1f} MiB {states}")
    for s in readers:
        s.close()
    os.close(master)
    os.close(slave)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("studio")
    parser.add_argument("--import-mib", type=int, default=100)
    parser.add_argument("--streams", type=int, default=64)
    parser.add_argument("--print-s", type=int, default=90)
    # Lines of 60 bytes every 10 ms: 6 is about 36 KB/s, what a board
    # printing at 460800 baud sends.
    parser.add_argument("--lines", type=int, default=6)
    args = parser.parse_args()
    home = tempfile.mkdtemp(prefix="velka-bench-")
    studio = Studio(args.studio, home)
    try:
        time.sleep(2)
        if args.import_mib > 0:
            bench_import(studio, home, args.import_mib)
        bench_streams(studio, args.streams, args.print_s, args.lines)
    finally:
        studio.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()

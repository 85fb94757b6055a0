#!/usr/bin/env python3
"""New connections under a call flood with connections that come and go
(run by hand; needs wrk: apt-get install wrk).

Starts the loopback test host (optionally on the processors given with
--cpus, through taskset), floods it with calls from wrk (--flood kept-alive
connections of the token holder sending `ping` as fast as they are
answered) and runs --churn processes that open connections without the
token, send 1-20 requests (refused, each read as it is answered) and
close (--blast: all at once, closed unread). Meanwhile,
one after another, new event streams are opened (the time from connecting
to the greeting) and fresh calls made on new connections (the time from
connecting to the answer), and the host's listening queue is sampled.

  platform/loopback/bench/churn_bench.py build/release/platform/loopback/tests/loopback_test_host \\
      --cpus 0,1 --seconds 20
"""
import argparse
import multiprocessing
import os
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def churn(port, stop, blast):
    """Connections without the token, each with 1-20 requests, one after
    another as they are answered (the host closes after the fourth), or
    with --blast all sent at once and the connection closed unread."""
    request = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    rng = random.Random(os.getpid())
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                if blast:
                    s.sendall(request * rng.randint(1, 20))
                    continue
                for _ in range(rng.randint(1, 20)):
                    s.sendall(request)
                    got = b""
                    while b"\r\n\r\n" not in got or not got.endswith(b"token"):
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        got += chunk
                    if not got or b"Connection: close" in got:
                        break
        except OSError:
            time.sleep(0.001)


def listen_queue(port):
    """The connections waiting in the listening queue of 127.0.0.1:port."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, state, queues = fields[1], fields[3], fields[4]
            if state == "0A" and int(local.split(":")[1], 16) == port:
                return int(queues.split(":")[1], 16)
    return 0


def timed(port, request, done):
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(request)
        got = b""
        while not done(got):
            chunk = s.recv(65536)
            if not chunk:
                return None
            got += chunk
    return (time.monotonic() - start) * 1000


def summary(name, ms):
    ok = [m for m in ms if m is not None]
    if not ok:
        return f"{name}: none answered"
    ok.sort()
    return (f"{name}: n={len(ms)} failed={len(ms) - len(ok)} median={statistics.median(ok):.1f} ms "
            f"p90={ok[int(len(ok) * 0.9) - 1 if len(ok) > 1 else 0]:.1f} ms max={ok[-1]:.1f} ms "
            f"over_250ms={sum(1 for m in ok if m > 250)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("--cpus", help="processors for the host (taskset -c)")
    parser.add_argument("--flood", type=int, default=64)
    parser.add_argument("--churn", type=int, default=4)
    parser.add_argument("--blast", action="store_true", help="churn without reading the answers")
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    if shutil.which("wrk") is None:
        sys.exit("wrk not found: apt-get install wrk")

    command = [args.host]
    if args.cpus:
        command = ["taskset", "-c", args.cpus] + command
    host = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    line = host.stdout.readline()
    match = re.search(r"127\.0\.0\.1:(\d+)/\?token=([0-9a-zA-Z_-]+)", line)
    if not match:
        host.kill()
        sys.exit(f"the host printed no address: {line!r}")
    port, token = int(match.group(1)), match.group(2)
    call = ('{"cmd":"ping","window":"main"}')
    post = (f"POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Velka-Token: {token}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(call)}\r\nConnection: close\r\n\r\n{call}").encode()
    events = (f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Velka-Token: {token}\r\n\r\n").encode()

    script = tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False)
    script.write('wrk.method = "POST"\n'
                 f"wrk.body = '{call}'\n"
                 'wrk.headers["Content-Type"] = "application/json"\n'
                 f'wrk.headers["X-Velka-Token"] = "{token}"\n')
    script.close()
    seconds = int(args.seconds) + 4
    wrk = subprocess.Popen(["wrk", "-t4", f"-c{args.flood}", f"-d{seconds}s", "-s", script.name,
                            f"http://127.0.0.1:{port}/invoke"], stdout=subprocess.PIPE, text=True) \
        if args.flood > 0 else None
    stop = multiprocessing.Event()
    churners = [multiprocessing.Process(target=churn, args=(port, stop, args.blast)) for _ in range(args.churn)]
    for p in churners:
        p.start()

    queue = []
    sampling = True

    def sample():
        while sampling:
            queue.append(listen_queue(port))
            time.sleep(0.02)

    time.sleep(2)
    sampler = threading.Thread(target=sample)
    sampler.start()
    greetings, calls = [], []
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        greetings.append(timed(port, events, lambda got: b": open\n\n" in got))
        calls.append(timed(port, post, lambda got: b'"ok":true' in got))
        time.sleep(0.1)
    sampling = False
    sampler.join()
    stop.set()
    for p in churners:
        p.join()
    flood = wrk.communicate()[0] if wrk else ""
    host.kill()
    host.wait()
    os.unlink(script.name)

    rate = re.search(r"Requests/sec:\s+([\d.]+)", flood)
    print(f"flood {args.flood} kept-alive connections (wrk), churn {args.churn} processes, "
          f"host on {args.cpus or 'any processor'}: {rate.group(1) if rate else '?'} calls/s")
    print(summary("greeting of a new event stream", greetings))
    print(summary("fresh call on a new connection", calls))
    queue.sort()
    print(f"listening queue: median={statistics.median(queue) if queue else 0} "
          f"p90={queue[int(len(queue) * 0.9)] if queue else 0} max={queue[-1] if queue else 0}")


if __name__ == "__main__":
    main()

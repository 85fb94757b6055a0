#!/usr/bin/env python3
"""The memory the loopback test host keeps after event streams opened and
closed as fast as they can be, with nothing emitted (run by hand).

Starts the host, opens and closes --streams event streams (with the token)
from --clients processes, each stream read up to its greeting and closed,
and prints the host's resident memory at the start, after each fifth of
the streams, and 2 s and 10 s after the last, with its open descriptors.

With --heads KiB instead: three rounds of 4,000 connections that each send
a whole request head of that size without the token (refused) and stay
open, then all close; the memory at the peak of each round, 3 s after it,
and 10 s after the last.

  platform/loopback/bench/streams_bench.py build/release/platform/loopback/tests/loopback_test_host
"""
import argparse
import multiprocessing
import os
import re
import socket
import subprocess
import sys
import time


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def open_and_close(port, token, count, done):
    request = f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Velka-Token: {token}\r\n\r\n".encode()
    for _ in range(count):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(request)
                got = b""
                while b": open\n\n" not in got:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    got += chunk
        except OSError:
            pass
        with done.get_lock():
            done.value += 1


def heads_flood(host, port, kib):
    head = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX: {'p' * kib * 1024}\r\n\r\n".encode()
    for round in range(3):
        sockets = []
        for _ in range(4000):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(head)
            sockets.append(s)
        time.sleep(1)
        print(f"round {round + 1}, 4000 heads of {kib} KiB open: {rss_mib(host.pid):.1f} MiB")
        for s in sockets:
            s.close()
        time.sleep(3)
        print(f"round {round + 1}, 3 s after closing: {rss_mib(host.pid):.1f} MiB")
    time.sleep(7)
    print(f"10 s after the last: {rss_mib(host.pid):.1f} MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("--streams", type=int, default=200000)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--heads", type=int, help="flood with whole heads of this many KiB instead")
    args = parser.parse_args()
    host = subprocess.Popen([args.host], stdout=subprocess.PIPE, text=True)
    match = re.search(r"127\.0\.0\.1:(\d+)/\?token=([0-9a-zA-Z_-]+)", host.stdout.readline())
    if not match:
        host.kill()
        sys.exit("the host printed no address")
    port, token = int(match.group(1)), match.group(2)
    time.sleep(0.5)
    print(f"start: {rss_mib(host.pid):.1f} MiB")
    if args.heads:
        heads_flood(host, port, args.heads)
        host.kill()
        host.wait()
        return
    done = multiprocessing.Value("l", 0)
    share = args.streams // args.clients
    clients = [multiprocessing.Process(target=open_and_close, args=(port, token, share, done))
               for _ in range(args.clients)]
    started = time.monotonic()
    for p in clients:
        p.start()
    step = 1
    while any(p.is_alive() for p in clients):
        if done.value >= step * args.streams // 5:
            print(f"after {done.value} streams: {rss_mib(host.pid):.1f} MiB")
            step += 1
        time.sleep(0.05)
    for p in clients:
        p.join()
    print(f"{done.value} streams in {time.monotonic() - started:.1f} s")
    for wait in (2, 10):
        time.sleep(wait - (2 if wait == 10 else 0))
        descriptors = len(os.listdir(f"/proc/{host.pid}/fd"))
        print(f"{wait} s after the last: {rss_mib(host.pid):.1f} MiB, {descriptors} descriptors open")
    host.kill()
    host.wait()


if __name__ == "__main__":
    main()

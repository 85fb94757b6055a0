#!/usr/bin/env python3
"""A scripted boot loader on a serial port, for the uploader's tests: speaks
STK500v2 (as the ATmega2560 boot loader) or STK500v1 (as the ATmega128 boot
loader) over a flash of erased bytes, and on leaving programming mode (or
after a quiet spell, or on SIGTERM) writes the flash to --dump and a summary to
--dump + ".json".

Misbehaviour on request: --ignore N (the first N sign-on/sync requests get
no answer), --silent (never answers), --signature HEX (another chip),
--corrupt-read ADDR (one byte read back wrong)."""
import argparse
import json
import os
import select
import signal
import sys
import termios
import tty


class Port:
    def __init__(self, path, idle):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.idle = idle
        self.buffer = b""

    def read(self, n):
        while len(self.buffer) < n:
            ready, _, _ = select.select([self.fd], [], [], self.idle)
            if not ready:
                raise TimeoutError()
            chunk = os.read(self.fd, 4096)
            if not chunk:
                raise TimeoutError()
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def write(self, data):
        os.write(self.fd, data)


class Board:
    def __init__(self, args):
        self.flash = bytearray(b"\xff" * args.flash_size)
        self.signature = bytes.fromhex(args.signature)
        self.ignore = args.ignore
        self.corrupt = args.corrupt_read
        self.address = 0
        self.stats = {"syncs": 0, "pages_written": 0, "pages_read": 0, "left": False, "sequences_ok": True}

    def read_flash(self, address, size):
        data = bytearray(self.flash[address:address + size])
        if self.corrupt is not None and address <= self.corrupt < address + size:
            data[self.corrupt - address] ^= 0x5A
        self.stats["pages_read"] += 1
        return bytes(data)

    def write_flash(self, address, data):
        self.flash[address:address + len(data)] = data
        self.stats["pages_written"] += 1


def serve_v2(port, board):
    expected_seq = None
    while True:
        if port.read(1) != b"\x1b":
            continue
        seq, hi, lo, token = port.read(4)
        size = hi << 8 | lo
        body = port.read(size)
        checksum = port.read(1)[0]
        total = 0x1B ^ seq ^ hi ^ lo ^ token
        for b in body:
            total ^= b
        if token != 0x0E or total != checksum:
            continue
        if expected_seq is not None and seq != expected_seq:
            board.stats["sequences_ok"] = False
        expected_seq = (seq + 1) & 0xFF
        cmd = body[0]
        if cmd == 0x01:
            board.stats["syncs"] += 1
            if board.ignore > 0:
                board.ignore -= 1
                continue
            answer = bytes([0x01, 0x00, 8]) + b"AVRISP_2"
        elif cmd == 0x06:
            word = int.from_bytes(body[1:5], "big") & 0x7FFFFFFF
            board.address = word * 2
            answer = bytes([cmd, 0])
        elif cmd == 0x13:
            n = body[1] << 8 | body[2]
            board.write_flash(board.address, body[10:10 + n])
            board.address += n
            answer = bytes([cmd, 0])
        elif cmd == 0x14:
            n = body[1] << 8 | body[2]
            answer = bytes([cmd, 0]) + board.read_flash(board.address, n) + bytes([0])
            board.address += n
        elif cmd == 0x1B:
            answer = bytes([cmd, 0, board.signature[body[4]], 0])
        elif cmd == 0x12:
            # As the Mega boot loader: the erase is answered as failed; its
            # page writes erase as they go.
            board.address = 0
            answer = bytes([cmd, 0xC0])
        else:
            answer = bytes([cmd, 0])
        frame = bytes([0x1B, seq, len(answer) >> 8, len(answer) & 0xFF, 0x0E]) + answer
        x = 0
        for b in frame:
            x ^= b
        if cmd == 0x11:
            board.stats["left"] = True
        port.write(frame + bytes([x]))
        if cmd == 0x11:
            return


def serve_v1(port, board):
    ok, insync, nosync = b"\x10", b"\x14", b"\x15"
    params = {0x30: 0, 0x41: 1, 0x42: 20, 0x45: 5, 0x50: 0, 0x51: 0, 0x55: 2, 0x75: 0}
    while True:
        cmd = port.read(1)[0]
        if cmd == 0x64:
            hi, lo, _kind = port.read(3)
            data = port.read(hi << 8 | lo)
        elif cmd == 0x74:
            hi, lo, _kind = port.read(3)
            data = b""
        elif cmd in params:
            data = port.read(params[cmd])
        else:
            data = b""
        if port.read(1) != b" ":
            port.write(nosync)
            continue
        if cmd == 0x30:
            board.stats["syncs"] += 1
            if board.ignore > 0:
                board.ignore -= 1
                continue
            port.write(insync + ok)
        elif cmd == 0x55:
            board.address = (data[0] | data[1] << 8) * 2
            port.write(insync + ok)
        elif cmd == 0x64:
            board.write_flash(board.address, data)
            port.write(insync + ok)
        elif cmd == 0x74:
            port.write(insync + board.read_flash(board.address, hi << 8 | lo) + ok)
        elif cmd == 0x75:
            port.write(insync + board.signature + ok)
        elif cmd == 0x41:
            port.write(insync + b"\x00" + ok)
        else:
            if cmd == 0x51:
                board.stats["left"] = True
            port.write(insync + ok)
        if cmd == 0x51:
            return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", required=True)
    parser.add_argument("--protocol", choices=["v1", "v2"], required=True)
    parser.add_argument("--signature", required=True)
    parser.add_argument("--flash-size", type=int, required=True)
    parser.add_argument("--dump", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--ignore", type=int, default=0)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--corrupt-read", type=lambda t: int(t, 0))
    parser.add_argument("--idle", type=float, default=5.0)
    args = parser.parse_args()
    def stop(*_):
        raise TimeoutError()

    # The test ends a peer whose programmer has finished with SIGTERM.
    signal.signal(signal.SIGTERM, stop)
    port = Port(args.port, args.idle)
    board = Board(args)
    open(args.ready, "w").close()
    try:
        if args.silent:
            while True:
                port.read(1)
        elif args.protocol == "v2":
            serve_v2(port, board)
        else:
            serve_v1(port, board)
    except TimeoutError:
        pass
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    with open(args.dump, "wb") as out:
        out.write(board.flash)
    with open(args.dump + ".json", "w") as out:
        json.dump(board.stats, out)


if __name__ == "__main__":
    main()

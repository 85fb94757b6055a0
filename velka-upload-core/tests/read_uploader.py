#!/usr/bin/env python3
"""Reads the payload of a standalone uploader on its own, as a check of the
writer: the 32-byte trailer at the end, the item block before it, the CRC-32
by zlib, and every item decoded. Prints one JSON object; exits 1 with a
reason on standard error when the file does not hold a sound payload."""
import json
import struct
import sys
import zlib

TEXT_TAGS = {17: "project_name", 18: "board_name", 19: "board_id", 20: "fqbn", 22: "studio_version"}


def fail(reason):
    print(reason, file=sys.stderr)
    sys.exit(1)


def main(path):
    data = open(path, "rb").read()
    if len(data) < 32:
        fail("shorter than a trailer")
    trailer = data[-32:]
    block_len, crc, version = struct.unpack_from("<QIH", trailer, 0)
    if trailer[24:] != b"VELKAUPL":
        fail("no magic")
    if trailer[14:24] != b"\0" * 10:
        fail("reserved bytes not zero")
    block_start = len(data) - 32 - block_len
    if block_start < 0:
        fail("block longer than the file")
    block = data[block_start:len(data) - 32]
    out = {
        "file_size": len(data),
        "template_size": block_start,
        "trailer_offset": len(data) - 32,
        "block_length": block_len,
        "crc_ok": zlib.crc32(block) & 0xFFFFFFFF == crc,
        "version": version,
        "tags": [],
    }
    at = 0
    while at < len(block):
        if at + 6 > len(block):
            fail("item header cut off")
        tag, length = struct.unpack_from("<HI", block, at)
        at += 6
        value = block[at:at + length]
        if len(value) != length:
            fail("item value cut off")
        at += length
        out["tags"].append([tag, length])
        if tag == 1:
            out["base"] = struct.unpack_from("<I", value)[0]
            out["image_crc"] = zlib.crc32(value[4:]) & 0xFFFFFFFF
            out["image_length"] = length - 4
        elif tag in (2, 4, 23):
            out[{2: "protocol", 4: "chip", 23: "verify"}[tag]] = value[0]
        elif tag in (3, 7, 8, 9):
            out[{3: "speed", 7: "flash_limit", 8: "profile_flag", 9: "program_bytes"}[tag]] = struct.unpack("<I", value)[0]
        elif tag == 5:
            out["signature"] = list(value)
        elif tag == 6:
            out["page_size"] = struct.unpack("<H", value)[0]
        elif tag == 16:
            out["language"] = value.decode("ascii")
        elif tag == 21:
            out["export_time"] = struct.unpack("<Q", value)[0]
        elif tag in TEXT_TAGS:
            out[TEXT_TAGS[tag]] = value.decode("utf-8")
    print(json.dumps(out, ensure_ascii=False, sort_keys=True))


if __name__ == "__main__":
    main(sys.argv[1])

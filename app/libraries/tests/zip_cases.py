"""Writes the hostile and ordinary library archives of the extraction tests.

python3 zip_cases.py OUT CASE...: for each case, OUT/CASE.zip and
OUT/CASE.json holding zipfile's own reading of the archive: the entry names
(namelist) and the tree a safe extraction gives (every name with "\\" as
"/", empty and "." pieces dropped, names with a ".." piece or a colon
skipped; folders end in "/").
"""
import json
import os
import struct
import sys
import zipfile
import zlib

MiB = 1024 * 1024


def zeros(z, name, size, method=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name)
    info.compress_type = method
    with z.open(info, "w", force_zip64=size > 0x7FFFFFFF) as out:
        chunk = b"\0" * MiB
        left = size
        while left:
            n = min(left, len(chunk))
            out.write(chunk[:n])
            left -= n


def many_entries(path, count):
    """One file Many/many.h and count - 1 empty entries named ../skipped/N,
    written directly (zipfile's writer takes seconds for this many); ZIP64
    end records, since the count passes 65,535."""
    local = bytearray()
    central = bytearray()
    for i in range(count):
        name = b"Many/many.h" if i == 0 else b"../skipped/%d" % i
        data = b"m" if i == 0 else b""
        crc = zlib.crc32(data)
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, crc, len(data), len(data), len(name), 0)
        local += name + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, crc, len(data), len(data),
                               len(name), 0, 0, 0, 0, 0, offset)
        central += name
    cd_offset = len(local)
    z64_offset = cd_offset + len(central)
    end = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(central), cd_offset)
    end += struct.pack("<IIQI", 0x07064B50, 0, z64_offset, 1)
    end += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, len(central), cd_offset, 0)
    with open(path, "wb") as f:
        f.write(bytes(local) + bytes(central) + end)


def plain(z, entries):
    for name, data in entries:
        z.writestr(name, data)


def make(case, path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        if case == "traversal":
            plain(z, [("../evil.h", "x"), ("a/../b.h", "x"), ("../../etc/evil.h", "x"), ("ok.h", "ok")])
        elif case == "absolute":
            plain(z, [("/abs/x.h", "a"), ("//double/y.h", "b")])
        elif case == "drive":
            plain(z, [("C:/x.h", "1"), ("C:\\x.h", "2"), ("a:b.h", "3"), ("d/e:f.h", "4"), ("kept.h", "5")])
        elif case == "backslash":
            plain(z, [("lib\\src\\util.cpp", "u"), ("lib\\..\\..\\up.h", "x"), ("lib/inc\\a.h", "a")])
        elif case == "dot_only":
            plain(z, [("./", ""), ("///", "s"), ("./x.h", "x"), ("a//b.h", "b"), ("a..b.h", "c")])
        elif case == "top_folder":
            plain(z, [("MyLib/", ""), ("MyLib/MyLib.h", "h"), ("MyLib/src/a.cpp", "c")])
        elif case == "no_top_folder":
            plain(z, [("MyLib/MyLib.h", "h"), ("README.md", "r")])
        elif case == "case_differs":
            plain(z, [("MyLib/a.h", "a"), ("mylib/b.h", "b")])
        elif case == "dot_top":
            plain(z, [("./MyLib/a.h", "a")])
        elif case == "encodings":
            plain(z, [("Enc/x.h", "cp437"), ("Enc/한글.h", "utf-8")])
        elif case == "totals":
            plain(z, [("T/a.h", "a" * 400), ("T/b.h", "b" * 600), ("T/c.h", "c")])
        elif case == "empty":
            pass
        elif case == "entries_65536" or case == "entries_65537":
            pass
        elif case == "entry_64mib":
            zeros(z, "Big/big.h", 64 * MiB)
        elif case == "entry_64mib_plus_1":
            z.writestr("Big/first.h", "first")
            zeros(z, "Big/big.bin", 64 * MiB + 1)
        elif case == "bomb":
            z.writestr("Bomb/bomb.h", "b")
            zeros(z, "Bomb/payload.bin", 96 * MiB)
        elif case == "bzip2":
            z.writestr("Lib/a.h", "a")
            info = zipfile.ZipInfo("Lib/b.h")
            info.compress_type = zipfile.ZIP_BZIP2
            z.writestr(info, "b" * 100)
        elif case == "encrypted":
            z.writestr("Lib/a.h", "a")
            z.writestr("Lib/secret.h", "s")
        else:
            raise SystemExit("unknown case " + case)
    if case.startswith("entries_"):
        many_entries(path, int(case[len("entries_"):]))
    if case == "encodings":
        # Enc/x.h becomes Enc/\x81.h without the UTF-8 flag: code page 437
        # for every reader (u with diaeresis).
        data = open(path, "rb").read().replace(b"Enc/x.h", b"Enc/\x81.h")
        open(path, "wb").write(data)
    if case == "encrypted":
        # Marks the second entry as encrypted (general purpose bit 0) in its
        # local header and in the central directory, as an encrypting writer
        # would.
        data = bytearray(open(path, "rb").read())
        with zipfile.ZipFile(path) as z:
            info = z.getinfo("Lib/secret.h")
        data[info.header_offset + 6] |= 1
        central = data.rfind(b"PK\x01\x02")
        data[central + 8] |= 1
        open(path, "wb").write(bytes(data))


def safe_tree(names):
    out = set()
    for name in names:
        pieces = name.replace("\\", "/").split("/")
        if any(p == ".." or ":" in p for p in pieces):
            continue
        kept = [p for p in pieces if p not in ("", ".")]
        if not kept:
            continue
        folder = name.endswith("/") or name.endswith("\\")
        for i in range(1, len(kept)):
            out.add("/".join(kept[:i]) + "/")
        out.add("/".join(kept) + ("/" if folder else ""))
    return sorted(out)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for case in sys.argv[2:]:
        path = os.path.join(out, case + ".zip")
        make(case, path)
        with zipfile.ZipFile(path) as z:
            names = z.namelist()
        with open(os.path.join(out, case + ".json"), "w") as f:
            json.dump({"names": names if len(names) < 100 else names[:100], "count": len(names),
                       "tree": safe_tree(names)}, f)


main()

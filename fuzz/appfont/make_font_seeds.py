#!/usr/bin/env python3
"""Writes the seed corpus of the application-font fuzz target: the tiny TrueType
fonts of the sfnt reader's seeds with a name table naming the face "Fuzz Sans" and
an OS/2 table, as a font an application installs carries them; one with its box
reversed. Each seed is an input of the target: the flags byte it reads first (the
size and the simulations the font is printed with), then the font file."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core_fonts"))
import make_sfnt_seeds as seeds  # noqa: E402


def name_table(family):
    records, strings = [], b""
    for name_id, text in ((1, family), (2, "Regular"), (4, family), (6, family.replace(" ", ""))):
        data = text.encode("utf-16-be")
        records.append(struct.pack(">HHHHHH", 3, 1, 0x409, name_id, len(data), len(strings)))
        strings += data
    return struct.pack(">HHH", 0, len(records), 6 + 12 * len(records)) + b"".join(records) + strings


def os2_table():
    t = struct.pack(">HhHHH", 1, 500, 400, 5, 0)  # version, avg width, weight, width class, type
    t += struct.pack(">10h", 0, 0, 0, 0, 0, 0, 0, 0, 50, 250)  # sub/superscript, strikeout
    t += struct.pack(">h", 0) + b"\0" * 10 + b"\0" * 16 + b"QZFZ"  # family class, panose, ranges, vendor
    t += struct.pack(">HHH", 0x40, 65, 67)  # selection, first and last character
    t += struct.pack(">hhhHH", 800, -200, 100, 900, 250)  # typo metrics, win ascent/descent
    t += struct.pack(">II", 1, 0)  # code page ranges
    return t


def with_tables(font, extra, reverse_box=False):
    n = struct.unpack(">H", font[4:6])[0]
    tables = {}
    for i in range(n):
        tag, _, off, length = struct.unpack(">4sIII", font[12 + 16 * i:28 + 16 * i])
        tables[tag] = font[off:off + length]
    tables.update(extra)
    if reverse_box:
        head = bytearray(tables[b"head"])
        x_min, y_min, x_max, y_max = struct.unpack(">hhhh", head[36:44])
        head[36:44] = struct.pack(">hhhh", x_max, y_max, x_min, y_min)
        tables[b"head"] = bytes(head)
    return seeds.sfnt(tables)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    extra = {b"name": name_table("Fuzz Sans"), b"OS/2": os2_table()}
    # Flags: bits 0-1 the height (-12, -100, -1200, 30000), 4 bold, 8 italic,
    # 16 turned 45 degrees, 32 underlined, 64 outlines as cubic curves,
    # 128 text as a path.
    out = {
        "cmap4": (0x00, with_tables(seeds.font(False, 4), extra)),
        "long-loca-cmap6-bold-italic": (0x01 | 4 | 8, with_tables(seeds.font(True, 6), extra)),
        "reversed-box-turned-path": (0x02 | 16 | 32 | 64 | 128, with_tables(seeds.font(False, 4), extra,
                                                                          reverse_box=True)),
    }
    for name, (flags, data) in out.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes([flags]) + data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus"))

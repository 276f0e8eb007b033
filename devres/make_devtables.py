#!/usr/bin/env python3
"""Writes the device tables of QZ2PS3X (resource type 263), one file per feature.

Each table is a merge source: one feature, its codes as ranges of consecutive
indices from 0, one class byte per index and one feature entry. Run it after
changing a feature below; the build uses the files it writes.

    python3 devres/make_devtables.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def span(first, last):
    return list(range(first, last + 1))


# (file, entry name, class, codes): feature n is bit n of the mask.
FEATURES = [
    ("basic-latin.bin", b"BasicLatin", 1, span(0x20, 0x7E)),
    ("latin-1.bin", b"Latin1Supp", 1, span(0xA0, 0xFF)),
    ("win-ansi.bin", b"WinAnsiExtra", 1, [
        0x0152, 0x0153, 0x0160, 0x0161, 0x0178, 0x017D, 0x017E, 0x0192, 0x02C6, 0x02DC,
        0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E, 0x2020, 0x2021,
        0x2022, 0x2026, 0x2030, 0x2039, 0x203A, 0x20AC, 0x2122]),
    ("latin-ext-a.bin", b"LatinExtA", 1, span(0x0100, 0x017F)),
    ("greek.bin", b"GreekSymbol", 2,
     span(0x0391, 0x03A1) + span(0x03A3, 0x03A9) + span(0x03B1, 0x03C9) + [0x03D1, 0x03D2, 0x03D5, 0x03D6]),
    ("math.bin", b"MathSymbol", 2, span(0x2200, 0x22FF)),
    ("dingbats.bin", b"Dingbats", 3, span(0x2701, 0x27BE)),
]

HEADER = 56


def ranges_of(codes):
    out = []
    index = 0
    for c in codes:
        if out and out[-1][1] + 1 == c:
            out[-1][1] = c
        else:
            out.append([c, c, index])
        index += 1
    return out


def table(bit, name, cls, codes):
    codes = sorted(set(codes))
    ranges = ranges_of(codes)
    range_offset = HEADER
    class_offset = range_offset + 6 * len(ranges)
    feature_offset = (class_offset + len(codes) + 3) & ~3
    size = feature_offset + 24
    mask = 1 << bit
    head = bytearray(HEADER)
    struct.pack_into("<I", head, 0, 0)                 # kind: a merge source
    struct.pack_into("<H", head, 4, 256)               # version word, not read
    struct.pack_into("<I", head, 8, size)
    struct.pack_into("<H", head, 12, 1)                # one feature entry
    struct.pack_into("<II", head, 16, mask & 0xFFFFFFFF, mask >> 32)
    struct.pack_into("<H", head, 26, len(ranges))
    struct.pack_into("<I", head, 28, range_offset)
    struct.pack_into("<H", head, 32, len(codes))       # codes the table covers
    struct.pack_into("<I", head, 44, class_offset)
    struct.pack_into("<I", head, 48, feature_offset)
    head = bytes(head)
    body = b"".join(struct.pack("<HHH", f, l, i) for f, l, i in ranges)
    body += bytes([cls]) * len(codes)
    body += b"\0" * (feature_offset - class_offset - len(codes))
    entry = name.ljust(16, b"\0")[:16] + struct.pack("<II", mask & 0xFFFFFFFF, mask >> 32)
    data = head + body + entry
    assert len(data) == size
    return data


def main():
    for bit, (fname, name, cls, codes) in enumerate(FEATURES):
        with open(os.path.join(HERE, "devtables", fname), "wb") as f:
            f.write(table(bit, name, cls, codes))


if __name__ == "__main__":
    main()

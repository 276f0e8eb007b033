#!/usr/bin/env python3
"""Writes the seed corpus of the sfnt reader's fuzz target: a tiny TrueType font
(a square, a composite of it, a composite of a composite), with short and long
loca and cmap formats 4, 0 and 6, a collection holding one of them, and an OpenType
font of CFF outlines, whose character map alone is read."""
import os
import struct
import sys

def table_checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF

def square():
    # one contour of four on-curve points
    flags = bytes([1, 1, 1, 1])
    xs = struct.pack(">4h", 100, 400, 0, -400)
    ys = struct.pack(">4h", 0, 0, 500, 0)
    return struct.pack(">5h", 1, 100, 0, 500, 500) + struct.pack(">H", 3) + struct.pack(">H", 0) + flags + xs + ys

def composite(of):
    return struct.pack(">5h", -1, 100, 0, 500, 500) + struct.pack(">HHbb", 0x0002, of, 0, 0)

def cmap(fmt):
    if fmt == 0:
        sub = struct.pack(">HHH", 0, 262, 0) + bytes([0] * 65 + [1, 2, 3] + [0] * 188)
    elif fmt == 6:
        sub = struct.pack(">HHHHH", 6, 16, 0, 65, 3) + struct.pack(">3H", 1, 2, 3)
    else:
        segs = [(65, 67, 65 - 1), (0xFFFF, 0xFFFF, 1)]
        n = len(segs)
        sub = struct.pack(">HHHHHHH", 4, 0, 0, 2 * n, 2, 0, 2 * n - 2)
        sub += b"".join(struct.pack(">H", e) for _, e, _ in segs) + b"\0\0"
        sub += b"".join(struct.pack(">H", s) for s, _, _ in segs)
        sub += b"".join(struct.pack(">h", -d if d < 0x8000 else d - 0x10000) for _, _, d in segs)
        sub += b"\0\0" * n
        sub = sub[:2] + struct.pack(">H", len(sub)) + sub[4:]
    return struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub

def font(long_loca, fmt):
    glyphs = [b"", square(), composite(1), composite(2)]
    glyf, offsets = b"", [0]
    for g in glyphs:
        g += b"\0" * (len(g) % 2)
        glyf += g
        offsets.append(len(glyf))
    loca = struct.pack(">%d%s" % (len(offsets), "I" if long_loca else "H"),
                       *(offsets if long_loca else [o // 2 for o in offsets]))
    head = struct.pack(">IIIIHH", 0x10000, 0x10000, 0, 0x5F0F3CF5, 0, 1000) + b"\0" * 16
    head += struct.pack(">hhhhHHhhh", 0, 0, 500, 500, 0, 8, 2, 1 if long_loca else 0, 0)
    tables = {
        b"head": head,
        b"hhea": struct.pack(">I", 0x10000) + b"\0" * 30 + struct.pack(">H", 4),
        b"maxp": struct.pack(">IH", 0x5000, len(glyphs)),
        b"hmtx": b"".join(struct.pack(">Hh", 500, 0) for _ in glyphs),
        b"loca": loca,
        b"glyf": glyf,
        b"cmap": cmap(fmt),
        b"post": struct.pack(">IIhh", 0x30000, 0, -100, 50) + b"\0" * 16,
    }
    return sfnt(tables)

def sfnt(tables, version=0x10000):
    n = len(tables)
    out = struct.pack(">IHHHH", version, n, 64, 2, n * 16 - 64)
    off = 12 + 16 * n
    body = b""
    for tag in sorted(tables):
        data = tables[tag]
        out += tag + struct.pack(">III", table_checksum(data), off + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return out + body

def collection(member):
    # The member's name table must name the face "Fuzz".
    name = "Fuzz".encode("utf-16-be")
    rec = struct.pack(">HHHHHH", 3, 1, 0x409, 1, len(name), 0)
    name_table = struct.pack(">HHH", 0, 1, 6 + 12) + rec + name
    n = struct.unpack(">H", member[4:6])[0]
    tables = {}
    for i in range(n):
        tag, _, off, length = struct.unpack(">4sIII", member[12 + 16 * i:28 + 16 * i])
        tables[tag] = member[off:off + length]
    tables[b"name"] = name_table
    inner = sfnt(tables)
    header = struct.pack(">4sIII", b"ttcf", 0x10000, 1, 16)
    # offsets inside the member move by the header's size
    n = len(tables)
    fixed = bytearray(inner)
    for i in range(n):
        at = 12 + 16 * i + 8
        struct.pack_into(">I", fixed, at, struct.unpack(">I", inner[at:at + 4])[0] + 16)
    return header + bytes(fixed)

def main(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "short-loca-cmap4.ttf": font(False, 4),
        "long-loca-cmap4.ttf": font(True, 4),
        "cmap0.ttf": font(False, 0),
        "cmap6.ttf": font(True, 6),
    }
    seeds["collection.ttc"] = collection(seeds["short-loca-cmap4.ttf"])
    # 'OTTO': a CFF table (an empty stand-in) where glyf and loca were.
    seeds["cff-cmap4.otf"] = sfnt({b"CFF ": b"\1\0\4\4", b"cmap": cmap(4), b"maxp": struct.pack(">IH", 0x5000, 4),
                                   b"hhea": struct.pack(">I", 0x10000) + b"\0" * 30 + struct.pack(">H", 4)},
                                  0x4F54544F)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "sfnt"))

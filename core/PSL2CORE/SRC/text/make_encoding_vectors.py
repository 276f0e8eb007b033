#!/usr/bin/env python3
"""Writes EncodingVectors.inc: the Unicode value of each byte code of the seven
encoding vectors that device fonts are re-encoded to (0 = no character).

The code pages come from Python's codecs (cp1252, cp1250), the PostScript
StandardEncoding and glyph names from fontTools; only the differences of each
vector from its source are listed here. Run it after changing a vector; the
build uses the file it writes.

    /usr/bin/python3 core/PSL2CORE/SRC/text/make_encoding_vectors.py
"""
import os

from fontTools import agl
from fontTools.encodings.StandardEncoding import StandardEncoding

HERE = os.path.dirname(os.path.abspath(__file__))


def code_page(name):
    out = [0] * 256
    for b in range(0x20, 256):
        try:
            out[b] = ord(bytes([b]).decode(name))
        except UnicodeDecodeError:
            out[b] = 0
    return out


def from_names(names):
    out = [0] * 256
    for b, n in enumerate(names):
        if b >= 0x20 and n != ".notdef":
            u = agl.toUnicode(n)
            out[b] = ord(u) if len(u) == 1 else 0
    return out


def patched(base, changes):
    out = list(base)
    for b, u in changes.items():
        out[b] = u
    return out


STD = from_names(StandardEncoding)
# ISOLatin1Encoding: ASCII with the typographic quotes and minus, accents at
# 0x90-0x9F, and Latin-1 from 0xA1.
ISO_ACCENTS = ["dotlessi", "grave", "acute", "circumflex", "tilde", "macron", "breve", "dotaccent",
               "dieresis", ".notdef", "ring", "cedilla", ".notdef", "hungarumlaut", "ogonek", "caron"]
latin1 = [0] * 256
for b in range(0x20, 0x7F):
    latin1[b] = b
for b in range(0xA1, 0x100):
    latin1[b] = b
latin1 = patched(latin1, {0x27: 0x2019, 0x2D: 0x2212, 0x60: 0x2018})
for i, n in enumerate(ISO_ACCENTS):
    latin1[0x90 + i] = ord(agl.toUnicode(n)) if n != ".notdef" else 0

cp1252 = code_page("cp1252")
SIEURO = patched(cp1252, {0x7F: 0, 0xA0: 0, 0x90: 0x201E, 0xAD: 0x2D})
SI = patched(SIEURO, {0x80: 0x2212, 0x8E: 0, 0x9E: 0})
LATIN2 = patched(code_page("cp1250"), {0x2D: 0x2212, 0x7F: 0, 0x80: 0, 0xA0: 0, 0xAA: 0x0218, 0xBA: 0x0219,
                                       0xAD: 0x2D})
ascii_std = [0] * 256
for b in range(0x20, 0x7F):
    ascii_std[b] = STD[b]
ASCEURO = patched(ascii_std, {0x80: 0x20AC})
ASCCARON = patched(ascii_std, {0x8E: 0x017D, 0x9E: 0x017E})

VECTORS = [("SIEURO", 0x40, SIEURO), ("SI", 0x20, SI), ("LATIN1", 0x02, latin1), ("LATIN2", 0x04, LATIN2),
           ("ASCEURO", 0x08, ASCEURO), ("ASCCARON", 0x10, ASCCARON), ("STD", 0x01, STD)]


def main():
    lines = ["// Written by make_encoding_vectors.py: the seven encoding vectors in the order",
             "// they are searched, each {name, mask, the character of every byte code}.", ""]
    for name, mask, table in VECTORS:
        table = [0 if b < 0x20 else u for b, u in enumerate(table)]
        lines.append("{\"%s\", 0x%02X, {" % (name, mask))
        for row in range(0, 256, 8):
            lines.append("    " + ", ".join("0x%04X" % u for u in table[row:row + 8]) + ",")
        lines.append("}},")
    with open(os.path.join(HERE, "EncodingVectors.inc"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the UI core's check glyphs for the legacy 3-D look: a 4-bit bitmap of 70 x 39
pixels, five cells of 14 x 13 across and three down.

Rows: check box, radio button, indeterminate three-state box. Columns: normal,
checked, pushed (also disabled and unchecked), pushed and checked, disabled and
checked. The core sets palette entries 10 (the sunken well's inner edge) and 11 (the
well's inside) to the window-frame colour and white when it loads the bitmap.

    tools/legacy_glyphs.py uiframework/art/legacy-glyphs.bmp
"""
import struct
import sys

# The sixteen colours of the standard 4-bit palette.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255),
    (0, 255, 255), (255, 255, 255),
]
BLACK, LIGHT, DARK, FRAME, INSIDE, WHITE = 0, 7, 8, 10, 11, 15
# Palette entries 10 and 11 as the file carries them (the core replaces both).
PALETTE[FRAME] = (0, 0, 0)
PALETTE[INSIDE] = (255, 255, 255)

CELL_W, CELL_H = 14, 13
COLUMNS, ROWS = 5, 3

# The check mark, 7 x 7, placed at (3, 3) of the cell.
CHECK = [
    "......#",
    ".....##",
    "#...###",
    "##.###.",
    "#####..",
    ".###...",
    "..#....",
]

# The round well, 12 x 12: D dark grey, F frame, L light grey, W white, I inside.
RADIO = [
    "....DDDD....",
    "..DDFFFFDD..",
    ".DFFIIIIFFW.",
    ".DFIIIIIILW.",
    "DFIIIIIIIILW",
    "DFIIIIIIIILW",
    "DFIIIIIIIILW",
    "DFIIIIIIIILW",
    ".DFIIIIIILW.",
    ".DLLIIIILLW.",
    "..WWLLLLWW..",
    "....WWWW....",
]
RADIO_INK = {"D": DARK, "F": FRAME, "L": LIGHT, "W": WHITE}

# The dot of a checked radio button, 4 x 4, placed at (4, 4).
DOT = [".##.", "####", "####", ".##."]


def square_well(img, x0, y0, inside):
    """The sunken 13 x 13 square: dark grey and frame edges top and left, light grey and
    white bottom and right."""
    for y in range(13):
        for x in range(13):
            if x == 12 or y == 12:
                c = WHITE
            elif x == 0 or y == 0:
                c = DARK
            elif x == 11 or y == 11:
                c = LIGHT
            elif x == 1 or y == 1:
                c = FRAME
            else:
                c = inside(x, y)
            img[y0 + y][x0 + x] = c


def check_mark(img, x0, y0, ink):
    for y, row in enumerate(CHECK):
        for x, ch in enumerate(row):
            if ch == "#":
                img[y0 + 3 + y][x0 + 3 + x] = ink


def round_well(img, x0, y0, inside):
    for y, row in enumerate(RADIO):
        for x, ch in enumerate(row):
            if ch == "I":
                img[y0 + y][x0 + x] = inside
            elif ch != ".":
                img[y0 + y][x0 + x] = RADIO_INK[ch]


def dot(img, x0, y0, ink):
    for y, row in enumerate(DOT):
        for x, ch in enumerate(row):
            if ch == "#":
                img[y0 + 4 + y][x0 + 4 + x] = ink


def glyphs():
    img = [[LIGHT] * (CELL_W * COLUMNS) for _ in range(CELL_H * ROWS)]
    plain = lambda x, y: INSIDE
    grey = lambda x, y: LIGHT
    # Half-tone inside of an indeterminate box: white and light grey in a checkerboard.
    halftone = lambda x, y: INSIDE if (x + y) % 2 == 0 else LIGHT
    # (inside of the well, ink of the mark or None) per column.
    columns = [(plain, None), (plain, BLACK), (grey, None), (grey, BLACK), (grey, DARK)]
    for col, (inside, ink) in enumerate(columns):
        x = col * CELL_W
        square_well(img, x, 0, inside)
        if ink is not None:
            check_mark(img, x, 0, ink)
        round_well(img, x, CELL_H, LIGHT if inside is grey else INSIDE)
        if ink is not None:
            dot(img, x, CELL_H, ink)
    # Indeterminate: the mark in dark grey; only the checked columns are ever shown.
    indeterminate = [(plain, None), (halftone, DARK), (grey, None), (grey, DARK), (grey, DARK)]
    for col, (inside, ink) in enumerate(indeterminate):
        x = col * CELL_W
        square_well(img, x, 2 * CELL_H, inside)
        if ink is not None:
            check_mark(img, x, 2 * CELL_H, ink)
    return img


def write_bmp4(path, img):
    h, w = len(img), len(img[0])
    stride = ((w * 4 + 31) // 32) * 4
    pixels = bytearray()
    for row in reversed(img):
        line = bytearray()
        for x in range(0, w, 2):
            hi = row[x]
            lo = row[x + 1] if x + 1 < w else 0
            line.append((hi << 4) | lo)
        line += b"\0" * (stride - len(line))
        pixels += line
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(pixels), 2835, 2835, 16, 16)
    with open(path, "wb") as f:
        f.write(header + info + palette + pixels)


if __name__ == "__main__":
    write_bmp4(sys.argv[1] if len(sys.argv) > 1 else "uiframework/art/legacy-glyphs.bmp", glyphs())

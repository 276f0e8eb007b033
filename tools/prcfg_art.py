#!/usr/bin/env python3
"""Draws the prompts DLL's bitmaps: the bank picture of the tab printing dialog, the
inserter's strip of nine paper sizes (32 x 32 each, over the mask colour 0,128,0) and
the custom tab picture.

    tools/prcfg_art.py prcfg/art
"""
import os
import struct
import sys

MASK = (0, 128, 0)
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
GREY = (128, 128, 128)
BLUE = (40, 80, 170)
FACE = (212, 208, 200)


def canvas(w, h, fill):
    return [[fill] * w for _ in range(h)]


def rect(img, x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(len(img), y1)):
        for x in range(max(0, x0), min(len(img[0]), x1)):
            img[y][x] = colour


def frame(img, x0, y0, x1, y1, colour):
    rect(img, x0, y0, x1, y0 + 1, colour)
    rect(img, x0, y1 - 1, x1, y1, colour)
    rect(img, x0, y0, x0 + 1, y1, colour)
    rect(img, x1 - 1, y0, x1, y1, colour)


def write_bmp(path, img):
    h, w = len(img), len(img[0])
    stride = (w * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(img):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        pixels += line
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def paper(img, x, w, h, label_marks):
    """A sheet of w x h pixels standing on the bottom of a 32 x 32 cell at x."""
    left = x + (32 - w) // 2
    top = 31 - h
    rect(img, left, top, left + w, 31, WHITE)
    frame(img, left, top, left + w, 31, BLACK)
    rect(img, left + 1, 30, left + w, 31, GREY)
    for i in range(label_marks):
        rect(img, left + 3, top + 4 + 3 * i, left + w - 3, top + 5 + 3 * i, BLUE)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    # Nine sizes, in the inserter table's order: Letter, A4, Legal, Ledger, Folio, A3,
    # B4, B5, Computer; widths and heights scaled to the cell.
    sizes = [(17, 22, 1), (16, 23, 2), (17, 28, 3), (22, 30, 4), (16, 25, 5), (20, 29, 6), (18, 26, 7),
             (13, 18, 8), (20, 28, 9)]
    strip = canvas(32 * len(sizes), 32, MASK)
    for i, (w, h, marks) in enumerate(sizes):
        paper(strip, 32 * i, w, h, min(marks, (h - 8) // 3))
    write_bmp(os.path.join(folder, "papers.bmp"), strip)

    # A bank of tabs: a sheet with a tab sticking out on the right.
    bank = canvas(16, 16, FACE)
    rect(bank, 1, 2, 12, 15, WHITE)
    frame(bank, 1, 2, 12, 15, BLACK)
    rect(bank, 11, 4, 15, 9, BLUE)
    frame(bank, 11, 4, 15, 9, BLACK)
    write_bmp(os.path.join(folder, "bank.bmp"), bank)

    # The custom tab: a row of tabs of free positions.
    custom = canvas(48, 32, FACE)
    rect(custom, 2, 4, 40, 30, WHITE)
    frame(custom, 2, 4, 40, 30, BLACK)
    for i, y in enumerate((5, 13, 21)):
        rect(custom, 39, y, 46, y + 6, BLUE)
        frame(custom, 39, y, 46, y + 6, BLACK)
    write_bmp(os.path.join(folder, "customtab.bmp"), custom)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "prcfg/art")

#!/usr/bin/env python3
"""Draws the language module's pictures: icons, cursors, the About bitmap and the
orientation and binding metafiles. Small and plain on purpose.

    tools/langres_art.py langres/USA/art

Writes .ico, .cur, .bmp and .wmf files; the resource scripts name them.
"""
import os
import struct
import sys

# ---------------------------------------------------------------------------
# A tiny raster: rows of (r, g, b, a); (0, 0, 0, 0) is transparent.

CLEAR = (0, 0, 0, 0)
BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
GRAY = (128, 128, 128, 255)
LIGHT = (192, 192, 192, 255)
BLUE = (40, 80, 170, 255)


def canvas(w, h, fill=CLEAR):
    return [[fill] * w for _ in range(h)]


def rect(img, x0, y0, x1, y1, colour, outline=None):
    for y in range(y0, y1):
        for x in range(x0, x1):
            edge = x in (x0, x1 - 1) or y in (y0, y1 - 1)
            img[y][x] = outline if (outline and edge) else colour


def hline(img, x0, x1, y, colour):
    for x in range(x0, x1):
        img[y][x] = colour


def diagonal(img, x0, y0, x1, y1, colour):
    steps = max(abs(x1 - x0), abs(y1 - y0))
    for n in range(steps + 1):
        img[y0 + (y1 - y0) * n // steps][x0 + (x1 - x0) * n // steps] = colour


def page_picture(size, mark):
    """A sheet with text lines; mark 'printer' adds a printer body, 'watermark' a diagonal stamp."""
    img = canvas(size, size)
    s = size // 16
    if mark == "printer":
        rect(img, 4 * s, 1 * s, 12 * s, 9 * s, WHITE, BLACK)
        for y in range(3 * s, 8 * s, 2 * s):
            hline(img, 5 * s, 11 * s, y, GRAY)
        rect(img, 1 * s, 7 * s, 15 * s, 14 * s, LIGHT, BLACK)
        rect(img, 3 * s, 11 * s, 13 * s, 12 * s, BLACK)
        img[9 * s][13 * s - 1] = BLUE
    else:
        rect(img, 3 * s, 1 * s, 13 * s, 15 * s, WHITE, BLACK)
        for y in range(3 * s, 14 * s, 2 * s):
            hline(img, 4 * s + 1, 12 * s - 1, y, GRAY)
        if mark == "watermark":
            diagonal(img, 4 * s, 13 * s, 12 * s - 1, 3 * s, BLUE)
            diagonal(img, 4 * s + 1, 13 * s, 12 * s, 3 * s, BLUE)
    return img


def dib(img, bits):
    """BITMAPINFOHEADER and pixels, bottom-up; for icons the height is doubled and an AND mask follows."""
    h = len(img)
    w = len(img[0])
    out = bytearray()
    if bits == 32:
        for row in reversed(img):
            for r, g, b, a in row:
                out += bytes((b, g, r, a))
    elif bits == 24:
        for row in reversed(img):
            line = bytearray()
            for r, g, b, _ in row:
                line += bytes((b, g, r))
            while len(line) % 4:
                line.append(0)
            out += line
    return out


def mask(img, bit_of):
    out = bytearray()
    for row in reversed(img):
        line = bytearray((len(row) + 31) // 32 * 4)
        for x, px in enumerate(row):
            if bit_of(px):
                line[x // 8] |= 0x80 >> (x % 8)
        out += line
    return out


def icon_file(images):
    """A .ico with 32-bit images (alpha plus an AND mask)."""
    entries = []
    for img in images:
        h, w = len(img), len(img[0])
        xor = dib(img, 32)
        andm = mask(img, lambda px: px[3] == 0)
        header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(xor) + len(andm), 0, 0, 0, 0)
        entries.append((w, h, header + xor + andm))
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for w, h, data in entries:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, _, data in entries:
        out += data
    return bytes(out)


def cursor_file(img, hotspot):
    """A .cur with one monochrome 32 x 32 image: black and white, the rest transparent."""
    h, w = len(img), len(img[0])
    xor = mask(img, lambda px: px == WHITE)
    andm = mask(img, lambda px: px[3] == 0)
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 1, 0, len(xor) + len(andm), 0, 0, 2, 0)
    palette = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    data = header + palette + xor + andm
    out = struct.pack("<HHH", 0, 2, 1)
    out += struct.pack("<BBBBHHII", w, h, 2, 0, hotspot[0], hotspot[1], len(data), 22)
    return out + data


def arrows_cursor(closed):
    """Four-way move arrows; the drag cursor has a filled centre."""
    img = canvas(32, 32)
    c = 16
    for d in range(0, 11):
        # shafts
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            x, y = c + dx * d, c + dy * d
            for t in (-1, 0, 1):
                px, py = (x, y + t) if dy == 0 else (x + t, y)
                img[py][px] = BLACK if t == 0 else WHITE if img[py][px] == CLEAR else img[py][px]
    for n in range(4):
        # arrow heads
        for k in range(4):
            for t in range(-k, k + 1):
                for (x, y) in ((c + t, c - 14 + k), (c + t, c + 14 - k), (c - 14 + k, c + t), (c + 14 - k, c + t)):
                    img[y][x] = BLACK
    if closed:
        rect(img, c - 3, c - 3, c + 4, c + 4, BLACK)
    else:
        rect(img, c - 3, c - 3, c + 4, c + 4, WHITE, BLACK)
    return cursor_file(img, (c, c))


def bitmap_file(img):
    pixels = dib(img, 24)
    h, w = len(img), len(img[0])
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info)) + info + pixels


def about_bitmap():
    img = canvas(48, 48, LIGHT)
    big = page_picture(48, "printer")
    for y in range(48):
        for x in range(48):
            if big[y][x][3]:
                img[y][x] = big[y][x]
    return bitmap_file(img)


# ---------------------------------------------------------------------------
# Windows metafiles: METAHEADER, records, the end record.

def record(function, *params):
    return struct.pack("<IH", 3 + len(params), function) + struct.pack("<%dh" % len(params), *params)


def metafile(landscape, face_up, long_edge):
    w, h = (110, 85) if landscape else (85, 110)
    recs = [record(0x020B, 0, 0),                 # SetWindowOrg
            record(0x020C, h + 10, w + 10),       # SetWindowExt
            record(0x041B, h + 5, w + 5, 5, 5)]   # Rectangle: the sheet
    if face_up:
        for y in range(20, h - 5, 10):            # text lines on the face
            recs += [record(0x0214, y, 15), record(0x0213, y, w - 5)]
    else:
        recs += [record(0x0214, 5, 5), record(0x0213, h + 5, w + 5),   # the back of the sheet
                 record(0x0214, h + 5, 5), record(0x0213, 5, w + 5)]
    # the binding edge: a double rule along the long or the short side
    along_top = (w >= h) == long_edge
    for off in (8, 10):
        if along_top:
            recs += [record(0x0214, off, 5), record(0x0213, off, w + 5)]
        else:
            recs += [record(0x0214, 5, off), record(0x0213, h + 5, off)]
    recs.append(struct.pack("<IH", 3, 0))
    body = b"".join(recs)
    longest = max(len(r) for r in recs) // 2
    size_words = (18 + len(body)) // 2
    return struct.pack("<HHHIHIH", 1, 9, 0x0300, size_words, 0, longest, 0) + body


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "langres", "USA", "art")
    os.makedirs(out, exist_ok=True)
    files = {
        "player.ico": icon_file([page_picture(32, "printer"), page_picture(16, "printer")]),
        "driver.ico": icon_file([page_picture(32, "page"), page_picture(16, "page")]),
        "watermark.ico": icon_file([page_picture(32, "watermark"), page_picture(16, "watermark")]),
        "hover.cur": arrows_cursor(False),
        "drag.cur": arrows_cursor(True),
        "about.bmp": about_bitmap(),
    }
    for orient in "LP":
        for face in ("DN", "UP"):
            for edge in ("LE", "SE"):
                files["%sFACE%s%s.wmf" % (orient, face, edge)] = metafile(orient == "L", face == "UP", edge == "LE")
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())

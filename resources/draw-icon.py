#!/usr/bin/env python3
"""Draws the program's icon and writes it as lol-locale.ico beside this script.

The picture: a globe in gold line work on a deep teal rounded square, with a
speech bubble in its lower right corner, for "the language of the game".
Sizes 16 to 128 are stored as 32-bit bitmaps with an alpha channel, 256 as
PNG, the way Windows expects them. Python's standard library only.
"""

import math
import pathlib
import struct
import zlib

BITMAP_SIZES = (16, 32, 48, 64, 128)
PNG_SIZE = 256
SUPERSAMPLING = 4

TEAL = (18, 78, 92)
TEAL_DARK = (10, 48, 60)
GOLD = (232, 186, 84)
WHITE = (250, 246, 236)


def rounded_square_distance(x, y):
    """Signed distance to the background square (corner radius 0.2)."""
    half, radius = 0.46, 0.2
    qx = abs(x) - (half - radius)
    qy = abs(y) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def globe_line(x, y, width):
    """True on the globe's outline, its equator, two parallels and meridians."""
    cx, cy, r = x + 0.08, y + 0.08, 0.3
    d = math.hypot(cx, cy)
    if abs(d - r) < width:
        return True
    if d > r:
        return False
    if abs(cy) < width / 1.5:
        return True
    for parallel in (-0.15, 0.15):
        if abs(cy - parallel) < width / 1.5:
            return True
    if abs(cx) < width / 1.5:
        return True
    # A meridian as an ellipse with half the globe's width.
    e = math.hypot(cx / 0.5, cy)
    return abs(e - r) < width / 1.2


def bubble(x, y):
    """0 outside, 1 on the speech bubble's rim, 2 inside it."""
    bx, by = x - 0.22, y - 0.22
    d = math.hypot(bx / 1.25, by) - 0.14
    tail = bx > 0.0 and by > 0.0 and bx + by < 0.24 and abs(bx - by) < 0.05
    if d < -0.035 or (tail and bx + by < 0.2):
        return 2
    if d < 0.0 or tail:
        return 1
    return 0


def shade(x, y, size):
    """The colour and coverage of one sample point, in [-0.5, 0.5] squared."""
    if rounded_square_distance(x, y) > 0.0:
        return (0, 0, 0, 0)
    # A light from the upper left.
    t = (x + y + 1.0) / 2.0
    background = tuple(round(a + (b - a) * t) for a, b in zip(TEAL, TEAL_DARK))
    width = max(0.025, 1.2 / size)
    part = bubble(x, y)
    if part == 2:
        return WHITE + (255,)
    if part == 1:
        return TEAL_DARK + (255,)
    if globe_line(x, y, width):
        return GOLD + (255,)
    return background + (255,)


def render(size):
    """Rows of RGBA pixels, top row first, averaged over sub-samples."""
    n = SUPERSAMPLING
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size - 0.5
                    y = (py + (sy + 0.5) / n) / size - 0.5
                    r, g, b, a = shade(x, y, size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / acc[3]) for c in acc[:3])
                           + (round(alpha),))
        rows.append(row)
    return rows


def bitmap_image(rows):
    """A DIB as icons hold it: header with doubled height, BGRA bottom-up,
    then the 1-bit AND mask (all zero: the alpha channel decides)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0,
                         0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows)
                      for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_stride * size)


def png_image(rows):
    def chunk(kind, data):
        body = kind + data
        return (struct.pack(">I", len(data)) + body
                + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF))

    size = len(rows)
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icon_file(images):
    """ICONDIR, one ICONDIRENTRY per (size, data), then the data."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data),
                           offset)
        offset += len(data)
        body += data
    return out + body


def main():
    images = [(size, bitmap_image(render(size))) for size in BITMAP_SIZES]
    images.append((PNG_SIZE, png_image(render(PNG_SIZE))))
    target = pathlib.Path(__file__).resolve().parent / "lol-locale.ico"
    target.write_bytes(icon_file(images))


if __name__ == "__main__":
    main()

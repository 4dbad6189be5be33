#!/usr/bin/env python3
"""Draws the programs' icon: a lime arrow down into a white tray on a teal
tile, the dialog's colours. Writes a Windows icon file with the sizes Windows
asks for (16 to 64 pixels as bitmaps, 256 as PNG).

  draw-icon.py OUT.ico

The same bytes on every run and in every folder: the drawing is plain
arithmetic, nothing is read from the system, and the file holds no time.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)

TILE_TOP = (0, 152, 152)
TILE_BOTTOM = (0, 104, 104)
INK = (0, 56, 56)  # tile border and the outlines
LIME = (0, 255, 0)
WHITE = (255, 255, 255)


# Signed distances in the unit square (y down): negative inside.
def box(x, y, cx, cy, hx, hy, r=0.0):
    qx = abs(x - cx) - hx + r
    qy = abs(y - cy) - hy + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def segment(x, y, ax, ay, bx, by):
    px, py, ex, ey = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * ex + py * ey) / (ex * ex + ey * ey)))
    return math.hypot(px - ex * t, py - ey * t)


def triangle(x, y, a, b, c):
    d = min(segment(x, y, *a, *b), segment(x, y, *b, *c), segment(x, y, *c, *a))

    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    inside = (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)
    return -d if inside else d


def tile(x, y):
    return box(x, y, 0.5, 0.5, 0.47, 0.47, 0.16)


def arrow(x, y):
    shaft = box(x, y, 0.5, 0.32, 0.09, 0.19)
    head = triangle(x, y, (0.23, 0.45), (0.77, 0.45), (0.5, 0.71))
    return min(shaft, head)


def tray(x, y):
    bottom = box(x, y, 0.5, 0.82, 0.3, 0.05)
    left = box(x, y, 0.25, 0.72, 0.05, 0.15)
    right = box(x, y, 0.75, 0.72, 0.05, 0.15)
    return min(bottom, left, right)


def sample(x, y, line):
    """The colour (r, g, b, a) at one point; `line` is the outline's width."""
    t = tile(x, y)
    if t >= 0:
        return (0, 0, 0, 0)
    if t > -line:
        rgb = INK
    else:
        k = min(max((y - 0.03) / 0.94, 0.0), 1.0)
        rgb = tuple(top + (bottom - top) * k for top, bottom in zip(TILE_TOP, TILE_BOTTOM))
    for shape, fill in ((tray, WHITE), (arrow, LIME)):
        d = shape(x, y)
        if d < 0:
            rgb = fill
        elif d < line:
            rgb = INK
    return (*rgb, 255)


def draw(size):
    """Rows of RGBA pixels, top row first, each averaged over n x n points."""
    n = 4 if size <= 64 else 2
    line = max(0.03, 1.0 / size)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size, line)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(c / acc[3])) for c in acc[:3]) + (int(round(alpha)),))
        rows.append(row)
    return rows


def bitmap(rows):
    """An icon image as Windows stores it: a 32-bit bitmap, bottom row first,
    then the 1-bit mask (set where the pixel is fully transparent)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon_file(images):
    """The icon file: its header, one entry per image, then the images."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = len(out) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return out + entries + data


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw-icon.py OUT.ico")
    images = []
    for size in SIZES:
        rows = draw(size)
        images.append((size, png(rows) if size >= 256 else bitmap(rows)))
    with open(sys.argv[1], "wb") as f:
        f.write(icon_file(images))


if __name__ == "__main__":
    main()

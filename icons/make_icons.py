#!/usr/bin/env python3
"""Draws the Larchmere mark and writes every icon file from one description.

The mark is a larch over a mere: a trunk, three tiers of drooping branches and two ripples, all
round-capped strokes. The same strokes go into the page's brand-mark.svg, so the PNG, ICO and ICNS
files, the window's raw 32 x 32 RGBA image and the page's logo never drift apart.

Run from the repository root: python3 icons/make_icons.py   (standard library only)
"""

import math
import struct
import sys
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BACKGROUND = (0x75, 0x67, 0x5E)
FIGURE = (0xF8, 0xF6, 0xF2)
CORNER = 230  # of 1024

# (x0, y0, x1, y1) on a 1024 grid; one stroke width for all.
STROKE = 52
SEGMENTS = [
    (512, 236, 512, 736),  # trunk
    (512, 300, 420, 392), (512, 300, 604, 392),  # top tier
    (512, 410, 368, 548), (512, 410, 656, 548),  # middle tier
    (512, 536, 318, 704), (512, 536, 706, 704),  # lowest tier
    (332, 800, 692, 800),  # ripples of the mere
    (414, 876, 610, 876),
]


def svg_path():
    return " ".join(f"M{x0} {y0}L{x1} {y1}" for x0, y0, x1, y1 in SEGMENTS)


def brand_svg():
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">'
        f'<rect width="1024" height="1024" rx="{CORNER}" fill="#75675e"/>'
        f'<path d="{svg_path()}" fill="none" stroke="#f8f6f2" stroke-width="{STROKE}" '
        'stroke-linecap="round" stroke-linejoin="round"/></svg>\n'
    )


def rounded_square_distance(x, y, half, radius):
    qx = abs(x - half) - (half - radius)
    qy = abs(y - half) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment_distance(x, y, seg):
    x0, y0, x1, y1 = seg
    dx, dy = x1 - x0, y1 - y0
    t = ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy))


def coverage(distance, pixel):
    # Signed distance in mark units to an anti-aliased coverage over one pixel.
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def render(size):
    scale = 1024 / size
    rows = []
    for py in range(size):
        row = bytearray()
        y = (py + 0.5) * scale
        for px in range(size):
            x = (px + 0.5) * scale
            square = coverage(rounded_square_distance(x, y, 512, CORNER), scale)
            if square <= 0:
                row += b"\0\0\0\0"
                continue
            d = min(segment_distance(x, y, s) for s in SEGMENTS) - STROKE / 2
            mark = coverage(d, scale)
            rgb = [round(b + (f - b) * mark) for b, f in zip(BACKGROUND, FIGURE)]
            row += bytes(rgb) + bytes([round(255 * square)])
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    # PNG-compressed entries, one per size, as Windows Vista and later read them.
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    cache = {}

    def image(size):
        if size not in cache:
            print(f"drawing {size} x {size}", file=sys.stderr)
            cache[size] = render(size)
        return cache[size]

    icons = ROOT / "icons"
    (icons / "32x32.png").write_bytes(png(image(32)))
    (icons / "128x128.png").write_bytes(png(image(128)))
    (icons / "128x128@2x.png").write_bytes(png(image(256)))
    (icons / "32x32.rgba").write_bytes(b"".join(image(32)))
    (icons / "icon.ico").write_bytes(ico([(s, png(image(s))) for s in (16, 24, 32, 48, 64, 256)]))
    (icons / "icon.icns").write_bytes(icns([(b"ic07", png(image(128))), (b"ic08", png(image(256))),
                                           (b"ic09", png(image(512)))]))
    (ROOT / "ui" / "public" / "brand-mark.svg").write_text(brand_svg())


if __name__ == "__main__":
    main()

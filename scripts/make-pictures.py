#!/usr/bin/env python3
"""Draws the engine's page and button pictures as bitmap files:

  side.bmp    212 x 424, 24 bits: the side picture of the pages
  band.bmp    600 x 64, 24 bits: the header band (its text area stays light)
  ok.bmp, cancel.bmp, browse.bmp, retry.bmp
              64 x 64, 32 bits with alpha: the button pictures

Run it from anywhere; it writes into ui/resources/pictures/. The pictures
are committed, so the build does not need it.
"""

import math
import struct
from pathlib import Path

OUT = Path(__file__).resolve().parents[1] / "ui" / "resources" / "pictures"


def bmp(width, height, pixel, bits):
    """A bottom-up bitmap file; pixel(x, y) answers (r, g, b) or (r, g, b, a)."""
    row_bytes = (width * bits // 8 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            p = pixel(x, y)
            row += bytes((p[2], p[1], p[0])) if bits == 24 else bytes((p[2], p[1], p[0], p[3]))
        row += b"\0" * (row_bytes - len(row))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + pixels


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


DEEP, TEAL, LIGHT = (14, 42, 92), (24, 128, 150), (236, 244, 250)


def side(x, y):
    c = mix(DEEP, TEAL, y / 423)
    # Three soft rings around a point low on the left.
    d = math.hypot(x - 40, y - 360)
    for r in (90, 150, 210):
        c = mix(c, LIGHT, 0.25 * max(0.0, 1 - abs(d - r) / 5))
    # A thin diagonal light line.
    c = mix(c, LIGHT, 0.35 * max(0.0, 1 - abs((x * 2 - y) + 60) / 3))
    return c


def band(x, y):
    c = mix(LIGHT, (255, 255, 255), x / 599)
    # The left end carries the colour of the side picture, fading out before
    # the band's text begins.
    t = max(0.0, 1 - x / 160)
    c = mix(c, mix(DEEP, TEAL, y / 63), t)
    d = math.hypot(x - 30, y - 32)
    c = mix(c, LIGHT, 0.5 * max(0.0, 1 - abs(d - 20) / 2.5))
    return c


def sampled(shape, colour):
    """A 64 x 64 picture with alpha from a shape test, 4 x 4 samples per pixel."""
    def pixel(x, y):
        hits = sum(shape((x + (i + 0.5) / 4) / 64, (y + (j + 0.5) / 4) / 64) for i in range(4) for j in range(4))
        return (*colour, round(255 * hits / 16))
    return pixel


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def ok_shape(x, y):
    return seg_dist(x, y, 0.15, 0.55, 0.40, 0.80) < 0.09 or seg_dist(x, y, 0.40, 0.80, 0.88, 0.22) < 0.09


def cancel_shape(x, y):
    return seg_dist(x, y, 0.2, 0.2, 0.8, 0.8) < 0.09 or seg_dist(x, y, 0.8, 0.2, 0.2, 0.8) < 0.09


def browse_shape(x, y):
    tab = 0.12 <= x <= 0.45 and 0.20 <= y <= 0.32
    body = 0.08 <= x <= 0.92 and 0.28 <= y <= 0.84
    return tab or body


def retry_shape(x, y):
    d = math.hypot(x - 0.5, y - 0.55)
    angle = math.atan2(y - 0.55, x - 0.5)
    ring = 0.24 < d < 0.36 and not (-1.9 < angle < -0.9)
    # The arrow head at the ring's open end.
    head = (0.52 <= x <= 0.80) and (0.05 <= y <= 0.40) and (y - 0.05) >= (x - 0.52) * 0.2 and \
        (y - 0.05) <= 0.35 - (x - 0.52) * 1.0
    return ring or head


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "side.bmp").write_bytes(bmp(212, 424, side, 24))
    (OUT / "band.bmp").write_bytes(bmp(600, 64, band, 24))
    for name, shape, colour in (("ok", ok_shape, (32, 150, 60)), ("cancel", cancel_shape, (200, 40, 40)),
                                ("browse", browse_shape, (230, 170, 40)), ("retry", retry_shape, (40, 100, 200))):
        (OUT / f"{name}.bmp").write_bytes(bmp(64, 64, sampled(shape, colour), 32))


if __name__ == "__main__":
    main()

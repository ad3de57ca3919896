#!/usr/bin/env python3
"""Writes a picture of ui/resources/pictures in the form the engine stores it.

  pack-picture.py PICTURE.bmp OUT

The stored form (read back by ui/stored_picture.h) is one zlib stream of the
bitmap without its file header: the 40-byte information header, then the
pixel rows, in each row every byte after the first pixel stored as its
difference (modulo 256) from the same channel's byte one pixel to its left.
The pictures are smooth, so the differences are small and compress to about
a twentieth of the bitmap. Only bitmaps of 24 or 32 bits without compression
or colour table are taken. The build runs this for every picture.
"""

import struct
import sys
import zlib


def stored_form(bitmap: bytes) -> bytes:
    if bitmap[:2] != b"BM":
        raise ValueError("not a bitmap file")
    pixel_offset, header_bytes, width, height, planes, bits, compression = struct.unpack_from("<I IiiHHI", bitmap, 10)
    if header_bytes != 40 or pixel_offset != 14 + 40 or planes != 1 or bits not in (24, 32) or compression != 0:
        raise ValueError("only plain bitmaps of 24 or 32 bits without a colour table are stored")
    if width <= 0 or height == 0:
        raise ValueError("no picture")
    pixel = bits // 8
    row_bytes = (width * pixel + 3) & ~3
    rows = abs(height)
    pixels = bytearray(bitmap[pixel_offset:pixel_offset + row_bytes * rows])
    if len(pixels) != row_bytes * rows:
        raise ValueError("the bitmap is cut short")
    original = bytes(pixels)
    for y in range(rows):
        start = y * row_bytes
        for i in range(start + pixel, start + width * pixel):
            pixels[i] = (original[i] - original[i - pixel]) & 0xFF
    return zlib.compress(bitmap[14:14 + 40] + bytes(pixels), 9)


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    source, target = sys.argv[1], sys.argv[2]
    try:
        with open(source, "rb") as f:
            packed = stored_form(f.read())
    except (OSError, ValueError, struct.error) as e:
        print(f"pack-picture.py: {source}: {e}", file=sys.stderr)
        return 1
    with open(target, "wb") as f:
        f.write(packed)
    return 0


if __name__ == "__main__":
    sys.exit(main())

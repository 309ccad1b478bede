#!/usr/bin/env python3
"""Writes the pixels of a PNG rendering of the icon as raw 8-bit RGBA, row by row, top row first.

    icon_pixels.py OUTPUT.rgba IMAGE.png

The window takes its icon from these at start-up without decoding a PNG (and without loading Qt's
image format plugins). Only the standard library is used.
"""

import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import make_ico  # noqa: E402


def pixels(data):
    """The RGBA bytes of an 8-bit RGB or RGBA PNG, and its width and height."""
    width, height, rows = make_ico.read_png(data)
    out = bytearray()
    for row in rows:
        for pixel in row:
            out.extend(pixel)
    return width, height, bytes(out)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: icon_pixels.py OUTPUT.rgba IMAGE.png\n")
        return 2
    try:
        with open(argv[2], "rb") as image:
            _, _, raw = pixels(image.read())
    except (OSError, make_ico.IconError, zlib.error) as error:
        sys.stderr.write(f"icon_pixels.py: {argv[2]}: {error}\n")
        return 1
    with open(argv[1], "wb") as output:
        output.write(raw)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

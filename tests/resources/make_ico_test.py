#!/usr/bin/env python3
"""Tests of the icon images: the .ico writer on small made-up PNGs, and the build's own PNGs and .ico.

    make_ico_test.py ICON_DIR   (ICON_DIR: the build's resources/icon)
"""

import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "resources", "icon"))
import make_ico  # noqa: E402

ICON_DIR = None


def filtered(kind, line, previous, channels):
    """line filtered with PNG filter kind, as an encoder would write it."""
    out = bytearray()
    for i, value in enumerate(line):
        left = line[i - channels] if i >= channels else 0
        up = previous[i]
        upper_left = previous[i - channels] if i >= channels else 0
        predictor = [0, left, up, (left + up) >> 1, make_ico._paeth(left, up, upper_left)][kind]
        out.append((value - predictor) & 0xFF)
    return bytes(out)


def png(rows, colour=6, depth=8, filters=(0,)):
    """A PNG of rows of RGBA tuples; row y uses filters[y % len(filters)]."""
    channels = 4 if colour == 6 else 3
    height, width = len(rows), len(rows[0])
    raw, previous = bytearray(), bytes(width * channels)
    for y, row in enumerate(rows):
        line = bytes(v for pixel in row for v in pixel[:channels])
        kind = filters[y % len(filters)]
        raw += bytes([kind]) + filtered(kind, line, previous, channels)
        previous = line

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return (make_ico.PNG_SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw)))
            + chunk(b"IEND", b""))


def parse_ico(data):
    """[(directory entry, header, palette, indices rows top-down, mask rows top-down)]."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1)
    images = []
    for n in range(count):
        entry = struct.unpack_from("<BBBBHHII", data, 6 + 16 * n)
        width, height, _, _, _, _, size, offset = entry
        width, height = width or 256, height or 256
        image = data[offset : offset + size]
        assert len(image) == size
        header = struct.unpack_from("<IiiHHIIiiII", image, 0)
        palette = [struct.unpack_from("<BBBB", image, 40 + 4 * i) for i in range(256)]
        pos = 40 + 4 * 256
        stride = (width + 3) // 4 * 4
        indices = [image[pos + y * stride : pos + y * stride + width] for y in range(height)][::-1]
        pos += stride * height
        mask_stride = ((width + 7) // 8 + 3) // 4 * 4
        masks = [[(image[pos + y * mask_stride + x // 8] >> (7 - x % 8)) & 1 for x in range(width)]
                 for y in range(height)][::-1]
        assert pos + mask_stride * height == size
        images.append((entry, header, palette, indices, masks))
    return images


def colour_of(palette, index):
    b, g, r, _ = palette[index]
    return (r, g, b)


class IcoWriterTest(unittest.TestCase):
    def test_few_colours_keep_their_exact_values_and_transparency_follows_alpha(self):
        red, green = (200, 10, 20, 255), (5, 180, 40, 200)
        half, clear = (9, 9, 9, 128), (250, 250, 250, 127)
        rows = [[red, green, half, clear], [clear, red, green, red],
                [green, green, red, clear], [red, clear, clear, green]]
        for filters in [(0,), (1,), (2,), (3,), (4,), (0, 1, 2, 3, 4)]:
            with self.subTest(filters=filters):
                [(entry, header, palette, indices, masks)] = parse_ico(make_ico.make_ico([png(rows, filters=filters)]))
                self.assertEqual(entry[:6], (4, 4, 0, 0, 1, 8))
                self.assertEqual(header[:6], (40, 4, 8, 1, 8, 0))
                for y, row in enumerate(rows):
                    for x, pixel in enumerate(row):
                        opaque = pixel[3] >= 128
                        self.assertEqual(masks[y][x], 0 if opaque else 1, (x, y))
                        if opaque:
                            self.assertEqual(colour_of(palette, indices[y][x]), pixel[:3], (x, y))
                        else:
                            self.assertEqual(indices[y][x], 0, (x, y))

    def test_rgb_without_alpha_is_opaque(self):
        rows = [[(1, 2, 3), (4, 5, 6)], [(7, 8, 9), (1, 2, 3)]]
        [(_, _, palette, indices, masks)] = parse_ico(make_ico.make_ico([png(rows, colour=2)]))
        self.assertEqual(masks, [[0, 0], [0, 0]])
        self.assertEqual([[colour_of(palette, i) for i in row] for row in indices],
                         [[(1, 2, 3), (4, 5, 6)], [(7, 8, 9), (1, 2, 3)]])

    def test_more_colours_than_a_palette_holds_are_reduced_to_near_ones(self):
        # 24 x 24 = 576 distinct colours on a smooth ramp.
        rows = [[(x * 10, y * 10, (x + y) * 5, 255) for x in range(24)] for y in range(24)]
        [(_, _, palette, indices, masks)] = parse_ico(make_ico.make_ico([png(rows)]))
        self.assertEqual(len(palette), 256)
        worst = max(abs(a - b) for y, row in enumerate(rows) for x, pixel in enumerate(row)
                    for a, b in zip(colour_of(palette, indices[y][x]), pixel[:3]))
        self.assertLessEqual(worst, 12)
        self.assertNotIn(0, {i for row in indices for i in row})  # index 0 is kept for transparency

    def test_images_keep_their_order_and_share_the_palette(self):
        big = [[(255, 0, 0, 255)] * 5 for _ in range(5)]
        small = [[(0, 0, 255, 255)] * 3 for _ in range(3)]
        images = parse_ico(make_ico.make_ico([png(big), png(small)]))
        self.assertEqual([entry[0] for entry, *_ in images], [5, 3])
        self.assertEqual(images[0][2], images[1][2])
        self.assertEqual(colour_of(images[0][2], images[0][3][0][0]), (255, 0, 0))
        self.assertEqual(colour_of(images[1][2], images[1][3][0][0]), (0, 0, 255))

    def test_unsupported_input_is_refused(self):
        square = [[(0, 0, 0, 255)] * 2] * 2
        cases = {
            "not square": png([[(0, 0, 0, 255)] * 3] * 2),
            "palette PNG": png(square, colour=3),
            "16-bit": png(square, depth=16),
            "not a PNG": b"GIF89a",
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(make_ico.IconError):
                    make_ico.make_ico([data])
        with self.assertRaises(make_ico.IconError):
            make_ico.make_ico([])


class BuiltIconTest(unittest.TestCase):
    def test_hicolor_pngs_have_their_sizes(self):
        for size in (16, 22, 24, 32, 48, 64, 128, 256):
            with self.subTest(size=size):
                path = os.path.join(ICON_DIR, "hicolor", f"{size}x{size}", "apps", "veltrane.png")
                with open(path, "rb") as image:
                    width, height, rows = make_ico.read_png(image.read())
                self.assertEqual((width, height), (size, size))
                # The artwork's rounded corner is transparent, its middle opaque.
                self.assertLess(rows[0][0][3], 128)
                self.assertEqual(rows[size // 2][size // 2][3], 255)

    def test_windows_icon_holds_48_32_and_24_at_8_bits(self):
        with open(os.path.join(ICON_DIR, "veltrane.ico"), "rb") as icon:
            images = parse_ico(icon.read())
        self.assertEqual([entry[:6] for entry, *_ in images],
                         [(s, s, 0, 0, 1, 8) for s in (48, 32, 24)])
        for (entry, header, palette, indices, masks) in images:
            size = entry[0]
            with self.subTest(size=size):
                self.assertEqual(header[1:5], (size, 2 * size, 1, 8))
                self.assertEqual(masks[0][0], 1)
                self.assertEqual(masks[size // 2][size // 2], 0)
                # More than a couple of colours: the artwork was drawn, not left blank.
                self.assertGreater(len({i for row in indices for i in row}), 4)


if __name__ == "__main__":
    ICON_DIR = sys.argv.pop(1)
    unittest.main()

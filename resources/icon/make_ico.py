#!/usr/bin/env python3
"""Writes a Windows .ico of 8-bit palette images from PNG renderings of the icon artwork.

    make_ico.py OUTPUT.ico IMAGE.png...

Each PNG (8-bit RGB or RGBA, square, at most 256 pixels) becomes one image of the icon, in the
order given. All images share one palette of at most 256 colours chosen by median cut over every
opaque pixel; a pixel less than half opaque is transparent (AND mask bit set, palette index 0).
Only the standard library is used, so the cross build can run it on the build machine as it is.
"""

import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PALETTE_SIZE = 256


class IconError(Exception):
    pass


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(data):
    """Returns (width, height, rows of RGBA tuples) of an 8-bit RGB or RGBA PNG."""
    if not data.startswith(PNG_SIGNATURE):
        raise IconError("not a PNG file")
    pos = len(PNG_SIGNATURE)
    header = None
    compressed = bytearray()
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        if len(body) != length:
            raise IconError("truncated PNG chunk")
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    if header is None:
        raise IconError("PNG without a header")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise IconError("only 8-bit non-interlaced RGB or RGBA PNGs are supported")
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(bytes(compressed))
    if len(raw) != height * (stride + 1):
        raise IconError("PNG image data has the wrong size")

    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1 : start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            upper_left = previous[i - channels] if i >= channels else 0
            if kind == 0:
                continue
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + _paeth(left, up, upper_left)) & 0xFF
            else:
                raise IconError(f"unknown PNG filter {kind}")
        previous = line
        if channels == 4:
            rows.append([tuple(line[i : i + 4]) for i in range(0, stride, 4)])
        else:
            rows.append([tuple(line[i : i + 3]) + (255,) for i in range(0, stride, 3)])
    return width, height, rows


def _median_cut(colours, limit):
    """colours: {rgb: count}. Returns at most limit representative colours."""
    boxes = [list(colours.items())]
    while len(boxes) < limit:
        # Split the box with the widest channel range; boxes of one colour cannot be split.
        best, best_range, best_channel = None, 0, 0
        for index, box in enumerate(boxes):
            if len(box) < 2:
                continue
            for channel in range(3):
                values = [rgb[channel] for rgb, _ in box]
                spread = max(values) - min(values)
                if spread > best_range:
                    best, best_range, best_channel = index, spread, channel
        if best is None:
            break
        box = sorted(boxes.pop(best), key=lambda item: item[0][best_channel])
        total = sum(count for _, count in box)
        running, cut = 0, 1
        for cut in range(1, len(box)):
            running += box[cut - 1][1]
            if running * 2 >= total:
                break
        boxes += [box[:cut], box[cut:]]
    palette = []
    for box in boxes:
        total = sum(count for _, count in box)
        palette.append(
            tuple((sum(rgb[c] * count for rgb, count in box) + total // 2) // total for c in range(3))
        )
    return palette


def make_palette(images):
    """One palette of exactly 256 entries for all images; index 0 is black, for transparent pixels."""
    colours = {}
    for _, _, rows in images:
        for row in rows:
            for r, g, b, a in row:
                if a >= 128:
                    colours[(r, g, b)] = colours.get((r, g, b), 0) + 1
    palette = [(0, 0, 0)]
    if len(colours) <= PALETTE_SIZE - 1:
        palette += sorted(colours)
    else:
        palette += _median_cut(colours, PALETTE_SIZE - 1)
    return palette + [(0, 0, 0)] * (PALETTE_SIZE - len(palette))


def _nearest(palette, rgb, cache):
    found = cache.get(rgb)
    if found is None:
        found = min(
            range(1, len(palette)),
            key=lambda i: sum((palette[i][c] - rgb[c]) ** 2 for c in range(3)),
        )
        cache[rgb] = found
    return found


def _padded(row_bytes):
    return row_bytes + b"\0" * (-len(row_bytes) % 4)


def encode_image(width, height, rows, palette, cache):
    """The icon image: BITMAPINFOHEADER, palette, XOR bitmap and AND mask, both bottom-up."""
    xor_rows, and_rows = [], []
    for row in reversed(rows):
        indices = bytearray()
        mask = bytearray((width + 7) // 8)
        for x, (r, g, b, a) in enumerate(row):
            if a >= 128:
                indices.append(_nearest(palette, (r, g, b), cache))
            else:
                indices.append(0)
                mask[x // 8] |= 0x80 >> (x % 8)
        xor_rows.append(_padded(bytes(indices)))
        and_rows.append(_padded(bytes(mask)))
    pixels = b"".join(xor_rows) + b"".join(and_rows)
    header = struct.pack(
        "<IiiHHIIiiII", 40, width, height * 2, 1, 8, 0, len(pixels), 0, 0, PALETTE_SIZE, 0
    )
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + colours + pixels


def make_ico(pngs):
    """The bytes of an .ico holding one 8-bit image per PNG, in the given order."""
    if not pngs:
        raise IconError("no images")
    images = [read_png(data) for data in pngs]
    for width, height, _ in images:
        if width != height or not 1 <= width <= 256:
            raise IconError(f"icon images are square and at most 256 pixels, not {width}x{height}")
    palette = make_palette(images)
    cache = {}
    encoded = [encode_image(w, h, rows, palette, cache) for w, h, rows in images]

    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (width, height, _), data in zip(images, encoded):
        # 0 stands for 256 in a byte; the colour count is 0 for 256 colours.
        directory += struct.pack(
            "<BBBBHHII", width % 256, height % 256, 0, 0, 1, 8, len(data), offset
        )
        offset += len(data)
    return directory + b"".join(encoded)


def main(argv):
    if len(argv) < 3:
        print("usage: make_ico.py OUTPUT.ico IMAGE.png...", file=sys.stderr)
        return 2
    try:
        pngs = []
        for path in argv[2:]:
            with open(path, "rb") as image:
                pngs.append(image.read())
        icon = make_ico(pngs)
    except (OSError, IconError, zlib.error) as error:
        print(f"make_ico.py: {error}", file=sys.stderr)
        return 1
    with open(argv[1], "wb") as output:
        output.write(icon)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

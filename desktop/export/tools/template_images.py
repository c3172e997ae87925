#!/usr/bin/env python3
"""Draws the pictures of the default HTML export template: the font type
icons (16 x 16 PNG badges, one colour per type, two letters, a corner mark
for variable fonts) and the site's favicon.ico (16 and 32 pixel PNG images).

usage: template_images.py OUTPUT_FOLDER
writes OUTPUT_FOLDER/favicon.ico and OUTPUT_FOLDER/images/ft-*.png
"""
import os
import struct
import sys
import zlib

# 3 x 5 pixel letters.
LETTERS = {
    "T": ["###", ".#.", ".#.", ".#.", ".#."],
    "O": ["###", "#.#", "#.#", "#.#", "###"],
    "P": ["###", "#.#", "###", "#..", "#.."],
    "S": ["###", "#..", "###", "..#", "###"],
    "C": ["###", "#..", "#..", "#..", "###"],
    "F": ["###", "#..", "##.", "#..", "#.."],
    "A": [".#.", "#.#", "###", "#.#", "#.#"],
}

# name: (letters, badge colour)
ICONS = {
    "ft-tt": ("TT", (0x2E, 0x6D, 0xB4)),
    "ft-ot-ttf": ("OT", (0x2E, 0x8B, 0x57)),
    "ft-ot-cff": ("OC", (0xD2, 0x69, 0x1E)),
    "ft-ps": ("PS", (0xB2, 0x22, 0x22)),
    "ft-ttc": ("TC", (0x6A, 0x3D, 0x9A)),
}
VARIABLE = ("ft-ot-ttf", "ft-ot-cff", "ft-ttc")


def png(width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = b"".join(b"\x00" + b"".join(struct.pack("4B", *p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def badge(letters, colour, variable, size=16, scale=1):
    clear = (0, 0, 0, 0)
    fill = colour + (255,)
    white = (255, 255, 255, 255)
    pixels = [[clear] * size for _ in range(size)]
    for y in range(1, size - 1):
        for x in range(1, size - 1):
            # Rounded corners: the outermost corner pixel stays clear.
            if (x in (1, size - 2)) and (y in (1, size - 2)):
                continue
            pixels[y][x] = fill
    width = (len(letters) * 4 - 1) * scale
    left = (size - width) // 2
    top = (size - 5 * scale) // 2
    for i, letter in enumerate(letters):
        for row, line in enumerate(LETTERS[letter]):
            for column, mark in enumerate(line):
                if mark != "#":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        pixels[top + row * scale + dy][left + (i * 4 + column) * scale + dx] = white
    if variable:
        # A white corner triangle marks a variable font.
        for y in range(2, 6):
            for x in range(size - 2 - (6 - y), size - 2):
                pixels[y][x] = white
    return png(size, size, pixels)


def ico(images):
    """images: list of (size, png bytes)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "images"), exist_ok=True)
    for name, (letters, colour) in ICONS.items():
        with open(os.path.join(out, "images", name + ".png"), "wb") as f:
            f.write(badge(letters, colour, False))
        if name in VARIABLE:
            with open(os.path.join(out, "images", name + "-var.png"), "wb") as f:
                f.write(badge(letters, colour, True))
    icon = ico([(16, badge("F", (0x2D, 0x4A, 0x6B), False)),
                (32, badge("F", (0x2D, 0x4A, 0x6B), False, size=32, scale=4))])
    with open(os.path.join(out, "favicon.ico"), "wb") as f:
        f.write(icon)


if __name__ == "__main__":
    main()

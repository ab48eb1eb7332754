#!/usr/bin/env python3
"""Draws the program's three icons as 32 by 32, 16-colour .ico files.

Each is an opaque white square framed in black: a row of level-meter bars
hangs from the top edge, and below them "mp" is written in black and "3" in
red. Only the colour of the bars differs between the three.

    python3 draw_icons.py [output folder]     (default: this script's folder)

The UI tests import picture() to compare a window's icon with what is drawn
here, so the drawing lives in plain data and one function.
"""
import os
import struct
import sys

SIZE = 32

# The 16 colours every display shows, in their usual order, as (r, g, b).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, LIGHT_GREY, DARK_GREY, RED, WHITE = 0, 7, 8, 9, 15

# The meter: bars 3 pixels wide with 1-pixel gaps, hanging from row 1.
BAR_LEFT, BAR_WIDTH, BAR_STEP = 2, 3, 4
BAR_LENGTHS = [11, 7, 13, 9, 5, 12, 8]

# Glyphs as rows of '#', each placed by its top-left pixel.
GLYPH_M = [
    "#########.",
    "##########",
    "##..##..##",
    "##..##..##",
    "##..##..##",
    "##..##..##",
    "##..##..##",
]
GLYPH_P = [
    "######.",
    "#######",
    "##...##",
    "##...##",
    "##...##",
    "#######",
    "######.",
    "##.....",
    "##.....",
    "##.....",
]
GLYPH_3 = [
    "######.",
    "#######",
    ".....##",
    ".....##",
    "..#####",
    "..#####",
    ".....##",
    ".....##",
    "#######",
    "######.",
]
LETTERS = [(GLYPH_M, 3, 20, BLACK), (GLYPH_P, 14, 20, BLACK), (GLYPH_3, 22, 17, RED)]

# Icon resource id and file name for each bar colour.
ICONS = [(105, "app.ico", DARK_GREY), (107, "app_light.ico", LIGHT_GREY), (108, "app_black.ico", BLACK)]


def picture(bar_colour):
    """The icon as 32 rows of 32 palette indices, top row first."""
    rows = [[WHITE] * SIZE for _ in range(SIZE)]
    for i in range(SIZE):
        rows[0][i] = rows[SIZE - 1][i] = rows[i][0] = rows[i][SIZE - 1] = BLACK
    for number, length in enumerate(BAR_LENGTHS):
        left = BAR_LEFT + number * BAR_STEP
        for y in range(1, 1 + length):
            for x in range(left, left + BAR_WIDTH):
                rows[y][x] = bar_colour
    for glyph, left, top, colour in LETTERS:
        for dy, line in enumerate(glyph):
            for dx, mark in enumerate(line):
                if mark == "#":
                    rows[top + dy][left + dx] = colour
    return rows


def ico_bytes(rows):
    """One-image .ico: 4 bits per pixel, bottom-up, with an all-opaque mask."""
    pixels = b"".join(
        bytes((row[x] << 4) | row[x + 1] for x in range(0, SIZE, 2)) for row in reversed(rows))
    mask = bytes(SIZE * SIZE // 8)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + palette + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for _, name, bar_colour in ICONS:
        with open(os.path.join(folder, name), "wb") as out:
            out.write(ico_bytes(picture(bar_colour)))


if __name__ == "__main__":
    main()

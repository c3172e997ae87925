#!/usr/bin/python3
"""Builds the small fonts the character-map tests read, with fontTools'
fontBuilder, into the folder given as the only argument:

  cmap-formats.ttf  one subtable of each grid format:
                      (1, 0) format 0   Macintosh Roman codes
                      (3, 4) format 2   Big5 codes, one and two bytes
                      (3, 1) format 4   Basic Latin, Greek, a gap and Arabic
                      (3, 10) format 12 the same plus supplementary planes
                      (0, 6) format 13  many characters on a few glyphs
  symbol.ttf        a symbol font: (3, 0) format 4 over U+F020..U+F07E
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable


def box_glyph():
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0))
    pen.lineTo((100, 500))
    pen.lineTo((400, 500))
    pen.lineTo((400, 0))
    pen.closePath()
    return pen.glyph()


def build(path, glyph_count, subtables, symbol=False):
    names = [".notdef"] + ["g%03d" % i for i in range(1, glyph_count)]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({})
    fb.setupGlyf({n: box_glyph() for n in names})
    fb.setupHorizontalMetrics({n: (500, 100) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Cmap Fixture", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    cmap = fb.font["cmap"]
    cmap.tables = []
    for platform, encoding, fmt, mapping in subtables:
        table = CmapSubtable.newSubtable(fmt)
        table.platformID = platform
        table.platEncID = encoding
        table.language = 0
        table.cmap = {code: names[gid] for code, gid in mapping.items()}
        cmap.tables.append(table)
    if symbol:
        fb.font["OS/2"].ulCodePageRange1 = 1 << 31
    fb.save(path)


def main(out):
    # Format 0: every code; glyph 0 where the font has nothing.
    fmt0 = {code: (code % 40) + 1 for code in range(0x20, 0x7F)}
    fmt0.update({code: 41 + code % 7 for code in range(0xC0, 0x100)})
    # Format 2: single bytes, and Big5 pairs under two lead bytes.
    fmt2 = {code: (code % 30) + 1 for code in range(0x41, 0x5B)}
    big5 = "中文字型測試".encode("cp950") + "一丁七".encode("cp950")
    for i in range(0, len(big5), 2):
        fmt2[big5[i] * 256 + big5[i + 1]] = 31 + i // 2
    fmt2.update({0xA440 + i: 40 + i for i in range(5)})
    # Format 4 and 12: several blocks, a gap between them, one character
    # outside any block ... and glyph numbers that need idDelta.
    uni = {code: (code - 0x20) % 60 + 1 for code in range(0x20, 0x7F)}
    uni.update({code: (code % 50) + 1 for code in range(0x391, 0x3A2)})
    uni.update({code: (code % 9) + 5 for code in range(0x627, 0x64B)})
    uni.update({0x2011: 7, 0x20AC: 8, 0xFB01: 9})
    fmt12 = dict(uni)
    fmt12.update({code: (code % 20) + 2 for code in range(0x1F600, 0x1F610)})
    fmt12.update({0x20000: 3, 0x2A6DF: 4, 0xE0001: 5})
    # Format 13: ranges sharing one glyph each.
    fmt13 = {code: 10 for code in range(0x2500, 0x2580)}
    fmt13.update({code: 11 for code in range(0x1F300, 0x1F320)})
    fmt13.update({0x41: 12})
    build(os.path.join(out, "cmap-formats.ttf"), 61,
          [(1, 0, 0, fmt0), (3, 4, 2, fmt2), (3, 1, 4, uni), (3, 10, 12, fmt12), (0, 6, 13, fmt13)])

    symbol = {code: (code - 0xF020) % 40 + 1 for code in range(0xF020, 0xF07F)}
    build(os.path.join(out, "symbol.ttf"), 41, [(3, 0, 4, symbol)], symbol=True)


if __name__ == "__main__":
    main(sys.argv[1])

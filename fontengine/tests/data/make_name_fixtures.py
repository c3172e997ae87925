#!/usr/bin/python3
"""Builds the small fonts the name table tests read, with fontTools'
fontBuilder, into the folder given as the only argument:

  names-mixed.ttf  Windows, Macintosh, Unicode-platform, symbol and CJK code
                   page records (PRC, Big5, Wansung; raw code-page bytes as
                   fontTools writes them, including an odd byte count)
  names-mac.ttf    Macintosh records only
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def base_font(names, mac, windows):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder([".notdef"])
    fb.setupCharacterMap({})
    fb.setupGlyf({".notdef": TTGlyphPen(None).glyph()})
    fb.setupHorizontalMetrics({".notdef": (500, 0)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable(names, mac=mac, windows=windows)
    fb.setupOS2()
    fb.setupPost()
    return fb


def main(out):
    fb = base_font({"familyName": "Fixture Sans", "styleName": "Bold", "psName": "FixtureSans-Bold",
                    "fullName": "Fixture Sans Bold", "version": "Version 1.000"}, mac=True, windows=True)
    name = fb.font["name"]
    name.setName("Fixture Caf\u00e9 \u00a9 \u2122", 1, 1, 0, 0)
    name.setName("Fett", 2, 3, 1, 0x407)
    name.setName("Fixture Caf\u00e9 \U0001F600", 256, 3, 1, 0x409)
    name.setName("Unicode \u00e9\U0001F600", 1, 0, 3, 0)
    name.setName("Symbol Family", 1, 3, 0, 0x409)
    name.setName("Symbol Family Bold", 4, 3, 0, 0x409)
    name.setName("\u4e2d\u6587\u5b57\u4f53", 1, 3, 3, 0x804)
    name.setName("Ab\u4e2d\u6587", 2, 3, 3, 0x804)
    name.setName("A\u4e2d", 4, 3, 3, 0x804)  # three bytes: an odd count
    name.setName("\u4e2d\u6587", 1, 3, 4, 0x404)
    name.setName("\ud55c\uae00 Bold", 1, 3, 5, 0x412)
    fb.save(os.path.join(out, "names-mixed.ttf"))

    fb = base_font({"familyName": "Mac Only", "styleName": "Regular"}, mac=True, windows=False)
    fb.font["name"].setName("Nur Mac", 1, 1, 0, 2)  # German, Macintosh language 2
    fb.save(os.path.join(out, "names-mac.ttf"))


if __name__ == "__main__":
    main(sys.argv[1])
